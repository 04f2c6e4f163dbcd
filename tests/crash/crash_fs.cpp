// A file system for power-cut tests: every call goes through to a backing
// directory, and what a power failure could still take back is recorded.
//
//   crash_fs BASE MOUNTPOINT [CUT]   serves BASE/root at MOUNTPOINT (in the
//                                    foreground) until it is unmounted
//   crash_fs --apply BASE CHOICE     turns BASE/root into what could be left
//                                    after the power failed; CHOICE is
//                                    "kept", "lost" or a random seed
//
// Calls that change or flush something (write, truncate, create, link,
// rename, unlink, mkdir, rmdir, chmod, chown, utimens, fsync, fsyncdir) are
// counted. With CUT, the power fails after the CUT-th of them: every later
// one fails with EIO and does nothing. At unmount BASE/journal says what
// was not yet on the disk at that moment:
//   - per file, each 4 KiB block written since its last fsync or fdatasync,
//     with its content then, and the file's size then; lost blocks read
//     as they did at the last flush (zeros beyond the old size), and the
//     size is the old one or the new one;
//   - per directory, each entry made, removed or renamed since its last
//     fsync, in order; a rename counts for both its directories and is
//     settled only when both are flushed. A lost change is undone, the
//     last first, a rename as one unit.
// Files that lose their last name are kept aside in BASE/stash, so that an
// undone unlink or rename can give them their name back. The blocks' old
// content is in BASE/journal.blocks.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr off_t BLOCK = 4096;

// One file's writes since its last flush.
struct Dirty {
  int fd = -1;       // held, so that the file can be found at unmount
  off_t synced = 0;  // its size at the last flush
  // Block number -> where its old content is in the blocks file, and how long.
  std::map<off_t, std::pair<off_t, off_t>> blocks;
};

// One change to directory entries since the directories were flushed.
struct Op {
  std::string kind;  // create, link, mkdir, unlink, rmdir, rename
  std::string a, b;  // the path, or a rename's source and target
  ino_t ino = 0;
  ino_t replaced = 0;    // what a rename or unlink took the name of
  std::set<ino_t> dirs;  // still to be flushed
};

struct State {
  std::mutex mu;
  std::string base;
  int root = -1, stash = -1, blocks = -1;
  off_t blocks_size = 0;
  long cut = -1;   // -1: the power never fails
  long calls = 0;  // counted calls that went through
  bool down = false;
  std::map<ino_t, Dirty> files;
  std::vector<Op> ops;
  std::set<ino_t> aside;  // inodes with a name in the stash
} g;

std::string rel(const char* path) { return path == nullptr || path[1] == '\0' ? "." : path + 1; }

std::string parent_of(const std::string& r) {
  const std::size_t slash = r.rfind('/');
  return slash == std::string::npos ? "." : r.substr(0, slash);
}

ino_t ino_at(const std::string& r) {
  struct stat st;
  return fstatat(g.root, r.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_ino : 0;
}

ino_t ino_of(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

std::string aside_name(ino_t ino) { return "i" + std::to_string(ino); }

// A counted call: false once the power is off.
bool power() {
  if (g.down) return false;
  if (g.cut >= 0 && g.calls >= g.cut) {
    g.down = true;
    return false;
  }
  ++g.calls;
  return true;
}

// Gives the file behind fd a name in the stash, once.
void keep_aside_fd(int fd, ino_t ino) {
  if (ino == 0 || g.aside.count(ino) != 0) return;
  if (linkat(fd, "", g.stash, aside_name(ino).c_str(), AT_EMPTY_PATH) == 0) g.aside.insert(ino);
}

void keep_aside(const std::string& r, ino_t ino) {
  if (ino == 0 || g.aside.count(ino) != 0) return;
  if (linkat(g.root, r.c_str(), g.stash, aside_name(ino).c_str(), 0) == 0) g.aside.insert(ino);
}

Dirty& dirty(int fd) {
  const ino_t ino = ino_of(fd);
  auto [it, fresh] = g.files.try_emplace(ino);
  if (fresh) {
    struct stat st;
    it->second.synced = fstat(fd, &st) == 0 ? st.st_size : 0;
    it->second.fd = dup(fd);
  }
  return it->second;
}

// Saves the old content of the blocks [from, to) touches, where not saved yet.
void record(int fd, off_t from, off_t to) {
  if (to <= from) return;
  Dirty& d = dirty(fd);
  std::vector<char> buf(BLOCK);
  for (off_t b = from / BLOCK; b <= (to - 1) / BLOCK; ++b) {
    if (d.blocks.count(b) != 0) continue;
    const off_t start = b * BLOCK;
    const off_t len = std::clamp<off_t>(d.synced - start, 0, BLOCK);
    ssize_t got = len > 0 ? pread(fd, buf.data(), static_cast<size_t>(len), start) : 0;
    if (got < 0) got = 0;
    if (got > 0 && pwrite(g.blocks, buf.data(), static_cast<size_t>(got), g.blocks_size) != got) got = 0;
    d.blocks[b] = {g.blocks_size, got};
    g.blocks_size += got;
  }
}

void flushed_file(int fd) {
  auto it = g.files.find(ino_of(fd));
  if (it == g.files.end()) return;
  close(it->second.fd);
  g.files.erase(it);
}

void flushed_dir(ino_t dir) {
  for (Op& op : g.ops) op.dirs.erase(dir);
  g.ops.erase(std::remove_if(g.ops.begin(), g.ops.end(), [](const Op& op) { return op.dirs.empty(); }), g.ops.end());
}

void add_op(Op op) {
  if (!op.dirs.empty()) g.ops.push_back(std::move(op));
}

int err(int rc) { return rc == 0 ? 0 : -errno; }

// Opened for reading too, whatever was asked: old blocks are read back
// before they are written. The kernel has checked the access already.
int backing_flags(int flags) {
  int out = flags & ~(O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_APPEND | O_DIRECT | O_NOCTTY);
  return out | ((flags & O_ACCMODE) == O_RDONLY ? O_RDONLY : O_RDWR);
}

void* fs_init(fuse_conn_info*, fuse_config* cfg) {
  cfg->use_ino = 1;
  cfg->hard_remove = 1;  // no .fuse_hidden names in the backing tree
  cfg->nullpath_ok = 1;
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  return nullptr;
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  if (fi != nullptr) return err(fstat(static_cast<int>(fi->fh), st));
  return err(fstatat(g.root, rel(path).c_str(), st, AT_SYMLINK_NOFOLLOW));
}

int fs_opendir(const char* path, fuse_file_info* fi) {
  int fd = openat(g.root, rel(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int fs_readdir(const char*, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags) {
  int fd = openat(static_cast<int>(fi->fh), ".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return -errno;
  }
  while (const dirent* e = readdir(d)) fill(buf, e->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  closedir(d);
  return 0;
}

int fs_releasedir(const char*, fuse_file_info* fi) { return err(close(static_cast<int>(fi->fh))); }

int fs_fsyncdir(const char*, int, fuse_file_info* fi) {
  std::lock_guard<std::mutex> lock(g.mu);
  if (!power()) return -EIO;
  const int fd = static_cast<int>(fi->fh);
  if (fsync(fd) != 0) return -errno;
  flushed_dir(ino_of(fd));
  return 0;
}

int fs_open(const char* path, fuse_file_info* fi) {
  int fd = openat(g.root, rel(path).c_str(), backing_flags(fi->flags));
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int fs_create(const char* path, mode_t mode, fuse_file_info* fi) {
  std::lock_guard<std::mutex> lock(g.mu);
  if (!power()) return -EIO;
  const std::string r = rel(path);
  int fd = openat(g.root, r.c_str(), backing_flags(fi->flags) | O_CREAT | (fi->flags & O_EXCL), mode);
  if (fd < 0) return -errno;
  const fuse_context* who = fuse_get_context();
  if (fchown(fd, who->uid, who->gid) != 0) {
    const int e = errno;
    close(fd);
    return -e;
  }
  fi->fh = static_cast<uint64_t>(fd);
  add_op({"create", r, {}, ino_of(fd), 0, {ino_at(parent_of(r))}});
  return 0;
}

int fs_read(const char*, char* buf, size_t size, off_t off, fuse_file_info* fi) {
  ssize_t n = pread(static_cast<int>(fi->fh), buf, size, off);
  return n < 0 ? -errno : static_cast<int>(n);
}

int fs_write(const char*, const char* buf, size_t size, off_t off, fuse_file_info* fi) {
  std::lock_guard<std::mutex> lock(g.mu);
  if (!power()) return -EIO;
  const int fd = static_cast<int>(fi->fh);
  record(fd, off, off + static_cast<off_t>(size));
  ssize_t n = pwrite(fd, buf, size, off);
  return n < 0 ? -errno : static_cast<int>(n);
}

int fs_truncate(const char* path, off_t size, fuse_file_info* fi) {
  std::lock_guard<std::mutex> lock(g.mu);
  if (!power()) return -EIO;
  int fd = fi != nullptr ? static_cast<int>(fi->fh) : openat(g.root, rel(path).c_str(), O_RDWR);
  if (fd < 0) return -errno;
  struct stat st;
  int rc = fstat(fd, &st);
  if (rc == 0) {
    record(fd, std::min(size, st.st_size), std::max(size, st.st_size));
    rc = err(ftruncate(fd, size));
  } else {
    rc = -errno;
  }
  if (fi == nullptr) close(fd);
  return rc;
}

int fs_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  std::lock_guard<std::mutex> lock(g.mu);
  if (!power()) return -EIO;
  if (fi != nullptr) return err(fchmod(static_cast<int>(fi->fh), mode));
  return err(fchmodat(g.root, rel(path).c_str(), mode, 0));
}

int fs_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  std::lock_guard<std::mutex> lock(g.mu);
  if (!power()) return -EIO;
  if (fi != nullptr) return err(fchown(static_cast<int>(fi->fh), uid, gid));
  return err(fchownat(g.root, rel(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int fs_utimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
  std::lock_guard<std::mutex> lock(g.mu);
  if (!power()) return -EIO;
  if (fi != nullptr) return err(futimens(static_cast<int>(fi->fh), tv));
  return err(utimensat(g.root, rel(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

int fs_mkdir(const char* path, mode_t mode) {
  std::lock_guard<std::mutex> lock(g.mu);
  if (!power()) return -EIO;
  const std::string r = rel(path);
  if (mkdirat(g.root, r.c_str(), mode) != 0) return -errno;
  const fuse_context* who = fuse_get_context();
  if (fchownat(g.root, r.c_str(), who->uid, who->gid, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
  add_op({"mkdir", r, {}, ino_at(r), 0, {ino_at(parent_of(r))}});
  return 0;
}

int fs_rmdir(const char* path) {
  std::lock_guard<std::mutex> lock(g.mu);
  if (!power()) return -EIO;
  const std::string r = rel(path);
  const ino_t ino = ino_at(r);
  if (unlinkat(g.root, r.c_str(), AT_REMOVEDIR) != 0) return -errno;
  add_op({"rmdir", r, {}, ino, 0, {ino_at(parent_of(r))}});
  return 0;
}

int fs_link(const char* from, const char* to) {
  std::lock_guard<std::mutex> lock(g.mu);
  if (!power()) return -EIO;
  const std::string a = rel(from), b = rel(to);
  if (linkat(g.root, a.c_str(), g.root, b.c_str(), 0) != 0) return -errno;
  add_op({"link", b, {}, ino_at(b), 0, {ino_at(parent_of(b))}});
  return 0;
}

int fs_unlink(const char* path) {
  std::lock_guard<std::mutex> lock(g.mu);
  if (!power()) return -EIO;
  const std::string r = rel(path);
  const ino_t ino = ino_at(r);
  keep_aside(r, ino);
  if (unlinkat(g.root, r.c_str(), 0) != 0) return -errno;
  add_op({"unlink", r, {}, ino, ino, {ino_at(parent_of(r))}});
  return 0;
}

int fs_rename(const char* from, const char* to, unsigned int flags) {
  if (flags != 0) return -EINVAL;
  std::lock_guard<std::mutex> lock(g.mu);
  if (!power()) return -EIO;
  const std::string a = rel(from), b = rel(to);
  const ino_t ino = ino_at(a);
  struct stat st;
  ino_t replaced = 0;
  if (fstatat(g.root, b.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) && st.st_ino != ino) {
    replaced = st.st_ino;
    keep_aside(b, replaced);
  }
  if (renameat(g.root, a.c_str(), g.root, b.c_str()) != 0) return -errno;
  add_op({"rename", a, b, ino, replaced, {ino_at(parent_of(a)), ino_at(parent_of(b))}});
  return 0;
}

int fs_fsync(const char*, int datasync, fuse_file_info* fi) {
  std::lock_guard<std::mutex> lock(g.mu);
  if (!power()) return -EIO;
  const int fd = static_cast<int>(fi->fh);
  if ((datasync != 0 ? fdatasync(fd) : fsync(fd)) != 0) return -errno;
  flushed_file(fd);
  return 0;
}

int fs_flush(const char*, fuse_file_info*) { return 0; }

int fs_release(const char*, fuse_file_info* fi) { return err(close(static_cast<int>(fi->fh))); }

int fs_statfs(const char*, struct statvfs* st) { return err(fstatvfs(g.root, st)); }

// Paths in the journal: bytes that would split a line or a field as %XX.
std::string escape(const std::string& s) {
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c >= 0x7f || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The files below the directory r, by inode, each under one of its paths.
void find_files(const std::string& r, std::map<ino_t, std::string>& where) {
  int fd = openat(g.root, r.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (d == nullptr) {
    if (fd >= 0) close(fd);
    return;
  }
  std::vector<std::string> dirs;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string path = r == "." ? n : r + "/" + n;
    struct stat st;
    const bool dir =
        e->d_type == DT_DIR ||
        (e->d_type == DT_UNKNOWN && fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode));
    if (dir) {
      dirs.push_back(path);
    } else {
      where.emplace(e->d_ino, path);
    }
  }
  closedir(d);
  for (const std::string& sub : dirs) find_files(sub, where);
}

void fs_destroy(void*) {
  std::lock_guard<std::mutex> lock(g.mu);
  // Every file a change names gets a name in the stash too: a copy of BASE
  // made with its links kept (cp -a) tells the same files apart by it.
  std::map<ino_t, std::string> where;
  find_files(".", where);
  for (const Op& op : g.ops) {
    for (ino_t ino : {op.ino, op.replaced}) {
      if (auto it = where.find(ino); it != where.end()) keep_aside(it->second, ino);
    }
  }
  std::ofstream j(g.base + "/journal");
  j << "calls " << g.calls << "\ndown " << (g.down ? 1 : 0) << "\n";
  for (auto& [ino, d] : g.files) {
    keep_aside_fd(d.fd, ino);
    struct stat st;
    const off_t now = fstat(d.fd, &st) == 0 ? st.st_size : d.synced;
    j << "file " << ino << ' ' << d.synced << ' ' << now << ' ' << d.blocks.size() << "\n";
    for (auto& [b, saved] : d.blocks) j << "block " << b << ' ' << saved.first << ' ' << saved.second << "\n";
    close(d.fd);
  }
  for (const Op& op : g.ops) {
    j << "op " << op.kind << ' ' << op.ino << ' ' << op.replaced << ' ' << escape(op.a) << ' '
      << (op.b.empty() ? "-" : escape(op.b)) << "\n";
  }
}

// Removes path and all below it.
void remove_tree(int dir, const std::string& name) {
  int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) {
    DIR* d = fdopendir(fd);
    std::vector<std::string> names;
    while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    for (const std::string& n : names) {
      if (unlinkat(fd, n.c_str(), 0) != 0) remove_tree(fd, n);
    }
    if (d != nullptr) closedir(d);
  }
  (void)unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

// Whether r below root is the file the stash keeps as ino.
bool holds(int root, int stash, const std::string& r, ino_t ino) {
  struct stat a, b;
  return fstatat(root, r.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstatat(stash, aside_name(ino).c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_ino == b.st_ino &&
         a.st_dev == b.st_dev;
}

bool is_free(int root, const std::string& r) {
  struct stat st;
  return fstatat(root, r.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
}

bool is_dir(int root, const std::string& r) {
  struct stat st;
  return fstatat(root, r.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

void said(int rc, const char* what) {
  if (rc != 0) std::perror((std::string("crash_fs: ") + what).c_str());
}

int apply(const std::string& base, const std::string& choice) {
  std::mt19937_64 rng(choice == "kept" || choice == "lost" ? 0 : std::strtoull(choice.c_str(), nullptr, 10));
  auto keep = [&] { return choice == "kept" || (choice != "lost" && (rng() & 1) != 0); };
  const int root = open((base + "/root").c_str(), O_RDONLY | O_DIRECTORY);
  const int stash = open((base + "/stash").c_str(), O_RDONLY | O_DIRECTORY);
  const int blocks = open((base + "/journal.blocks").c_str(), O_RDONLY);
  std::ifstream j(base + "/journal");
  if (root < 0 || stash < 0 || blocks < 0 || !j) {
    std::fprintf(stderr, "crash_fs: %s holds no journal\n", base.c_str());
    return 1;
  }
  std::vector<Op> ops;
  std::string line, word;
  int file = -1;
  off_t final_size = 0;
  std::vector<char> buf(BLOCK);
  auto end_file = [&] {
    if (file >= 0 && ftruncate(file, final_size) != 0) std::perror("crash_fs: ftruncate");
    if (file >= 0) close(file);
    file = -1;
  };
  while (std::getline(j, line)) {
    std::istringstream in(line);
    in >> word;
    if (word == "file") {
      end_file();
      unsigned long long ino = 0;
      off_t synced = 0, now = 0;
      in >> ino >> synced >> now;
      file = openat(stash, aside_name(static_cast<ino_t>(ino)).c_str(), O_RDWR);
      if (file < 0) std::fprintf(stderr, "crash_fs: file %llu was not kept aside\n", ino);
      final_size = keep() ? now : synced;
    } else if (word == "block") {
      off_t b = 0, at = 0, len = 0;
      in >> b >> at >> len;
      if (file < 0 || keep()) continue;
      // Lost: what the block held at the last flush, zeros past that.
      std::fill(buf.begin(), buf.end(), 0);
      if (len > 0 && pread(blocks, buf.data(), static_cast<size_t>(len), at) != len) std::perror("crash_fs: blocks");
      const off_t n = std::clamp<off_t>(final_size - b * BLOCK, 0, BLOCK);
      if (n > 0 && pwrite(file, buf.data(), static_cast<size_t>(n), b * BLOCK) != n) std::perror("crash_fs: pwrite");
    } else if (word == "op") {
      Op op;
      unsigned long long ino = 0, replaced = 0;
      in >> op.kind >> ino >> replaced >> op.a >> op.b;
      op.ino = static_cast<ino_t>(ino);
      op.replaced = static_cast<ino_t>(replaced);
      op.a = unescape(op.a);
      op.b = op.b == "-" ? "" : unescape(op.b);
      if (!keep()) ops.push_back(op);
    }
  }
  end_file();
  // The lost changes undone, the last first.
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
    const Op& op = *it;
    const char* a = op.a.c_str();
    if (op.kind == "create" || op.kind == "link") {
      if (holds(root, stash, op.a, op.ino)) said(unlinkat(root, a, 0), "unlinkat");
    } else if (op.kind == "mkdir") {
      if (is_dir(root, op.a)) remove_tree(root, op.a);
    } else if (op.kind == "rmdir") {
      if (is_free(root, op.a)) (void)mkdirat(root, a, 0755);
    } else if (op.kind == "unlink") {
      if (is_free(root, op.a)) said(linkat(stash, aside_name(op.ino).c_str(), root, a, 0), "linkat");
    } else if (op.kind == "rename") {
      if (holds(root, stash, op.b, op.ino) && is_free(root, op.a)) {
        said(renameat(root, op.b.c_str(), root, a), "renameat");
      }
      if (op.replaced != 0 && is_free(root, op.b)) {
        said(linkat(stash, aside_name(op.replaced).c_str(), root, op.b.c_str(), 0), "linkat");
      }
    }
  }
  close(root);
  close(stash);
  close(blocks);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--apply") == 0) return apply(argv[2], argv[3]);
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: crash_fs BASE MOUNTPOINT [CUT]\n       crash_fs --apply BASE kept|lost|SEED\n");
    return 2;
  }
  g.base = argv[1];
  g.cut = argc == 4 ? std::strtol(argv[3], nullptr, 10) : -1;
  g.root = open((g.base + "/root").c_str(), O_RDONLY | O_DIRECTORY);
  mkdirat(AT_FDCWD, (g.base + "/stash").c_str(), 0700);
  g.stash = open((g.base + "/stash").c_str(), O_RDONLY | O_DIRECTORY);
  g.blocks = open((g.base + "/journal.blocks").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (g.root < 0 || g.stash < 0 || g.blocks < 0) {
    std::perror(("crash_fs: " + g.base).c_str());
    return 1;
  }
  fuse_operations ops{};
  ops.init = fs_init;
  ops.destroy = fs_destroy;
  ops.getattr = fs_getattr;
  ops.opendir = fs_opendir;
  ops.readdir = fs_readdir;
  ops.releasedir = fs_releasedir;
  ops.fsyncdir = fs_fsyncdir;
  ops.open = fs_open;
  ops.create = fs_create;
  ops.read = fs_read;
  ops.write = fs_write;
  ops.truncate = fs_truncate;
  ops.chmod = fs_chmod;
  ops.chown = fs_chown;
  ops.utimens = fs_utimens;
  ops.mkdir = fs_mkdir;
  ops.rmdir = fs_rmdir;
  ops.link = fs_link;
  ops.unlink = fs_unlink;
  ops.rename = fs_rename;
  ops.fsync = fs_fsync;
  ops.flush = fs_flush;
  ops.release = fs_release;
  ops.statfs = fs_statfs;
  // Extended attributes are left out: the kernel then answers EOPNOTSUPP,
  // which a program that copies them takes as "none here".
  char opts[] = "default_permissions,fsname=crash_fs,subtype=crash_fs";
  // One thread: the calls are taken one at a time anyway, in the order
  // the journal keeps them.
  char fg[] = "-f", single[] = "-s", o[] = "-o";
  char* fuse_argv[] = {argv[0], argv[2], fg, single, o, opts, nullptr};
  return fuse_main(6, fuse_argv, &ops, nullptr);
}
