#pragma once

#include <string>
#include <vector>

#include "cmdline/arg_table.h"
#include "files/run_config.h"

namespace kelvrep {

// What the command line comes to: a run to make, the usage text asked for
// (-?), or a refusal, either before anything is shown or, for a string
// that is not a good literal, once the banner is out (as ever).
struct [[nodiscard]] Configured {
  enum class Verdict { run, usage_help, refused, refused_strings };
  Verdict verdict = Verdict::refused;
  RunConfig config;
  // refused: what was wrong, as one line for the user.
  std::string fault;
  // run with --pairs: the file that holds the table, "-" for standard
  // input, which the run reads into config.pairs before anything else.
  std::string pairs_from;
  // Lines for the user that refuse nothing, shown after the fault if any.
  std::vector<std::string> hints;
  // Lines for the user should the run find no file, after the line that
  // tells it.
  std::vector<std::string> hints_if_none;
};

// What the environment says of backups, as cp and mv read it: the control
// when --backup has none (VERSION_CONTROL) and the suffix when --suffix is
// not given (SIMPLE_BACKUP_SUFFIX); null where unset.
struct BackupDefaults {
  const char* version_control = nullptr;
  const char* simple_suffix = nullptr;
};

// Reads the command line, decides every option's implications and every
// refusal, and makes the run's configuration. diff_colour_wanted: whether
// --color=auto colours a diff (standard output is a terminal, and neither
// NO_COLOR nor TERM asks for none).
Configured configure(int argc, const char* const* argv, bool diff_colour_wanted, const BackupDefaults& defaults = {});

}  // namespace kelvrep
