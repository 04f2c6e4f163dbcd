// Makes the benchmark's data sets, the same bytes for the same seed.
//   make_data sparse|dense|crlf|same SIZE OUT [SEED]
//   make_data tree DIR FILES FILE_SIZE PERCENT [SEED]
//   make_data deep DIR LEVELS
//   make_data flat DIR FILES FILE_SIZE PER_DIR crlf|PERCENT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

// Lowercase words, blanks and newlines: "Kelvin" never turns up by chance.
char filler(Rng& rng) {
  std::uint64_t v = rng.below(32);
  if (v < 26) return static_cast<char>('a' + v);
  return v < 31 ? ' ' : '\n';
}

void sparse(std::FILE* f, std::uint64_t size, Rng& rng) {
  // 35,000 occurrences in 256 MB, the same density at any size.
  const std::uint64_t every = (256ull << 20) / 35000;
  std::string buf;
  for (std::uint64_t i = 0; i < size;) {
    if (rng.below(every) == 0 && i + 6 <= size) {
      buf += "Kelvin";
      i += 6;
    } else {
      buf += filler(rng);
      ++i;
    }
    if (buf.size() >= 1 << 16) {
      std::fwrite(buf.data(), 1, buf.size(), f);
      buf.clear();
    }
  }
  std::fwrite(buf.data(), 1, buf.size(), f);
}

template <typename Byte>
void stream(std::FILE* f, std::uint64_t size, Rng& rng, Byte byte) {
  static char buf[1 << 16];
  for (std::uint64_t done = 0; done < size;) {
    std::size_t n = static_cast<std::size_t>(size - done < sizeof buf ? size - done : sizeof buf);
    for (std::size_t i = 0; i < n; ++i) buf[i] = byte(rng);
    std::fwrite(buf, 1, n, f);
    done += n;
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: make_data sparse|dense|crlf|same SIZE OUT [SEED]\n"
               "       make_data tree DIR FILES FILE_SIZE PERCENT [SEED]\n"
               "       make_data flat DIR FILES FILE_SIZE PER_DIR crlf|PERCENT\n"
               "       make_data deep DIR LEVELS\n");
  return 2;
}

int tree(int argc, char** argv) {
  if (argc < 6) return usage();
  const std::string dir = argv[2];
  const long files = std::atol(argv[3]);
  const long file_size = std::atol(argv[4]);
  const long percent = std::atol(argv[5]);
  Rng rng{argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 1};
  mkdir(dir.c_str(), 0755);
  // 100 files a directory, in directories of 20 below one another's parent.
  for (long i = 0; i < files; ++i) {
    std::string sub = dir + "/d" + std::to_string(i / 2000);
    mkdir(sub.c_str(), 0755);
    sub += "/e" + std::to_string(i / 100 % 20);
    mkdir(sub.c_str(), 0755);
    std::string path = sub + "/f" + std::to_string(i) + ".txt";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    std::string body;
    for (long k = 0; k < file_size; ++k) body += filler(rng);
    if (static_cast<long>(rng.below(100)) < percent) body.replace(rng.below(body.size() - 6), 6, "Kelvin");
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
  }
  return 0;
}

// PER_DIR files a directory, in directories side by side: with crlf
// every line of every file ends in CR LF, else PERCENT of them hold
// "Kelvin" once.
int flat(int argc, char** argv) {
  if (argc < 7) return usage();
  const std::string dir = argv[2];
  const long files = std::atol(argv[3]);
  const long file_size = std::atol(argv[4]);
  const long per_dir = std::max(1L, std::atol(argv[5]));
  const bool crlf = std::strcmp(argv[6], "crlf") == 0;
  const long percent = crlf ? 0 : std::atol(argv[6]);
  Rng rng{7};
  mkdir(dir.c_str(), 0755);
  for (long i = 0; i < files; ++i) {
    const std::string sub = dir + "/d" + std::to_string(i / per_dir);
    if (i % per_dir == 0) mkdir(sub.c_str(), 0755);
    std::string body;
    for (long k = 0; k < file_size; ++k) {
      char c = filler(rng);
      if (crlf && c == '\n') body += '\r';
      body += c;
    }
    if (crlf) body.resize(static_cast<std::size_t>(file_size));
    if (crlf && body.size() >= 2) body.replace(body.size() - 2, 2, "\r\n");
    if (!crlf && static_cast<long>(rng.below(100)) < percent) body.replace(rng.below(body.size() - 6), 6, "Kelvin");
    std::FILE* f = std::fopen((sub + "/f" + std::to_string(i) + ".txt").c_str(), "wb");
    if (f == nullptr) return 1;
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
  }
  return 0;
}

// LEVELS directories, each named "d", one inside the other, by descriptor
// (the path soon outgrows PATH_MAX), with a file holding "Kelvin" in each.
int deep(int argc, char** argv) {
  if (argc < 4) return usage();
  const long levels = std::atol(argv[3]);
  mkdir(argv[2], 0755);
  int fd = open(argv[2], O_RDONLY | O_DIRECTORY);
  for (long i = 0; fd >= 0 && i < levels; ++i) {
    int f = openat(fd, "f.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (f < 0 || write(f, "Kelvin\n", 7) != 7 || close(f) != 0) return 1;
    if (mkdirat(fd, "d", 0755) != 0) return 1;
    int sub = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = sub;
  }
  return fd >= 0 && close(fd) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string kind = argv[1];
  if (kind == "tree") return tree(argc, argv);
  if (kind == "flat") return flat(argc, argv);
  if (kind == "deep") return deep(argc, argv);
  if (argc < 4) return usage();
  const std::uint64_t size = std::strtoull(argv[2], nullptr, 10);
  Rng rng{argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1};
  std::FILE* f = std::fopen(argv[3], "wb");
  if (f == nullptr) return 1;
  if (kind == "sparse") {
    sparse(f, size, rng);
  } else if (kind == "dense") {
    // 'e' makes up 8% of the bytes.
    stream(f, size, rng, [](Rng& r) { return r.below(100) < 8 ? 'e' : "abcdfghijklmnopqrstuvwxyz \n"[r.below(27)]; });
  } else if (kind == "crlf") {
    // Any byte, and a CR LF pair about every 64 bytes.
    bool lf_next = false;
    stream(f, size, rng, [&lf_next](Rng& r) {
      if (lf_next) {
        lf_next = false;
        return '\n';
      }
      if (r.below(64) == 0) {
        lf_next = true;
        return '\r';
      }
      return static_cast<char>(r.below(256));
    });
  } else if (kind == "same") {
    stream(f, size, rng, [](Rng&) { return 'a'; });
  } else {
    return usage();
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
