// The walk that renames and the scout that prepares ahead of it go the
// same way: over a tree that nothing changes, not one directory or file
// prepared ahead is thrown away, on several workers whatever the machine.
#include "files/look_ahead.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <string>

#include "files/process_tree.h"
#include "files/run_config.h"
#include "files/run_pools.h"
#include "files/run_state.h"
#include "platform/current_dir.h"
#include "support/temp_dir.h"
#include "support/tree.h"

namespace kelvrep {
namespace {

// Directories at several depths, some empty, some with many files, with
// and without occurrences; hidden ones, which the walk leaves out.
std::size_t make_tree(const std::string& top) {
  std::size_t files = 0;
  test::Tree t;
  for (int i = 0; i < 12; ++i) {
    const std::string dir = "d" + std::to_string(i);
    t.add(dir + "/.hidden/h.txt", "old");
    for (const char* sub : {"/z", "/a", "/a/m"}) {
      if (i % 3 == 0) continue;
      t.add(dir + sub, test::Dir());
      for (int j = 0; j < i; ++j, ++files) t.add(dir + sub + "/f" + std::to_string(j) + ".txt", "an old one");
    }
    for (int j = 0; j < 2 * i; ++j, ++files) t.add(dir + "/g" + std::to_string(j) + ".txt", j % 2 ? "old" : "-");
  }
  t.write(top);
  return files;
}

TEST(LookAhead, ATreeNothingChangesUnderDropsNothing) {
  test::TempDir d;
  const std::size_t files = make_tree(d / "tree");
  FileHandle top;
  FileId top_id;
  ASSERT_FALSE(open_directory(d / "tree", top, top_id));

  RunConfig config;
  config.mode = RunConfig::Mode::tree;
  config.find = "old";
  config.repl = "new";
  config.quiet = true;
  RunState state;
  std::FILE* out = std::tmpfile();
  state.report = {.out = out, .err = stderr, .quiet = true};
  Status status = Status::failed;
  PreparerStats stats;
  {
    RunPools pools(config, 4, nullptr);
    pools.start();
    FileRun run{config, state, pools};
    status = process_tree(run, "*.txt", top);
    EXPECT_EQ(pools.finish(state.report), Status::ok);
    ASSERT_NE(pools.ahead(), nullptr);
    stats = pools.ahead()->pool().stats();
  }
  std::fclose(out);

  EXPECT_EQ(status, Status::ok);
  EXPECT_EQ(state.counters.files_processed, files);
  EXPECT_EQ(stats.units_dropped, 0u) << "the scout queued directories the walk did not come to";
  EXPECT_EQ(stats.dropped, 0u);
  EXPECT_EQ(stats.done, files) << "files were done in their turn instead of ahead";
  EXPECT_EQ(test::read_file(d / "tree/d4/a/m/f3.txt"), "an new one");
  EXPECT_EQ(test::read_file(d / "tree/d4/.hidden/h.txt"), "old");
}

}  // namespace
}  // namespace kelvrep
