#include "cmdline/arg_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvrep {
namespace {

struct RoleCase {
  std::vector<const char*> args;  // without the program name
  int parse;                      // parse_args result (argc when it succeeds)
  Roles roles = Roles::usage_error;
  bool pipe = false, quiet = false, recurse = false;
  int spec = 0, find = 0, repl = 0;
};

class RolesTest : public testing::TestWithParam<RoleCase> {};

TEST_P(RolesTest, SetsFlagsAndSlots) {
  const RoleCase& c = GetParam();
  std::vector<const char*> argv = {"/usr/local/bin/kelvrep"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  CommandLine cl;
  const int argc = static_cast<int>(argv.size());
  const int parsed = parse_args(cl, argc, argv.data());
  ASSERT_EQ(parsed, c.parse);
  if (parsed < 0) return;
  ASSERT_EQ(assign_roles(cl, parsed), c.roles);
  if (c.roles != Roles::ok) return;
  EXPECT_EQ(cl.pipe_mode, c.pipe);
  EXPECT_EQ(cl.quiet_mode, c.quiet);
  EXPECT_EQ(cl.recurse_mode, c.recurse);
  EXPECT_EQ(cl.spec_index, c.spec);
  EXPECT_EQ(cl.find_index, c.find);
  EXPECT_EQ(cl.repl_index, c.repl);
}

const std::string long_arg(1024, 'a');
const std::string longest_arg(1023, 'a');

// One case a line.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, RolesTest,
    testing::Values(
        RoleCase{{"*.txt", "a", "b"}, 4, Roles::ok, false, false, false, 1, 2, 3},
        RoleCase{{"-q", "-s", "*.txt", "a", "b"}, 6, Roles::ok, false, true, true, 3, 4, 5},
        RoleCase{{"/q", "/s", "*.c", "a", "b"}, 6, Roles::ok, false, true, true, 3, 4, 5},
        // Only the second character counts.
        RoleCase{{"-quiet", "-qs", "f", "a", "b"}, 6, Roles::ok, false, true, false, 3, 4, 5},
        RoleCase{{"-p", "a", "b"}, 4, Roles::ok, true, true, false, -1, 2, 3},
        RoleCase{{"-p", "-s", "a", "b"}, 5, Roles::ok, true, true, true, -1, 3, 4},
        // -p takes the file specification's slot whenever it comes.
        RoleCase{{"f", "a", "b", "-p"}, 5, Roles::ok, true, true, false, -1, 2, 3},
        RoleCase{{"a", "-p", "b"}, 4, Roles::usage_error},
        // An absolute path is a file specification, not an option.
        RoleCase{{"/home/ann/*.txt", "a", "b"}, 4, Roles::ok, false, false, false, 1, 2, 3},
        RoleCase{{"/srv", "a", "b", "c"}, 5, Roles::usage_error},
        RoleCase{{}, 1, Roles::usage_error},
        RoleCase{{"f", "a"}, 3, Roles::usage_error},
        RoleCase{{"f", "a", "b", "c"}, 5, Roles::usage_error},
        RoleCase{{"-?", "f", "a", "b", "c"}, 6, Roles::usage_help},
        RoleCase{{"f", "a", "b", "c", "-?"}, 6, Roles::usage_error},
        RoleCase{{"-", "-?"}, 3, Roles::usage_error},
        RoleCase{{"/", "f", "a", "b"}, 5, Roles::usage_error},
        RoleCase{{"-?", "-x"}, PARSE_BAD_OPTION},
        RoleCase{{"-P", "a", "b"}, PARSE_BAD_OPTION},
        RoleCase{{"/x", "a", "b"}, PARSE_BAD_OPTION},
        RoleCase{{"-q", "-q", "-q", "-q", "-q", "-q"}, 7, Roles::usage_error},
        RoleCase{{"-q", "-q", "-q", "-q", "-q", "-q", "-q"}, PARSE_TOO_MANY},
        RoleCase{{"f", long_arg.c_str(), "b"}, PARSE_TOO_LONG},
        RoleCase{{"f", longest_arg.c_str(), "b"}, 4, Roles::ok, false, false, false, 1, 2, 3},
        // "--" ends the options and takes no entry of its own.
        RoleCase{{"-q", "--", "-f*", "-old", "/q"}, 5, Roles::ok, false, true, false, 2, 3, 4},
        RoleCase{{"--", "f", "--", "-?"}, 4, Roles::ok, false, false, false, 1, 2, 3},
        RoleCase{{"-p", "-q", "-s", "--", "-a", "-b"}, 6, Roles::ok, true, true, true, -1, 4, 5},
        RoleCase{{"-p", "-q", "-s", "--", "f", "-a", "-b"}, 7, Roles::usage_error},
        RoleCase{{"-q", "-q", "-s", "-s", "--", "f", "a", "b"}, PARSE_TOO_MANY},
        RoleCase{{"--", "-x", "a", "b", "c"}, 5, Roles::usage_error},
        RoleCase{{"--"}, 1, Roles::usage_error}),
    [](const testing::TestParamInfo<RoleCase>& param) { return "case" + std::to_string(param.index); });
// clang-format on

TEST(ParseArgs, KeepsPositionalTextAndNothingForOptions) {
  const char* argv[] = {"kelvrep", "-q", "dir/*.txt", "", "x'00'"};
  CommandLine cl;
  ASSERT_EQ(parse_args(cl, 5, argv), 5);
  EXPECT_EQ(cl.arg_table[1].kind, 'q');
  EXPECT_TRUE(cl.arg_table[1].text.empty());
  EXPECT_EQ(cl.arg_table[2].kind, ' ');
  EXPECT_EQ(cl.arg_table[2].text, "dir/*.txt");
  EXPECT_EQ(cl.arg_table[3].kind, ' ');
  EXPECT_EQ(cl.arg_table[4].text, "x'00'");
  EXPECT_EQ(cl.arg_table[5].kind, ' ');  // entries past argc stay empty
}

}  // namespace
}  // namespace kelvrep
