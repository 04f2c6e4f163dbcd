#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "files/file_run.h"
#include "platform/sys_error.h"

namespace kelvrep {

// Every message a run writes to standard error, each once, in the table of
// messages.cpp.
enum class Msg {
  could_not_open,
  locked,
  could_not_create,
  create_append_only,
  give_permissions,
  give_owner,
  give_group,
  give_attribute,
  read_input,
  write_output,
  no_buffers,
  delete_original,
  has_writer,
  temp_replaced,
  changed_meanwhile,
  rename_failed,
  delete_temp,
  backup_refused,
  backup_is_directory,
  backup_not_named,
  backup_is_selected,
  own_backup,
  diff_cut_short,
  flush_dir,
  enter_dir,
  search_dir,
  directory_loop,
  return_dir,
  dir_moved,
  not_followed,
  not_regular,
  open_current,
  name_current,
  list_open,
  list_read,
  list_name_empty,
  list_name_too_long,
  pairs_open,
  pairs_read,
  pairs_empty,
  pairs_memory,
  read_stdin,
  write_stdout,
  no_drive_letters,
  change_drive,
  directory_without_pattern,
  no_file_matches,
};

// A name in a message: a file of the directory being done (in a tree, by
// its path from where the run started) or a name as it was given. Either
// is escaped on a terminal.
struct Shown {
  enum Way { none, file, given } way = none;
  std::string_view name;
};
inline Shown as_file(std::string_view name) { return {Shown::file, name}; }
inline Shown as_given(std::string_view name) { return {Shown::given, name}; }

// What a message names, each in its place in the text: {name} and the
// others below.
struct Subjects {
  Shown name = {};             // the file, directory or list it is about
  Shown temp = {};             // a temporary file of it
  Shown backup = {};           // its backup's name
  Shown other = {};            // another name it tells of: a link, a directory, a pattern
  std::string_view attr = {};  // an extended attribute's name, as it is
  std::uint64_t n = 0;         // a count, with commas, as the next two
  std::uint64_t size = 0;
  std::uint64_t limit = 0;
};

// How the reason of a message goes with its text.
enum class Attach {
  none,            // there is none
  colon,           // "text: reason"
  paren,           // "text (reason)"
  paren_or_fixed,  // "text (reason)", or without one "text (fixed)", the row's own
  in_text,         // where the text has {reason}
};

// A row of the table: the text, with its subjects' places, and its reason.
struct MsgRow {
  Msg id;
  Attach reason;
  const char* format;
  const char* fixed = nullptr;  // paren_or_fixed: the cause told where the system gives none
};

// The whole table, one row a message, in the order of Msg.
std::span<const MsgRow> message_table();

// A row's format with each of its places, {key}, given by place(key).
std::string fill_places(const char* format, const std::function<std::string(std::string_view key)>& place);

// The message's text, whole, its last line ended.
std::string message_text(const Report& report, Msg id, const Subjects& subjects = {}, SysError reason = {});

// Writes the message where the report's messages go (Report::error_out).
void tell(const Report& report, Msg id, const Subjects& subjects = {}, SysError reason = {});

}  // namespace kelvrep
