#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/replacement.h"

namespace kelvrep {

// What the command line asks of a run, decided once, before anything is
// touched, and read by every part of the run on every thread: nothing
// changes it once the run has begun.
struct RunConfig {
  // Which files: those of one directory that match the file specification,
  // those of the whole tree below it (-s), those a list names
  // (--files0-from), or none: standard input to standard output (-p).
  enum class Mode { files, tree, list, pipe };
  Mode mode = Mode::files;
  // files and tree: the file specification as given, a directory part and
  // a pattern.
  std::string spec;
  // list: the list's file, "-" for standard input.
  std::string files0_from;
  // Wildcards, each matched against a name alone as the pattern is: files
  // taken besides those the pattern matches (--include), files never taken
  // whatever matches them (--exclude), and in a tree the directories below
  // its top that are never entered (--exclude-dir). A list's names are
  // taken only where they match an include, if there is one, and neither
  // an exclude nor, by any directory name of their path, an exclude-dir.
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  std::vector<std::string> exclude_dir;

  // The search string, never empty, and its replacement, decoded where
  // either was a hexadecimal literal; how the search string matches.
  std::string find;
  std::string repl;
  Matching matching;
  // A table of pairs searched for at once, in place of find and repl
  // (which are then empty): --pairs, --swap and --styles. Empty otherwise.
  std::vector<ReplacePair> pairs;
  // The table made ready to search, from pairs and matching: made once,
  // before the run starts, and read by every pass on every thread.
  std::shared_ptr<const PairSet> pair_set;

  // No banner, no report lines and no summary: -q, and whatever puts
  // something else on standard output (-p, --list, --diff).
  bool quiet = false;
  // Nothing is created, written or renamed, and the report is the one the
  // run would give (--dry-run, and --diff).
  bool dry_run = false;
  // A file or directory that fails is told, and the run goes on with the
  // next; the exit status still says that something failed (--keep-going).
  bool keep_going = false;
  // The changed files' paths on standard output, each ended by a line end
  // or, with --null, by a NUL (--list).
  enum class List { none, lines, nul };
  List list = List::none;
  // In place of the report, an object for each file done and each
  // directory that failed, and the totals, on standard output (--json).
  bool json = false;
  // Whether a changed file's old content stays beside it (--backup,
  // --suffix), as cp and mv keep it: under its name and backup_suffix
  // (simple), under its name and ".~N~" with the next free N (numbered), or
  // numbered where the file has numbered backups already and simple
  // otherwise (existing).
  enum class Backups { none, simple, numbered, existing };
  Backups backups = Backups::none;
  std::string backup_suffix;
  bool backing_up() const { return backups != Backups::none; }
  // With dry_run: the diff of each file that would change on standard
  // output, in place of the report (--diff); with diff_colour its lines
  // are in colour as git colours them: the file's header bold, a hunk's
  // header cyan, removed lines red and added green (--color).
  bool diff = false;
  bool diff_colour = false;

  // The strings as each pass takes them: views of find and repl, and the
  // table, valid as long as this configuration.
  Replacement replacement() const {
    return {.find = find, .repl = repl, .matching = matching, .pairs = pair_set.get()};
  }
};

}  // namespace kelvrep
