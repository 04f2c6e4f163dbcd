#include "files/messages.h"

#include <cstdio>
#include <cstring>

#include "platform/shown_name.h"

namespace kelvrep {

namespace {

// Each message's text, its last line's end left out. The manual's
// DIAGNOSTICS section tells of every one (tests/files/messages_test.cpp).
constexpr MsgRow TABLE[] = {
    {Msg::could_not_open, "Could not open {name}!", Attach::paren},
    {Msg::locked, "Could not open {name}! (locked by another run of kelvrep or another program)", Attach::none},
    {Msg::could_not_create, "Could not create new file {name}!", Attach::paren},
    {Msg::create_append_only, "Could not create new file {name}! (the directory is append-only)", Attach::none},
    {Msg::give_permissions, "Could not give the new file the permissions of {name}", Attach::colon},
    {Msg::give_owner, "Could not give the new file the owner of {name}: {reason}; {name} is unchanged",
     Attach::in_text},
    {Msg::give_group, "Could not give the new file the group of {name}", Attach::colon},
    {Msg::give_attribute, "Could not give the new file the extended attribute {attr} of {name}", Attach::colon},
    {Msg::read_input, "Error reading input file {name}", Attach::colon},
    {Msg::write_output, "Error writing output file {name}", Attach::colon},
    {Msg::no_buffers, "Could not allocate the chunk buffers", Attach::colon},
    {Msg::delete_original, "Could not delete original {name}!", Attach::paren_if_given},
    {Msg::has_writer, "Did not replace {name}: another program has it open for writing", Attach::none},
    {Msg::temp_replaced,
     "Did not replace {name}: its temporary file {temp} was replaced by another program; {name} is unchanged",
     Attach::none},
    {Msg::changed_meanwhile,
     "Did not replace {name}: another program changed it while it was being rewritten; it is left as that program "
     "made it",
     Attach::none},
    {Msg::rename_failed,
     "\nERROR! COULD NOT RENAME {temp} to {name}!!! ({reason})\n{name} is unchanged; the new content is discarded.\n",
     Attach::in_text},
    {Msg::delete_temp, "Could not delete temporary file {temp}", Attach::colon},
    {Msg::backup_refused, "Could not make backup {backup} of {name}: {reason}; {name} is unchanged", Attach::in_text},
    {Msg::backup_is_directory, "Could not make backup {backup} of {name}: it is a directory; {name} is unchanged",
     Attach::none},
    {Msg::backup_not_named,
     "Could not make backup {backup} of {name}: {reason}; {name} has its new content, and its old content is in "
     "{temp}",
     Attach::in_text},
    {Msg::diff_cut_short, "Diff of {name} cut short: the file changed while it was read", Attach::none},
    {Msg::flush_dir, "Could not flush directory {name}", Attach::colon},
    {Msg::enter_dir, "Could not enter directory {name}", Attach::colon},
    {Msg::search_dir, "Could not search directory {name}", Attach::colon},
    {Msg::directory_loop, "Not entering directory {name}: it is {other} again (a directory loop)", Attach::none},
    {Msg::return_dir, "Could not return to directory {name}", Attach::colon},
    {Msg::dir_moved, "Could not return to directory {name}: {other} was moved out of it during the walk", Attach::none},
    {Msg::not_followed, "Not followed: {name}: the link {other} belongs to another user", Attach::none},
    {Msg::not_regular, "Not a regular file: {name}", Attach::none},
    {Msg::open_current, "Could not open the current directory", Attach::colon},
    {Msg::name_current, "Could not name the current directory", Attach::colon},
    {Msg::list_open, "kelvrep: could not open the list {name}", Attach::colon},
    {Msg::list_read, "kelvrep: could not read the list {name}", Attach::colon},
    {Msg::list_name_empty, "kelvrep: name {n} in the list is empty (is it NUL-separated? use find -print0)",
     Attach::none},
    {Msg::list_name_too_long,
     "kelvrep: name {n} in the list is {size} bytes; at most {limit} (is it NUL-separated? use find -print0)",
     Attach::none},
    {Msg::read_stdin, "Error reading standard input", Attach::colon},
    {Msg::write_stdout, "Error writing standard output", Attach::colon},
    // The drive is named by its letter: the colon is the text's.
    {Msg::no_drive_letters, "Could not change to drive {name}: (this system has no drive letters)", Attach::none},
    {Msg::change_drive, "Could not change to drive {name}:", Attach::paren},
    {Msg::directory_without_pattern,
     "kelvrep: {name} is a directory; to change the files in it, give a pattern such as '{other}'", Attach::none},
};

constexpr bool in_order() {
  for (std::size_t i = 0; i < std::size(TABLE); ++i) {
    if (static_cast<std::size_t>(TABLE[i].id) != i) return false;
  }
  return true;
}
static_assert(in_order(), "the table has a row for each message, in the order of Msg");

std::string shown(const Report& report, const Shown& s) {
  switch (s.way) {
    case Shown::file: return report.file_name(s.name);
    case Shown::given: return report.err_name(s.name);
    case Shown::none: break;
  }
  return std::string();
}

// The text of the place named key.
std::string filled(const Report& report, std::string_view key, const Subjects& s, SysError reason) {
  if (key == "name") return shown(report, s.name);
  if (key == "temp") return shown(report, s.temp);
  if (key == "backup") return shown(report, s.backup);
  if (key == "other") return shown(report, s.other);
  if (key == "attr") return std::string(s.attr);
  if (key == "n") return with_commas(s.n);
  if (key == "size") return with_commas(s.size);
  if (key == "limit") return with_commas(s.limit);
  if (key == "reason") return describe(reason);
  return "{" + std::string(key) + "}";
}

}  // namespace

std::span<const MsgRow> message_table() { return TABLE; }

std::string message_text(const Report& report, Msg id, const Subjects& subjects, SysError reason) {
  const MsgRow& row = TABLE[static_cast<std::size_t>(id)];
  std::string text;
  for (const char* p = row.format; *p != '\0'; ++p) {
    const char* end = *p == '{' ? std::strchr(p, '}') : nullptr;
    if (end == nullptr) {
      text += *p;
      continue;
    }
    text += filled(report, std::string_view(p + 1, static_cast<std::size_t>(end - p - 1)), subjects, reason);
    p = end;
  }
  switch (row.reason) {
    case Attach::colon: text += ": " + describe(reason); break;
    case Attach::paren: text += " (" + describe(reason) + ")"; break;
    case Attach::paren_if_given:
      if (reason) text += " (" + describe(reason) + ")";
      break;
    case Attach::none:
    case Attach::in_text: break;
  }
  text += '\n';
  return text;
}

void tell(const Report& report, Msg id, const Subjects& subjects, SysError reason) {
  const std::string text = message_text(report, id, subjects, reason);
  const ReportStream err = report.error_out();
  std::fputs(text.c_str(), err);
  std::fflush(err);
}

}  // namespace kelvrep
