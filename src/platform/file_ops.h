#pragma once

#include <cstdint>
#include <string>

#include "platform/byte_stream.h"
#include "platform/file_info.h"
#include "platform/sys_error.h"

namespace kelvrep {

// Opens a file for reading without following a symbolic link and checks
// that it is a regular file; fills info.
SysError open_input(const std::string& name, FileHandle& file, FileInfo& info);

// The same for name in the directory open as dir, which another thread may
// do while the current directory is elsewhere.
SysError open_input_in(const FileHandle& dir, const std::string& name, FileHandle& file, FileInfo& info);

// The current directory, held open so that names can be looked up in it
// from anywhere.
SysError open_current_dir(FileHandle& dir);

// Creates a file without a name in the directory open as dir, mode 0600,
// to be given one by name_file. Nothing is left of it if the process ends
// first. Fails where the file system cannot make such files.
SysError create_unnamed(const FileHandle& dir, FileHandle& file);

// Gives the unnamed file its name in the current directory, never through
// an existing name: name_taken() when the name exists.
SysError name_file(const FileHandle& file, const std::string& name);

// Puts the file's data on the disk (not its times): it survives a power
// failure from now on.
SysError flush_data(const FileHandle& file);

// The current directory, open so that its entries can be flushed.
SysError open_dir_to_flush(FileHandle& dir);

// Puts the entries of the directory open as dir on the disk, so that
// renames in it survive a power failure.
SysError flush_dir(const FileHandle& dir);

// How many processors this process may run on, as its affinity says.
unsigned usable_processors();

// How many files the process may have open at once.
unsigned long open_files_allowed();

// Takes the advisory lock that runs of this program hold on every file
// they rewrite and on its temporary file, without waiting: in_use() when
// another process holds it. It lasts while any handle of that open file
// stays open.
SysError lock_file(const FileHandle& file);

// Another handle of the same open file, so that its lock outlives the
// closing of file.
SysError duplicate(const FileHandle& file, FileHandle& copy);

// Creates path exclusively with mode 0600, never through an existing name
// or link. name_taken() when the name exists.
SysError create_exclusive(const std::string& path, FileHandle& file);

// A file may not be replaced when its mode has no write bit at all or the
// process may not write it; the first rule holds for root too. reason is
// the refused access, or none when the mode alone decides.
bool is_read_only(const std::string& name, const FileInfo& info, SysError& reason);

// Gives the new file out what the file in, described by info, lets whom
// do: its permission bits, its owner and group when the process runs as
// root, its access ACL and its other extended attributes. An ACL that out
// inherited from a default ACL of the directory goes when in has none.
// File capabilities and the measurements of the integrity modules stay
// behind: they belong to the old content. On failure attr names the
// extended attribute that could not be carried, or is empty when the
// permissions themselves failed.
SysError copy_access(const FileHandle& in, const FileHandle& out, const FileInfo& info, std::string& attr);

// Whether name still is the file that info describes: the same identity
// and, with contents, the same size, modification and change time. A name
// that went away, or cannot be looked at, is not.
bool still_the_file(const std::string& name, const FileInfo& info, bool contents);

// What the system knows of an open file.
SysError file_info(const FileHandle& file, FileInfo& info);

// Copies the first len bytes of the file in to out's position, without
// moving in's own position: in the kernel where it can, else by reading and
// writing. read_side tells which side failed.
SysError copy_prefix(const FileHandle& in, const FileHandle& out, std::uint64_t len, bool& read_side);

// The same, through out, so that what out leaves as holes stays holes.
SysError copy_prefix(const FileHandle& in, OutStream& out, std::uint64_t len, bool& read_side);

SysError delete_file(const std::string& name);

// Called with the original just before rename_file replaces it. Where a
// file that is open cannot be replaced (Windows), its handle is closed
// here; elsewhere it stays open, and locked, until the rename is done.
SysError prepare_to_replace(FileHandle& original);

// Puts from in to's place in one step; to may exist.
SysError rename_file(const std::string& from, const std::string& to);

// This process's number, as the system shows it.
unsigned process_id();

}  // namespace kelvrep
