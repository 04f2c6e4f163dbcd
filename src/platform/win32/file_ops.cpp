#include "platform/file_ops.h"

#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dir_stamp.h"
#include "platform/path_join.h"
#include "platform/win32/layer.h"

namespace kelvrep {

using win32::handle;
using win32::last_error;
using win32::native;

namespace {

std::int64_t nanoseconds(std::int64_t ticks) { return ticks * 100; }

std::int64_t ticks_of(const FILETIME& t) {
  return static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
}

// Attributes a new file takes from the one it replaces. Read-only is not
// among them: a read-only original is never replaced, and its temporary
// file must stay removable.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE;

SysError opened(HANDLE h, FileHandle& file) {
  if (h == INVALID_HANDLE_VALUE) return last_error();
  file = FileHandle(native(h));
  return {};
}

// Opens name to read, never through a link, and only a plain file.
SysError open_plain(const std::wstring& path, FileHandle& file, FileInfo& info) {
  // Others may read it meanwhile, not write, rename or remove it.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  FileHandle got;
  if (SysError err = opened(h, got)) return err;
  if (SysError err = win32::info_of(h, info)) return err;
  if (!info.regular) return SysError(ERROR_CANT_ACCESS_FILE);
  file = std::move(got);
  return {};
}

std::wstring final_name(HANDLE h) {
  std::wstring buf(32768, L'\0');  // the longest path there is
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(n + 1);
  }
}

bool unsupported(DWORD e) {
  return e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION || e == ERROR_CALL_NOT_IMPLEMENTED ||
         e == ERROR_INVALID_PARAMETER;
}

// Who may use the file: its discretionary ACL, inherited or protected as
// the original's is; its owner and group where this run may set them.
SysError copy_security(HANDLE in, HANDLE out) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PSID owner = nullptr, group = nullptr;
  PACL dacl = nullptr;
  DWORD rc = GetSecurityInfo(in, SE_FILE_OBJECT,
                             OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                             &owner, &group, &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return unsupported(rc) ? SysError() : SysError(static_cast<int>(rc));
  struct Free {
    PSECURITY_DESCRIPTOR sd;
    ~Free() { LocalFree(sd); }
  } free_sd{sd};
  if (dacl == nullptr) return {};  // a file system without access control
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  const SECURITY_INFORMATION which =
      DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                      : UNPROTECTED_DACL_SECURITY_INFORMATION);
  // The owner as well where the run has the privilege; otherwise the new
  // file is the runner's, as anyone's new file is.
  rc = SetSecurityInfo(out, SE_FILE_OBJECT, which | OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, owner,
                       group, dacl, nullptr);
  if (rc != ERROR_SUCCESS) rc = SetSecurityInfo(out, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
  return rc == ERROR_SUCCESS ? SysError() : SysError(static_cast<int>(rc));
}

SysError copy_stream(const std::wstring& from, const std::wstring& to) {
  HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  FileHandle in_file;
  if (SysError err = opened(in, in_file)) return err;
  HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  FileHandle out_file;
  if (SysError err = opened(out, out_file)) return err;
  char buf[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buf, sizeof buf, &got, nullptr)) return last_error();
    if (got == 0) return out_file.close();
    DWORD put = 0;
    if (!WriteFile(out, buf, got, &put, nullptr) || put != got) return last_error();
  }
}

// The alternate data streams (Zone.Identifier and the like); attr names the
// one that failed.
SysError copy_streams(HANDLE in, HANDLE out, std::string& attr) {
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(in, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
      (flags & FILE_NAMED_STREAMS) == 0) {
    return {};  // a file system without them
  }
  const std::wstring in_name = final_name(in), out_name = final_name(out);
  if (in_name.empty() || out_name.empty()) return last_error();
  WIN32_FIND_STREAM_DATA data;
  HANDLE find = FindFirstStreamW(in_name.c_str(), FindStreamInfoStandard, &data, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return e == ERROR_HANDLE_EOF || unsupported(e) ? SysError() : SysError(static_cast<int>(e));
  }
  SysError err;
  do {
    const std::wstring stream = data.cStreamName;  // ":name:$DATA"
    if (stream == L"::$DATA") continue;
    if ((err = copy_stream(in_name + stream, out_name + stream))) {
      attr = win32::narrow(stream);
      break;
    }
  } while (FindNextStreamW(find, &data));
  if (!err && GetLastError() != ERROR_HANDLE_EOF) err = last_error();
  FindClose(find);
  return err;
}

std::atomic<unsigned> g_private_count{0};

}  // namespace

namespace win32 {

SysError info_of(HANDLE h, FileInfo& info) {
  BY_HANDLE_FILE_INFORMATION bi;
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandle(h, &bi) || !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    return last_error();
  }
  info = {};
  info.id = id_of(bi);
  info.size = (std::uint64_t{bi.nFileSizeHigh} << 32) | bi.nFileSizeLow;
  info.modified_ns = nanoseconds(ticks_of(bi.ftLastWriteTime));
  info.changed_ns = nanoseconds(basic.ChangeTime.QuadPart);
  info.mode = bi.dwFileAttributes;
  info.allocated = static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
  info.regular = (bi.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                 GetFileType(h) == FILE_TYPE_DISK;
  return {};
}

}  // namespace win32

// A directory's last-write time is not one to trust on every file system
// Windows reaches (FAT keeps it to two seconds, if at all, and a share
// says what its server says): every listing counts as stale, and a tree is
// listed in its turn.
std::int64_t stamp_clock_ns() { return INT64_MIN; }

SysError dir_stamp(const FileHandle& dir, DirStamp& stamp, bool& gone) {
  FileInfo info;
  FILE_STANDARD_INFO standard;
  if (SysError err = win32::info_of(handle(dir.get()), info)) return err;
  if (!GetFileInformationByHandleEx(handle(dir.get()), FileStandardInfo, &standard, sizeof standard)) {
    return last_error();
  }
  stamp.modified_ns = info.modified_ns;
  stamp.changed_ns = info.changed_ns;
  gone = standard.DeletePending != 0 || standard.NumberOfLinks == 0;
  return {};
}

bool dir_stamps_trusted() { return false; }

SysError open_input(const FileHandle& dir, const std::string& name, FileHandle& file, FileInfo& info) {
  std::string full;
  if (!win32::full_name_in(dir, name, full)) return SysError(ERROR_INVALID_HANDLE);
  return open_plain(win32::system_name(full), file, info);
}

SysError create_unnamed(const FileHandle& dir, FileHandle& file) {
  // Windows has no file without a name: this one has a name of its own,
  // hidden, that no search of the program lists, until name_file gives it
  // its real one; closed unnamed, it is removed.
  std::string full;
  if (!win32::directory_name(dir.get(), full)) return SysError(ERROR_INVALID_HANDLE);
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = "~kelvrep-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(g_private_count.fetch_add(1)) + ".tmp";
    const std::wstring path = win32::system_name(join_path(full, name));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return last_error();
    }
    win32::add_private_temp(native(h), path);
    file = FileHandle(native(h));
    return {};
  }
  return SysError(ERROR_FILE_EXISTS);
}

SysError name_file(const FileHandle& file, const FileHandle& dir, const std::string& name) {
  // The call takes the system's own form of a path: \??\C:\x.
  std::wstring target = win32::system_name_in(dir, name);
  target[1] = L'?';
  const std::size_t size = sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t);
  const auto buf = std::make_unique<char[]>(size);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buf.get());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), rename->FileName);
  rename->FileName[target.size()] = L'\0';
  if (!SetFileInformationByHandle(handle(file.get()), FileRenameInfo, rename, static_cast<DWORD>(size))) {
    return last_error();
  }
  std::wstring old_name;
  (void)win32::take_private_temp(file.get(), old_name);
  return {};
}

SysError link_file(const FileHandle&, const FileHandle& dir, const std::string& name, const std::string& link) {
  // The input is open sharing only reading: name is still that file.
  if (CreateHardLinkW(win32::system_name_in(dir, link).c_str(), win32::system_name_in(dir, name).c_str(), nullptr)) {
    return {};
  }
  return last_error();
}

bool is_directory_entry(const FileHandle& dir, const std::string& name, SysError& err) {
  err = {};
  // The attributes of a link itself, not of what it points to.
  const DWORD attrs = GetFileAttributesW(win32::system_name_in(dir, name).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const DWORD e = GetLastError();
  if (e != ERROR_FILE_NOT_FOUND) err = SysError(static_cast<int>(e));
  return false;
}

// Windows has no directory that keeps every name it is given.
bool dir_is_append_only(const FileHandle&) { return false; }

bool shares_blocks(const FileHandle&) { return false; }

SysError flush_data(const FileHandle& file) {
#ifdef KELVREP_BENCH_NO_FLUSH
  if (file.valid()) return {};
#endif
  return FlushFileBuffers(handle(file.get())) ? SysError() : last_error();
}

void start_write_back(const FileHandle&) {}

SysError open_dir_to_flush(const FileHandle& dir, FileHandle& flushed) { return duplicate(dir, flushed); }

// A rename written through is on the disk with its directory entry.
SysError flush_dir(const FileHandle&) { return {}; }

unsigned usable_processors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return std::max<unsigned>(1, si.dwNumberOfProcessors);
}

// Handles are limited by memory, not by a count.
unsigned long open_files_allowed() { return 1ul << 20; }

void reserve_descriptors(unsigned long) {}

void return_large_blocks() {}

SysError lock_file(const FileHandle& file) {
  // A byte far beyond any end of file: a lock on it keeps other runs out
  // and blocks no program's reads or writes, as a lock on the data would.
  OVERLAPPED ov{};
  ov.Offset = 0xFFFFFFFEu;
  ov.OffsetHigh = 0x7FFFFFFFu;
  if (LockFileEx(handle(file.get()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) return {};
  const DWORD e = GetLastError();
  return SysError(e == ERROR_IO_PENDING ? ERROR_LOCK_VIOLATION : static_cast<int>(e));
}

// No other program may write an input while it is open (it is open
// sharing reads only), so its own lock is all there is to take.
SysError lock_input(const FileHandle& file) { return lock_file(file); }

Lease take_lease(const FileHandle&) { return Lease::none; }

bool lease_kept(const FileHandle&) { return true; }

SysError duplicate(const FileHandle& file, FileHandle& copy) {
  HANDLE got = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle(file.get()), GetCurrentProcess(), &got, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return last_error();
  }
  copy = FileHandle(native(got));
  // A directory's copy is known by the same name, below the same ones.
  std::string full;
  if (win32::directory_name(file.get(), full)) {
    win32::remember_directory(copy.get(), std::move(full), win32::directories_above(file.get()));
  }
  return {};
}

SysError create_exclusive(const FileHandle& dir, const std::string& name, FileHandle& file) {
  // Shared for deletion only: the rename, and the clean-up of an
  // interrupted run, which runs on a thread of its own.
  HANDLE h = CreateFileW(win32::system_name_in(dir, name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
                         FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  return opened(h, file);
}

SysError is_regular_entry(const FileHandle& dir, const std::string& name, bool& regular) {
  // Opened as itself, a reparse point too, so that a device is known by its type.
  HANDLE h = CreateFileW(win32::system_name_in(dir, name).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FileHandle file;
  if (SysError err = opened(h, file)) return err;
  FileInfo info;
  if (SysError err = win32::info_of(h, info)) return err;
  regular = info.regular;
  return {};
}

SysError open_to_read(const std::string& name, FileHandle& file) {
  HANDLE h = CreateFileW(win32::system_name(name).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return opened(h, file);
}

// The \\?\ form takes 32,767 characters; each is at least one byte.
std::size_t longest_path() { return 32767; }

bool is_read_only(const FileHandle& dir, const std::string& name, const FileInfo& info, SysError& reason) {
  reason = {};
  std::string path;
  // Where the directory cannot be named, the attribute is as info says.
  if (!win32::full_name_in(dir, name, path)) return (info.mode & FILE_ATTRIBUTE_READONLY) != 0;
  // As it is now: the attribute may have been set since the file was opened.
  const DWORD attrs = GetFileAttributesW(win32::system_name(path).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) return (attrs & FILE_ATTRIBUTE_READONLY) != 0;
  return (info.mode & FILE_ATTRIBUTE_READONLY) != 0;
}

SysError copy_access(const FileHandle& in, const FileHandle& out, const FileInfo& info, AccessFailure& failed) {
  failed = {};
  if (SysError err = copy_security(handle(in.get()), handle(out.get()))) return err;
  if (SysError err = copy_streams(handle(in.get()), handle(out.get()), failed.attr)) {
    if (!failed.attr.empty()) failed.part = AccessFailure::attribute;
    return err;
  }
  // The archive bit says the file changed since it was last backed up.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = (info.mode & KEPT_ATTRIBUTES) | FILE_ATTRIBUTE_ARCHIVE;
  if (!SetFileInformationByHandle(handle(out.get()), FileBasicInfo, &basic, sizeof basic)) return last_error();
  return {};
}

bool still_the_file(const FileHandle& dir, const std::string& name, const FileInfo& info, bool contents) {
  HANDLE h = CreateFileW(win32::system_name_in(dir, name).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FileHandle file;
  if (opened(h, file)) return false;
  FileInfo now;
  if (win32::info_of(h, now)) return false;
  return contents ? same_state(now, info) : now.id == info.id;
}

SysError file_info(const FileHandle& file, FileInfo& info) { return win32::info_of(handle(file.get()), info); }

namespace {

// Reads up to n bytes at pos; 0 at the end of the file.
SysError read_at(HANDLE h, char* buf, DWORD n, std::uint64_t pos, DWORD& got) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(pos);
  ov.OffsetHigh = static_cast<DWORD>(pos >> 32);
  got = 0;
  if (ReadFile(h, buf, n, &got, &ov)) return {};
  if (GetLastError() == ERROR_HANDLE_EOF) return {};
  return last_error();
}

}  // namespace

SysError copy_prefix(const FileHandle& in, const FileHandle& out, std::uint64_t len, bool& read_side) {
  OutStream stream(out.get());
  return copy_prefix(in, stream, len, read_side);
}

SysError copy_prefix(const FileHandle& in, OutStream& out, std::uint64_t len, bool& read_side) {
  std::vector<char> buf(1 << 18);
  for (std::uint64_t pos = 0; pos < len;) {
    const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(buf.size(), len - pos));
    DWORD got = 0;
    if (SysError err = read_at(handle(in.get()), buf.data(), want, pos, got); err || got == 0) {
      read_side = true;
      return err ? err : SysError(ERROR_HANDLE_EOF);  // the file got shorter under us
    }
    out.write(buf.data(), got);
    if (out.failed()) {
      read_side = false;
      return out.error();
    }
    pos += got;
  }
  return {};
}

SysError delete_file(const FileHandle& dir, const std::string& name) {
  return DeleteFileW(win32::system_name_in(dir, name).c_str()) ? SysError() : last_error();
}

SysError prepare_to_replace(FileHandle& original) { return original.close(); }

SysError rename_file(const FileHandle& dir, const std::string& from, const std::string& to) {
  const std::wstring src = win32::system_name_in(dir, from), dst = win32::system_name_in(dir, to);
  // A virus scanner or indexer may hold either file for a moment.
  constexpr int TRIES = 10;
  for (int i = 1;; ++i) {
    if (MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD e = GetLastError();
    if (i == TRIES || (e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED && e != ERROR_LOCK_VIOLATION)) {
      return SysError(static_cast<int>(e));
    }
    Sleep(100);
  }
}

unsigned process_id() { return static_cast<unsigned>(GetCurrentProcessId()); }

bool is_directory(const std::string& name) {
  const DWORD attrs = GetFileAttributesW(win32::system_name(name).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace kelvrep
