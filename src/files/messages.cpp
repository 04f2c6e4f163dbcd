/*
 * Builds the text of each message from a constant table and sends it to the error stream and,
 * where there is one, to the JSON report. tell is the way in: message_text picks the row by the
 * message's number, fill_places puts the subjects into its format, and the row's Attach value says
 * how the reason is joined on. Names are shown through the Report, so the same message can be made
 * twice, once as the error stream needs it and once plain for JSON.
 */
#include "files/messages.h"

#include <cstdio>
#include <cstring>

#include "files/json_report.h"
#include "platform/shown_name.h"

namespace kelvrep {

namespace {

// Each message's text, its last line's end left out. The manual's
// DIAGNOSTICS section tells of every one (tests/files/messages_test.cpp).
constexpr MsgRow TABLE[] = {
    {Msg::could_not_open, Attach::paren, "Could not open {name}!"},
    {Msg::locked, Attach::none, "Could not open {name}! (locked by another run of kelvrep or another program)"},
    {Msg::could_not_create, Attach::paren, "Could not create new file {name}!"},
    {Msg::create_append_only, Attach::none, "Could not create new file {name}! (the directory is append-only)"},
    {Msg::give_permissions, Attach::colon, "Could not give the new file the permissions of {name}"},
    {Msg::give_owner, Attach::in_text,
     "Could not give the new file the owner of {name}: {reason}; {name} is unchanged"},
    {Msg::give_group, Attach::colon, "Could not give the new file the group of {name}"},
    {Msg::give_attribute, Attach::colon, "Could not give the new file the extended attribute {attr} of {name}"},
    {Msg::read_input, Attach::colon, "Error reading input file {name}"},
    {Msg::write_output, Attach::colon, "Error writing output file {name}"},
    {Msg::no_buffers, Attach::colon, "Could not allocate the chunk buffers"},
    {Msg::delete_original, Attach::paren_or_fixed, "Could not delete original {name}!", "the file is read-only"},
    {Msg::has_writer, Attach::none, "Did not replace {name}: another program has it open for writing"},
    {Msg::temp_replaced, Attach::none,
     "Did not replace {name}: its temporary file {temp} was replaced by another program; {name} is unchanged"},
    {Msg::changed_meanwhile, Attach::none,
     "Did not replace {name}: another program changed it while it was being rewritten; it is left as that program "
     "made it"},
    {Msg::rename_failed, Attach::in_text,
     "\nERROR! COULD NOT RENAME {temp} to {name}!!! ({reason})\n{name} is unchanged; the new content is discarded.\n"},
    {Msg::delete_temp, Attach::colon, "Could not delete temporary file {temp}"},
    {Msg::backup_refused, Attach::in_text, "Could not make backup {backup} of {name}: {reason}; {name} is unchanged"},
    {Msg::backup_is_directory, Attach::none,
     "Could not make backup {backup} of {name}: it is a directory; {name} is unchanged"},
    {Msg::backup_not_named, Attach::in_text,
     "Could not make backup {backup} of {name}: {reason}; {name} has its new content, and its old content is in "
     "{temp}"},
    {Msg::backup_is_selected, Attach::none,
     "Could not make backup {backup} of {name}: {backup} is one of the files this run changes; {name} is unchanged"},
    {Msg::own_backup, Attach::none, "Did not change {name}: it is the backup this run made of {other}"},
    {Msg::diff_cut_short, Attach::none, "Diff of {name} cut short: the file changed while it was read"},
    {Msg::flush_dir, Attach::colon, "Could not flush directory {name}"},
    {Msg::enter_dir, Attach::colon, "Could not enter directory {name}"},
    {Msg::search_dir, Attach::colon, "Could not search directory {name}"},
    {Msg::directory_loop, Attach::none, "Not entering directory {name}: it is {other} again (a directory loop)"},
    {Msg::return_dir, Attach::colon, "Could not return to directory {name}"},
    {Msg::dir_moved, Attach::none, "Could not return to directory {name}: {other} was moved out of it during the walk"},
    {Msg::not_followed, Attach::none, "Not followed: {name}: the link {other} belongs to another user"},
    {Msg::not_regular, Attach::none, "Not a regular file: {name}"},
    {Msg::open_current, Attach::colon, "Could not open the current directory"},
    {Msg::name_current, Attach::colon, "Could not name the current directory"},
    {Msg::list_open, Attach::colon, "kelvrep: could not open the list {name}"},
    {Msg::list_read, Attach::colon, "kelvrep: could not read the list {name}"},
    {Msg::list_name_empty, Attach::none,
     "kelvrep: name {n} in the list is empty (is it NUL-separated? use find -print0)"},
    {Msg::list_name_too_long, Attach::none,
     "kelvrep: name {n} in the list is {size} bytes; at most {limit} (is it NUL-separated? use find -print0)"},
    {Msg::pairs_open, Attach::colon, "kelvrep: could not open the pairs file {name}"},
    {Msg::pairs_read, Attach::colon, "kelvrep: could not read the pairs file {name}"},
    {Msg::pairs_empty, Attach::none, "kelvrep: the pairs file {name} has no pairs"},
    {Msg::pairs_memory, Attach::none, "kelvrep: there is not enough memory for the table of pairs"},
    {Msg::read_stdin, Attach::colon, "Error reading standard input"},
    {Msg::write_stdout, Attach::colon, "Error writing standard output"},
    // The drive is named by its letter: the colon is the text's.
    {Msg::no_drive_letters, Attach::none, "Could not change to drive {name}: (this system has no drive letters)"},
    {Msg::change_drive, Attach::paren, "Could not change to drive {name}:"},
    {Msg::directory_without_pattern, Attach::none,
     "kelvrep: {name} is a directory; to change the files in it, give a pattern such as '{other}'"},
    {Msg::no_file_matches, Attach::none, "kelvrep: no file matches '{other}' in {name}"},
};

// Runs at compile time, for the assertion below. message_text uses a Msg as an index into the
// table, so row i must be the row of message i.
constexpr bool in_order() {
  for (std::size_t i = 0; i < std::size(TABLE); ++i) {
    if (static_cast<std::size_t>(TABLE[i].id) != i) return false;
  }
  return true;
}
// Two rows swapped, or one left out between others, stop the build here instead of giving a
// message the wrong text.
static_assert(in_order(), "the table has a row for each message, in the order of Msg");

// A subject left unset has the way none and gives an empty string, so a caller must set each
// subject that the row's format names.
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
  // These keys are the whole vocabulary of the table's formats; a new place needs a line here and
  // a member in Subjects.
  if (key == "name") return shown(report, s.name);
  if (key == "temp") return shown(report, s.temp);
  if (key == "backup") return shown(report, s.backup);
  if (key == "other") return shown(report, s.other);
  if (key == "attr") return std::string(s.attr);
  if (key == "n") return with_commas(s.n);
  if (key == "size") return with_commas(s.size);
  if (key == "limit") return with_commas(s.limit);
  if (key == "reason") return describe(reason);
  // An unknown key is put back with its braces, so a misspelt place shows up in the message rather
  // than vanishing.
  return "{" + std::string(key) + "}";
}

}  // namespace

// The span refers to a constant array that lasts as long as the program, so it can be kept.
std::span<const MsgRow> message_table() { return TABLE; }

// Goes through the format once and never rescans what place returns, so a file name such as
// "{temp}" is not taken for a place.
std::string fill_places(const char* format, const std::function<std::string(std::string_view key)>& place) {
  std::string text;
  for (const char* p = format; *p != '\0'; ++p) {
    // A brace that is never closed is copied as an ordinary character.
    const char* end = *p == '{' ? std::strchr(p, '}') : nullptr;
    if (end == nullptr) {
      text += *p;
      continue;
    }
    // The key is what stands between the braces: for "{name}", end is p + 5 and the length 5 - 1 =
    // 4.
    text += place(std::string_view(p + 1, static_cast<std::size_t>(end - p - 1)));
    // Leaves p on the closing brace, which the loop's own step then passes.
    p = end;
  }
  return text;
}

std::string message_text(const Report& report, Msg id, const Subjects& subjects, SysError reason) {
  // The index is not checked at run time: id must be one of the enumeration's values.
  const MsgRow& row = TABLE[static_cast<std::size_t>(id)];
  std::string text =
      fill_places(row.format, [&](std::string_view key) { return filled(report, key, subjects, reason); });
  // For a file a.txt, could_not_open (paren) gives "Could not open a.txt! (reason)", and
  // read_input (colon) gives "Error reading input file a.txt: reason".
  switch (row.reason) {
    case Attach::colon: text += ": " + describe(reason); break;
    case Attach::paren: text += " (" + describe(reason) + ")"; break;
    // This is the one case that asks whether there is a reason at all. A row that uses it must
    // have its fixed text, since a string cannot be made from a null pointer.
    case Attach::paren_or_fixed: text += " (" + (reason ? describe(reason) : std::string(row.fixed)) + ")"; break;
    case Attach::none:
    case Attach::in_text: break;
  }
  // Added to every row, so a format that ends in a line end of its own, as that of rename_failed
  // does, leaves an empty line after the message.
  text += '\n';
  return text;
}

void tell(const Report& report, Msg id, const Subjects& subjects, SysError reason) {
  const std::string text = message_text(report, id, subjects, reason);
  if (report.json != nullptr) {
    // The JSON has the names as they are, never escaped for a terminal.
    Report plain = report;
    // Changed in a copy: the caller's report keeps its setting, and told is still given the
    // caller's report.
    plain.err_terminal = false;
    // The message is made a second time only when the error stream is a terminal; otherwise the
    // text made above is already plain and serves both.
    report.json->told(report, id, shown(plain, subjects.name),
                      report.err_terminal ? message_text(plain, id, subjects, reason) : text);
  }
  const ReportStream err = report.error_out();
  std::fputs(text.c_str(), err);
  // Flushed at each message, so that it is out at once even where the stream is buffered.
  std::fflush(err);
}

}  // namespace kelvrep
