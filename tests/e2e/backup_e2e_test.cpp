// --backup: a changed file's old content stays under its name and a
// suffix; a file without a change gets none, and a backup that cannot be
// made fails its file before it is replaced.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::run_kelvrep;
using test::temp_files;
using test::write_file;

struct Entry {
  ino_t inode = 0;
  mode_t mode = 0;
  std::string content;  // a link's target, for a symbolic link
  bool operator==(const Entry&) const = default;
};

// Every name in dir (not below it), as lstat sees it.
std::map<std::string, Entry> entries(const std::string& dir) {
  std::map<std::string, Entry> out;
  for (const std::string& n : test::list_dir(dir)) {
    const std::string path = dir + "/" + n;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    Entry e{st.st_ino, st.st_mode, {}};
    if (S_ISREG(st.st_mode)) {
      e.content = read_file(path);
    } else if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      const ssize_t k = readlink(path.c_str(), buf, sizeof buf);
      e.content.assign(buf, k > 0 ? static_cast<std::size_t>(k) : 0);
    }
    out[n] = e;
  }
  return out;
}

// The same entry, new content: what a replaced file should be.
Entry with_content(Entry e, const std::string& content, ino_t inode) {
  e.content = content;
  e.inode = inode;
  return e;
}

// a.txt and c.txt change (c.txt has a second link elsewhere), b.txt does
// not; a.txt has an older backup, c.txt a link at its backup's name that
// points outside.
void make_files(const test::TempDir& d, const std::string& suffix) {
  write_file(d / "a.txt", "an old one", 0640);
  write_file(d / "b.txt", "nothing here");
  write_file(d / "c.txt", "old and linked", 0600);
  ASSERT_EQ(link((d / "c.txt").c_str(), (d / "c.hard").c_str()), 0);
  write_file(d / ("a.txt" + suffix), "an older backup");
  write_file(d / "target", "not to be touched");
  ASSERT_EQ(symlink("target", (d / ("c.txt" + suffix)).c_str()), 0);
}

// What make_files' files hold after a run, given what they held before.
void expect_backed_up(const std::map<std::string, Entry>& before, const std::map<std::string, Entry>& after,
                      const std::string& suffix, bool linked, const std::string& what) {
  std::map<std::string, Entry> want = before;
  for (const auto& [name, content] : {std::pair<std::string, std::string>{"a.txt", "an new one"},
                                      std::pair<std::string, std::string>{"c.txt", "new and linked"}}) {
    ASSERT_TRUE(after.count(name) == 1 && after.count(name + suffix) == 1) << what;
    want[name] = with_content(before.at(name), content, after.at(name).inode);
    // The very file read where it could be linked; else a copy of it with
    // its access.
    want[name + suffix] = before.at(name);
    if (!linked) want[name + suffix].inode = after.at(name + suffix).inode;
    EXPECT_NE(after.at(name).inode, before.at(name).inode) << what;
  }
  EXPECT_EQ(after.at("a.txt" + suffix).inode == before.at("a.txt").inode, linked) << what;
  EXPECT_EQ(after, want) << what;
  // Not followed: the link's target is as it was, the other link of the
  // file keeps the old content.
  EXPECT_EQ(after.at("target"), before.at("target")) << what;
  EXPECT_EQ(after.at("c.hard").content, "old and linked") << what;
}

// On one worker and on several, each a test of its own.
class BackupE2E : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Workers, BackupE2E, testing::Values(1, 4), testing::PrintToStringParamName());

TEST_P(BackupE2E, ChangedFilesKeepTheirOldContentUnderTheSuffix) {
  // Linked where links can be made; copied where they cannot (every link of
  // an original refused, as FAT refuses them), with the same names,
  // content and access.
  struct Case {
    const char* option;
    std::string suffix;
    std::vector<std::string> env;
    bool linked;
  } cases[] = {
      {"--backup", "~", {}, true},
      {"--suffix=.orig", ".orig", {}, true},
      {"--backup", "~", test::fault_env("link:0:EPERM:.txt ->"), false},
  };
  const int workers = GetParam();
  for (const Case& c : cases) {
    const std::string what = std::string(c.option) + (c.linked ? "" : " copied");
    test::TempDir d;
    make_files(d, c.suffix);
    const auto before = entries(d.path());
    const test::RunResult r =
        run_kelvrep({"-q", c.option, "*.txt", "old", "new"}, {.cwd = d.path(), .env = c.env, .workers = workers});
    EXPECT_EQ(r.status, 0) << what << r.err;
    EXPECT_EQ(r.err, "") << what;
    expect_backed_up(before, entries(d.path()), c.suffix, c.linked, what);
  }
}

TEST_P(BackupE2E, ABackupNameThatIsAlreadyAnotherNameOfTheFileKeepsItsOldContent) {
  // ln a.txt a.txt~ before the run: that name is the backup already, and
  // nothing temporary is left beside it.
  const int workers = GetParam();
  test::TempDir d;
  write_file(d / "a.txt", "an old one");
  ASSERT_EQ(link((d / "a.txt").c_str(), (d / "a.txt~").c_str()), 0);
  const test::RunResult r =
      run_kelvrep({"-q", "--backup", "*.txt", "old", "new"}, {.cwd = d.path(), .workers = workers});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(d / "a.txt"), "an new one");
  EXPECT_EQ(read_file(d / "a.txt~"), "an old one");
  EXPECT_EQ(test::list_dir(d.path()), (std::vector<std::string>{"a.txt", "a.txt~"}));
}

TEST_P(BackupE2E, NoBackupTakesTheNameOfAFileTheRunSelected) {
  // f1's backup would be f1.b, a file the run selected: f1 fails before
  // anything is replaced, and the run stops there; with --keep-going each
  // fN fails unchanged and each fN.b changes, backed up as fN.b.b. In a
  // directory of a few files (done in turn) or of many (prepared ahead),
  // on any number of workers; a dry run tells the same.
  const int workers = GetParam();
  for (const int files : {2, 12}) {
    for (const bool keep_going : {false, true}) {
      for (const bool dry : {false, true}) {
        const std::string what =
            std::to_string(files) + " files" + (keep_going ? " going on" : "") + (dry ? " dry" : "");
        test::TempDir d;
        for (int i = 1; i <= files; ++i) {
          write_file(d / ("f" + std::to_string(i)), "old " + std::to_string(i));
          write_file(d / ("f" + std::to_string(i) + ".b"), "old x" + std::to_string(i));
        }
        std::vector<std::string> args = {"-q", "--suffix=.b", "f*", "old", "new"};
        if (keep_going) args.insert(args.begin(), "--keep-going");
        if (dry) args.insert(args.begin(), "--dry-run");
        const auto before = entries(d.path());
        const test::RunResult r = run_kelvrep(args, {.cwd = d.path(), .workers = workers});
        EXPECT_EQ(r.status, 1) << what;
        const std::string refused =
            "Could not make backup f1.b of f1: f1.b is one of the files this run changes; f1 is unchanged\n";
        if (keep_going) {
          EXPECT_EQ(r.err.substr(0, refused.size()), refused) << what;
          EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), files) << what << r.err;
        } else {
          EXPECT_EQ(r.err, refused) << what;
        }
        for (int i = 1; i <= files; ++i) {
          const std::string f = "f" + std::to_string(i);
          EXPECT_EQ(read_file(d / f), "old " + std::to_string(i)) << what;
          const bool changed = keep_going && !dry;
          EXPECT_EQ(read_file(d / (f + ".b")), (changed ? "new x" : "old x") + std::to_string(i)) << what;
          EXPECT_EQ(test::exists(d / (f + ".b.b")), changed) << what;
          if (changed) {
            EXPECT_EQ(read_file(d / (f + ".b.b")), "old x" + std::to_string(i)) << what;
          }
        }
        if (!keep_going || dry) {
          EXPECT_EQ(entries(d.path()), before) << what;
        }
        EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{}) << what;
      }
    }
  }
}

TEST_P(BackupE2E, AListRunNeitherBacksUpOverAFileItChangedNorRewritesABackupItMade) {
  // a~ listed before a: a~ changes, and a's backup would replace it. a
  // listed before its own backup's name: that name is the backup, which
  // stays as it was made. Simple and numbered alike.
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::string> listed;
    std::string err;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"a~ first",
       {"--backup=simple"},
       {"a~", "a"},
       "Could not make backup a~ of a: a~ is one of the files this run changes; a is unchanged\n",
       {{"a", "old a"}, {"a~", "new x"}, {"a~~", "old x"}}},
      {"a first",
       {"--backup"},
       {"a", "./a~"},
       "Did not change ./a~: it is the backup this run made of a\n",
       {{"a", "new a"}, {"a~", "old a"}}},
      {"numbered",
       {"--backup=t"},
       {"a", "a.~1~"},
       "Did not change a.~1~: it is the backup this run made of a\n",
       {{"a", "new a"}, {"a.~1~", "old a"}}},
  };
  const int workers = GetParam();
  for (const Case& c : cases) {
    for (const bool keep_going : {false, true}) {
      const std::string what = std::string(c.what) + (keep_going ? " going on" : "");
      test::TempDir d;
      write_file(d / "a", "old a");
      if (std::string(c.what) == "a~ first") write_file(d / "a~", "old x");
      std::string list;
      for (const std::string& n : c.listed) list += n + '\0';
      list += std::string("z") + '\0';
      write_file(d / "z", "old z");
      std::vector<std::string> args;
      if (keep_going) args.emplace_back("--keep-going");
      args.emplace_back("-q");
      args.insert(args.end(), c.options.begin(), c.options.end());
      for (const char* a : {"--files0-from=-", "old", "new"}) args.emplace_back(a);
      const test::RunResult r = run_kelvrep(args, {.cwd = d.path(), .input = list, .workers = workers});
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.err, c.err) << what;
      std::map<std::string, std::string> want = c.want;
      want["z"] = keep_going ? "new z" : "old z";
      if (keep_going) want[std::string(c.what) == "numbered" ? "z.~1~" : "z~"] = "old z";
      EXPECT_EQ(test::contents_below(d.path()), want) << what;
    }
  }
}

TEST_P(BackupE2E, NumberedBackupsTakeTheNextFreeNumberAndReplaceNothing) {
  // a has numbered backups 1 and 3: the next is 4, with --backup (existing)
  // as with numbered; b has none: existing makes it a simple one. One
  // that appears at the next number meanwhile is passed over. Ten more
  // files make the directory one prepared ahead.
  struct Case {
    const char* option;
    std::string hook;
    std::string a_backup, b_backup;
  } cases[] = {
      {"--backup", "", "a.~4~", "b~"},
      {"--backup=numbered", "", "a.~4~", "b.~1~"},
      {"--backup=t", "echo theirs >a.~4~", "a.~5~", "b.~1~"},
  };
  const int workers = GetParam();
  for (const Case& c : cases) {
    for (const bool listed : {false, true}) {
      const std::string what = std::string(c.option) + (c.hook.empty() ? "" : " raced") + (listed ? " listed" : "");
      test::TempDir d;
      write_file(d / "a", "old a");
      write_file(d / "b", "old b");
      write_file(d / "a.~1~", "one");
      write_file(d / "a.~3~", "three");
      write_file(d / "a.~03~", "not a number");
      std::string list = std::string("a") + '\0' + "b" + '\0';
      for (int i = 0; i < 10; ++i) {
        write_file(d / ("c" + std::to_string(i)), "old c");
        write_file(d / ("c" + std::to_string(i) + ".~2~"), "two");
        list += "c" + std::to_string(i) + '\0';
      }
      std::vector<std::string> env;
      if (!c.hook.empty()) env = test::hook_env("link:1:a.~4~", c.hook);
      const std::vector<std::string> args =
          listed ? std::vector<std::string>{"-q", c.option, "--files0-from=-", "old", "new"}
                 : std::vector<std::string>{"-q", c.option, "*", "old", "new"};
      // The pattern selects the backups too: none of them changes.
      const test::RunResult r =
          run_kelvrep(args, {.cwd = d.path(), .input = listed ? list : "", .env = env, .workers = workers});
      EXPECT_EQ(r.status, 0) << what << r.err;
      EXPECT_EQ(r.err, "") << what;
      std::map<std::string, std::string> want = {
          {"a", "new a"},        {"b", "new b"},       {"a.~1~", "one"}, {"a.~3~", "three"}, {"a.~03~", "not a number"},
          {c.a_backup, "old a"}, {c.b_backup, "old b"}};
      if (!c.hook.empty()) want["a.~4~"] = "theirs\n";
      for (int i = 0; i < 10; ++i) {
        want["c" + std::to_string(i)] = "new c";
        want["c" + std::to_string(i) + ".~2~"] = "two";
        want["c" + std::to_string(i) + ".~3~"] = "old c";
      }
      EXPECT_EQ(test::contents_below(d.path()), want) << what;
    }
  }
}

TEST_P(BackupE2E, ABackupThatCouldNotTakeItsNameIsForeseenAndTheFileLeftUnchanged) {
  // In a sticky directory b.txt~ is another user's: the run, as the owner
  // of the files, may not replace it. Known before b.txt is replaced: it
  // fails unchanged, and nothing is left of its backup.
  const int workers = GetParam();
  for (const bool listed : {false, true}) {
    test::TempDir d;
    test::make_dir(d / "s");
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) write_file(d / ("s/" + std::string(n)), "old");
    test::give_away(d.path());
    ASSERT_EQ(chmod((d / "s").c_str(), 01777), 0);
    ASSERT_EQ(chown((d / "s").c_str(), 0, 0), 0);
    write_file(d / "s/b.txt~", "root's");
    const std::string list = std::string("s/a.txt") + '\0' + "s/b.txt" + '\0' + "s/c.txt" + '\0';
    const std::vector<std::string> args =
        listed ? std::vector<std::string>{"-q", "--keep-going", "--backup", "--files0-from=-", "old", "new"}
               : std::vector<std::string>{"-q", "--keep-going", "--backup", "s/*.txt", "old", "new"};
    const test::RunResult r =
        run_kelvrep(args, {.cwd = d.path(), .input = listed ? list : "", .unprivileged = true, .workers = workers});
    if (test::out_of_reach(r)) GTEST_SKIP() << "the binary is out of an ordinary user's reach";
    EXPECT_EQ(r.status, 1) << listed;
    const std::string b = listed ? "s/b.txt" : "b.txt";
    EXPECT_EQ(r.err, "Could not make backup " + b + "~ of " + b + ": Operation not permitted; " + b + " is unchanged\n")
        << listed;
    const std::map<std::string, std::string> want = {{"a.txt", "new"},     {"a.txt~", "old"}, {"b.txt", "old"},
                                                     {"b.txt~", "root's"}, {"c.txt", "new"},  {"c.txt~", "old"}};
    EXPECT_EQ(test::contents_below(d / "s"), want) << listed;
  }
}

TEST_P(BackupE2E, ATreeRunBacksUpBesideEachChangedFileAndADryRunMakesNone) {
  const int workers = GetParam();
  test::TempDir d;
  test::make_dir(d / "t");
  test::make_dir(d / "t/sub");
  for (int i = 0; i < 12; ++i) write_file(d / ("t/sub/f" + std::to_string(i) + ".txt"), "old " + std::to_string(i));
  write_file(d / "t/top.txt", "old top");
  write_file(d / "t/sub/none.txt", "nothing");
  const auto top = entries(d / "t"), sub = entries(d / "t/sub");
  test::RunResult r =
      run_kelvrep({"-q", "-s", "--dry-run", "--backup", "*.txt", "old", "new"}, {.cwd = d / "t", .workers = workers});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(entries(d / "t"), top);
  EXPECT_EQ(entries(d / "t/sub"), sub);

  r = run_kelvrep({"-q", "-s", "--backup", "*.txt", "old", "new"}, {.cwd = d / "t", .workers = workers});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(d / "t/top.txt"), "new top");
  EXPECT_EQ(read_file(d / "t/top.txt~"), "old top");
  for (int i = 0; i < 12; ++i) {
    const std::string f = d / ("t/sub/f" + std::to_string(i) + ".txt");
    EXPECT_EQ(read_file(f), "new " + std::to_string(i));
    EXPECT_EQ(read_file(f + "~"), "old " + std::to_string(i));
  }
  EXPECT_FALSE(test::exists(d / "t/sub/none.txt~"));
  EXPECT_EQ(entries(d / "t/sub").size(), 12u * 2 + 1);
  EXPECT_EQ(entries(d / "t").size(), 3u);
}

TEST_P(BackupE2E, ABackupThatCannotBeMadeFailsItsFileBeforeItIsReplaced) {
  // a.txt, b.txt and c.txt each hold "old"; b.txt's backup is what fails.
  // The run stops at b.txt, unchanged and without a backup, or with
  // --keep-going goes on to c.txt; nothing temporary stays.
  const std::string long_name(251, 'b');
  struct Case {
    const char* what;
    std::string b;  // b.txt's name
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {"a directory there",
       "b.txt",
       {},
       "Could not make backup sub/b.txt~ of sub/b.txt: it is a directory; sub/b.txt is unchanged\n"},
      {"a name too long",
       long_name + ".txt",
       {},
       "Could not make backup sub/" + long_name + ".txt~ of sub/" + long_name + ".txt: File name too long; sub/" +
           long_name + ".txt is unchanged\n"},
      {"a link that fails", "b.txt", test::fault_env("link:1:EIO:b.txt ->"),
       "Could not make backup sub/b.txt~ of sub/b.txt: Input/output error; sub/b.txt is unchanged\n"},
      {"a copy that cannot be read", "b.txt",
       test::fault_env("link:0:EPERM:b.txt ->;copy_file_range:0:EIO:b.txt;pread:0:EIO:b.txt"),
       "Could not make backup sub/b.txt~ of sub/b.txt: Input/output error; sub/b.txt is unchanged\n"},
  };
  const int workers = GetParam();
  for (const Case& c : cases) {
    for (const bool keep_going : {false, true}) {
      const std::string what = std::string(c.what) + (keep_going ? " going on" : "");
      test::TempDir d;
      test::make_dir(d / "sub");
      for (const std::string& n : {std::string("a.txt"), c.b, std::string("c.txt")})
        write_file(d / ("sub/" + n), "old");
      if (std::string(c.what) == "a directory there") test::make_dir(d / "sub/b.txt~");
      std::vector<std::string> args = {"-q", "-s", "--backup", "*.txt", "old", "new"};
      if (keep_going) args.insert(args.begin(), "--keep-going");
      if (c.env.empty()) {
        // What can be known without writing, a dry run tells as the run does.
        std::vector<std::string> dry = args;
        dry.insert(dry.begin(), "--dry-run");
        const auto before = entries(d / "sub");
        const test::RunResult r = run_kelvrep(dry, {.cwd = d.path(), .workers = workers});
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(entries(d / "sub"), before) << what;
      }
      const test::RunResult r = run_kelvrep(args, {.cwd = d.path(), .env = c.env, .workers = workers});
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.err, c.err) << what;
      EXPECT_EQ(read_file(d / "sub/a.txt"), "new") << what;
      EXPECT_EQ(read_file(d / "sub/a.txt~"), "old") << what;
      EXPECT_EQ(read_file(d / ("sub/" + c.b)), "old") << what;
      EXPECT_EQ(read_file(d / "sub/c.txt"), keep_going ? "new" : "old") << what;
      EXPECT_EQ(test::exists(d / "sub/c.txt~"), keep_going) << what;
      EXPECT_EQ(temp_files(d / "sub"), std::vector<std::string>{}) << what;
      const bool dir = std::string(c.what) == "a directory there";
      const auto now = entries(d / "sub");
      EXPECT_EQ(now.size(), (dir ? 5u : 4u) + (keep_going ? 1u : 0u)) << what;
      if (!dir) {
        EXPECT_EQ(now.count(c.b + "~"), 0u) << what;
      }
    }
  }
}

TEST_P(BackupE2E, ARunThatFailsHalfWayLeavesBackupsExactlyWhereFilesChanged) {
  // f0 to f5 hold "old", n.txt nothing to change; the rename of f3 is
  // refused: f0 to f2 changed, with backups, and nothing else has one.
  const int workers = GetParam();
  test::TempDir d;
  for (int i = 0; i < 6; ++i) write_file(d / ("f" + std::to_string(i) + ".txt"), "old");
  write_file(d / "f1n.txt", "nothing");
  const test::RunResult r =
      run_kelvrep({"-q", "--backup", "*.txt", "old", "new"},
                  {.cwd = d.path(), .env = test::fault_env("rename:1:EPERM:f3.txt"), .workers = workers});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("f3.txt is unchanged; the new content is discarded."), std::string::npos) << r.err;
  std::vector<std::string> want = {"f0.txt", "f0.txt~", "f1.txt", "f1.txt~", "f1n.txt",
                                   "f2.txt", "f2.txt~", "f3.txt", "f4.txt",  "f5.txt"};
  EXPECT_EQ(test::list_dir(d.path()), want);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(read_file(d / ("f" + std::to_string(i) + ".txt")), i < 3 ? "new" : "old") << i;
    if (i < 3) {
      EXPECT_EQ(read_file(d / ("f" + std::to_string(i) + ".txt~")), "old") << i;
    }
  }
}

TEST_P(BackupE2E, ABackupThatCannotTakeItsNameSaysWhereTheOldContentIs) {
  // The new content has the name already; the old one stays under its
  // temporary name, which the message gives, and the run stops. The file
  // changed, so the list has it.
  const int workers = GetParam();
  test::TempDir d;
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) write_file(d / n, "old");
  const test::RunResult r =
      run_kelvrep({"--list", "--backup", "*.txt", "old", "new"},
                  {.cwd = d.path(), .env = test::fault_env("rename:1:EACCES:b.txt~"), .workers = workers});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "a.txt\nb.txt\n");
  const std::vector<std::string> temps = temp_files(d.path());
  ASSERT_EQ(temps.size(), 1u) << r.err;
  EXPECT_EQ(r.err,
            "Could not make backup b.txt~ of b.txt: Permission denied; b.txt has its new content, and its "
            "old content is in " +
                temps[0] + "\n");
  EXPECT_EQ(read_file(d / temps[0]), "old");
  EXPECT_EQ(read_file(d / "a.txt~"), "old");
  EXPECT_EQ(read_file(d / "b.txt"), "new");
  EXPECT_FALSE(test::exists(d / "b.txt~"));
  EXPECT_EQ(read_file(d / "c.txt"), "old");
  EXPECT_FALSE(test::exists(d / "c.txt~"));
}

TEST_P(BackupE2E, TheBackupIsTheFileReadEvenIfItsNameWasSwappedAfterTheChecks) {
  // Another program moves b.txt away and puts a file of its own there just
  // before the link: the backup is still the file that was read, which is
  // what the new content was made from.
  const int workers = GetParam();
  test::TempDir d;
  for (const char* n : {"a.txt", "b.txt"}) write_file(d / n, "old");
  const test::RunResult r =
      run_kelvrep({"-q", "--backup", "*.txt", "old", "new"},
                  {.cwd = d.path(),
                   .env = test::hook_env("link:1:b.txt ->", "mv b.txt moved && echo theirs >b.txt"),
                   .workers = workers});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(d / "b.txt"), "new");
  EXPECT_EQ(read_file(d / "b.txt~"), "old");
  EXPECT_EQ(read_file(d / "moved"), "old");
}

TEST_P(BackupE2E, AnInterruptedRunLosesNoOldContentAndLeavesNothingTemporary) {
  // The signal comes just before a step of b.txt: its backup's link, the
  // rename of its new content, the rename of its backup. Before the new
  // content has the name the link goes; after, the old content has its
  // backup's name.
  struct Case {
    const char* hook;
    bool replaced;
  } cases[] = {
      {"link:1:b.txt ->", false},
      {"rename:1:=b.txt", true},
      {"rename:1:=b.txt~", true},
  };
  const int workers = GetParam();
  // On a terminal the progress line's thread is there too: the signal
  // must wait for the step all the same, whichever thread it reaches.
  for (const Case& c : cases) {
    for (const bool terminal : {false, true}) {
      const std::string what = std::string(c.hook) + (terminal ? " on a terminal" : "");
      test::TempDir d;
      for (const char* n : {"a.txt", "b.txt", "c.txt"}) write_file(d / n, "old");
      std::vector<std::string> args = {"-q", "--backup", "*.txt", "old", "new"};
      if (terminal) args.erase(args.begin());
      const test::RunResult r = run_kelvrep(args, {.cwd = d.path(),
                                                   .err_terminal_width = terminal ? 80 : 0,
                                                   .env = test::hook_env(c.hook, "kill -TERM $PPID"),
                                                   .workers = workers});
      EXPECT_EQ(r.status, 128 + SIGTERM) << what << r.err;
      EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{}) << what;
      EXPECT_EQ(read_file(d / "a.txt~"), "old") << what;
      EXPECT_EQ(read_file(d / "b.txt"), c.replaced ? "new" : "old") << what;
      EXPECT_EQ(test::exists(d / "b.txt~"), c.replaced) << what;
      if (c.replaced && test::exists(d / "b.txt~")) {
        EXPECT_EQ(read_file(d / "b.txt~"), "old") << what;
      }
      EXPECT_EQ(read_file(d / "c.txt"), "old") << what;
    }
  }
}

}  // namespace
