// Files cut short by another program while they are mapped and read, on
// several threads at once: each read goes on, sees zeros past the new end
// and says it failed; nothing kills the program.
#include "platform/mapped_input.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace kelvrep {
namespace {

TEST(MappedInput, SeveralFilesCutShortAtOnceAreEachToldApart) {
  constexpr std::size_t SIZE = 1 << 20, CUT = 8192;
  constexpr std::size_t FILES = 4;
  test::TempDir d;
  std::vector<FileHandle> files;
  std::vector<MappedInput> maps(FILES);
  for (std::size_t i = 0; i < FILES; ++i) {
    const std::string path = d / ("f" + std::to_string(i));
    test::write_file(path, std::string(SIZE, static_cast<char>('a' + i)));
    files.emplace_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(files.back().valid());
    ASSERT_TRUE(maps[i].map(files.back(), SIZE)) << "mapping " << i << " was refused while others are read";
  }
  // The odd ones are cut short; all are read to the end on threads of
  // their own, at the same time.
  for (std::size_t i = 1; i < FILES; i += 2) ASSERT_EQ(truncate((d / ("f" + std::to_string(i))).c_str(), CUT), 0);
  std::atomic<std::size_t> ready{0};
  std::vector<unsigned long> sums(FILES);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < FILES; ++i) {
    readers.emplace_back([&, i] {
      ++ready;
      while (ready < FILES) std::this_thread::yield();
      unsigned long sum = 0;
      const volatile unsigned char* p = maps[i].data();
      for (std::size_t at = 0; at < SIZE; at += 512) sum += p[at];
      sums[i] = sum;
    });
  }
  for (std::thread& t : readers) t.join();
  for (std::size_t i = 0; i < FILES; ++i) {
    const unsigned long byte = static_cast<unsigned long>('a' + i);
    const bool cut = i % 2 == 1;
    EXPECT_EQ(maps[i].failed(), cut) << i;
    EXPECT_EQ(sums[i], byte * ((cut ? CUT : SIZE) / 512)) << i << ": what lies past the cut reads as zeros";
  }
}

}  // namespace
}  // namespace kelvrep
