#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/byte_stream.h"
#include "platform/file_info.h"
#include "platform/sys_error.h"

namespace kelvrep {

// Every name below that is looked up in a directory open as dir is looked
// up by that handle, never through the current directory, so that any
// thread may do it wherever the others are. On POSIX dir may be any
// directory's descriptor; on Windows, which has no such calls, it must be
// a handle this layer opened, whose full name it keeps, and the name is
// made full from that.

// Opens name in the directory open as dir for reading, without following a
// symbolic link (on Windows any reparse point), and checks that it is a
// regular file; fills info. On Windows others may read the file while it
// is open, but not write, rename or remove it.
SysError open_input(const FileHandle& dir, const std::string& name, FileHandle& file, FileInfo& info);

// Whether name in the directory open as dir is a regular file itself, not
// a symbolic link (on Windows any reparse point), directory or device.
// Fails when it cannot be looked at.
SysError is_regular_entry(const FileHandle& dir, const std::string& name, bool& regular);

// Opens name, following links, only to read it from the start: a list
// the user gave.
SysError open_to_read(const std::string& name, FileHandle& file);

// The most bytes a path may have (POSIX: PATH_MAX less its NUL).
std::size_t longest_path();

// The current directory, held open so that names can be looked up in it
// from anywhere.
SysError open_current_dir(FileHandle& dir);

// Creates a file for name_file to name later, in the directory open as
// dir, that no search lists meanwhile.
// POSIX: a file without a name (O_TMPFILE), mode 0600; nothing is left of
// it if the process ends first. Fails where the system or the file system
// cannot make such files.
// Windows has no file without a name: this one is "~kelvrep-PID-N.tmp"
// (N counting up past names taken), made new in dir, which must be a
// handle the layer opened, with the hidden and temporary attributes and
// shared for deletion only. Closed before it is named, it is removed, and so it is on Ctrl-C
// or when the console closes; a process killed otherwise leaves it behind.
SysError create_unnamed(const FileHandle& dir, FileHandle& file);

// Gives the file made by create_unnamed its name in the directory open as
// dir, never through an existing name: name_taken() when the name exists,
// and the file stays as it was. POSIX links the file in; Windows renames
// it by its handle and from then on leaves it when it is closed. The
// hidden and temporary attributes go only when copy_access sets the
// file's attributes.
SysError name_file(const FileHandle& file, const FileHandle& dir, const std::string& name);

// Gives the file open as file, whose name is name in the directory open as
// dir, the second name link there, never through an existing name: name_taken() when link exists, and
// no_links() where the file system makes no hard links (FAT and the
// like) or no more of this file. POSIX links the open file itself, by
// its descriptor, whatever name holds by now. Windows cannot link by
// handle: it links name, which nobody can rename or remove while the
// input is open (it shares only reading).
SysError link_file(const FileHandle& file, const FileHandle& dir, const std::string& name, const std::string& link);

// Looks at name in the directory open as dir itself, never through a
// link: whether it is a directory. err says why it could not be looked
// at; none when nothing is there.
bool is_directory_entry(const FileHandle& dir, const std::string& name, SysError& err);

// Whether the directory open as dir takes new names but lets none go
// (Linux's append-only attribute, chattr +a): a temporary name given in
// it could never be removed. False where the system has no such thing.
bool dir_is_append_only(const FileHandle& dir);

// Whether the file system that file is on copies a file's blocks within
// it by sharing them (xfs with reflink, btrfs, bcachefs), so that copying
// unchanged blocks from the original costs next to nothing. Elsewhere the
// system copies the bytes, which is slower than writing the ones a pass
// has at hand. False on Windows.
bool shares_blocks(const FileHandle& file);

// Puts the file's data on the disk (on POSIX not its times; Windows has
// no such choice): it survives a power failure from now on.
SysError flush_data(const FileHandle& file);

// Starts writing the file's data out without waiting for it, so that a
// flush_data asked later finds it on its way and many flushes share one
// commit of the journal. Linux: sync_file_range; elsewhere nothing.
void start_write_back(const FileHandle& file);

// The directory open as dir, opened again so that its entries can be
// flushed.
SysError open_dir_to_flush(const FileHandle& dir, FileHandle& flushed);

// Puts the entries of the directory open as dir on the disk, so that
// renames in it survive a power failure. Where the file system cannot
// flush a directory it succeeds. On Windows it does nothing: rename_file
// writes its rename through.
SysError flush_dir(const FileHandle& dir);

// How many processors this process may run on, as its affinity says.
unsigned usable_processors();

// How many files the process may have open at once: on Windows, where
// only memory limits handles, a large number.
unsigned long open_files_allowed();

// Makes room in the process's table of descriptors for count of them (or
// as many as it may have, if fewer), before any thread shares the table.
// Grown later, with threads running, it waits for every processor to pass
// a quiescent point, and every open in the process waits meanwhile: tens
// of milliseconds on a virtual machine. On Windows it does nothing.
void reserve_descriptors(unsigned long count);

// Has large blocks of memory go back to the system as soon as they are
// freed, rather than stay in the heap for later ones: the listings of a
// large directory grow by doubling, on several threads, and the heap kept
// every size they passed through. Before any thread starts. On Windows,
// and with another C library, it does nothing.
void return_large_blocks();

// Takes the lock that runs of this program hold on every file they
// rewrite and on its temporary file, without waiting: in_use() when
// another process holds it. It lasts while any handle of that open file
// stays open, and keeps out only other runs.
// POSIX: an exclusive flock, advisory, as every lock there is.
// Windows: an exclusive lock of one byte far past any end of file, so that
// no program's reads or writes of the data are refused.
SysError lock_file(const FileHandle& file);

// For a file to be rewritten: the lock of lock_file, and besides it the
// lock that programs which lock with fcntl or lockf look for (on POSIX an
// open file description lock for reading, which meets any write lock of
// theirs): in_use() when either is held, or when such a program holds a
// read lock of any part of the file, as a shared flock makes it. On Windows the file is open with
// no one else allowed to write it, and lock_file's lock is all.
SysError lock_input(const FileHandle& file);

// A promise from the system that nobody has the file open for writing,
// kept until someone opens it so (Linux's read lease; the file open only
// for reading, as inputs are). held: promised; writer: somebody has it
// open for writing now; none: no promise can be had here (not the file's
// owner and not root, a network or FUSE file system, Windows, where no
// one else may write an input while it is open anyway).
enum class [[nodiscard]] Lease{held, writer, none};
Lease take_lease(const FileHandle& file);

// Whether a lease held on file is still whole: nobody has opened the file
// for writing, or cut it short, since. A broken lease is let go of the
// moment the system tells of it, so that the other program goes on.
bool lease_kept(const FileHandle& file);

// Another handle of the same open file, so that its lock outlives the
// closing of file.
SysError duplicate(const FileHandle& file, FileHandle& copy);

// Creates name in the directory open as dir exclusively, never through an
// existing name or link: name_taken() when the name exists. POSIX gives
// it mode 0600; Windows plain attributes, and shares it for deletion only.
SysError create_exclusive(const FileHandle& dir, const std::string& name, FileHandle& file);

// Whether the file name, described by info, may not be replaced.
// POSIX: when its mode has no write bit at all, which holds for root too,
// or when the process may not write it; reason is then the refused access,
// or none when the mode alone decides.
// Windows: when it has the read-only attribute, as it has now or, where
// that cannot be looked at, as info says; reason is always none.
// name is in the directory open as dir.
bool is_read_only(const FileHandle& dir, const std::string& name, const FileInfo& info, SysError& reason);

// Gives the new file out what the file in, described by info, lets whom
// do, and what else belongs to the file rather than to its content.
// POSIX: its permission bits, its owner and group when the process runs
// as root, its access ACL and its other extended attributes. Run by
// anyone else, the new file is its maker's: a file of another owner fails
// (owner), and so does one whose group the maker cannot give it where its
// group bits differ from everyone's (group). An ACL that
// out inherited from a default ACL of the directory goes when in has none.
// File capabilities and the measurements of the integrity modules stay
// behind: they belong to the old content.
// Windows: its discretionary ACL, protected or inheriting as in's is, with
// its owner and group where the process may set them; its alternate data
// streams; and its hidden, system, not-indexed and offline attributes, with
// the archive attribute set and never the read-only one.
// On failure attr names the extended attribute (on Windows the stream)
// that could not be carried, or is empty when the permissions or the
// attributes themselves failed.
struct AccessFailure {
  enum Part { permissions, owner, group, attribute } part = permissions;
  std::string attr;  // attribute: the one that could not be carried
};
SysError copy_access(const FileHandle& in, const FileHandle& out, const FileInfo& info, AccessFailure& failed);

// Whether name, in the directory open as dir, still is the file that info
// describes: the same identity and, with contents, the same size,
// modification and change time. A name that went away, or cannot be
// looked at, is not.
bool still_the_file(const FileHandle& dir, const std::string& name, const FileInfo& info, bool contents);

// What the system knows of an open file.
SysError file_info(const FileHandle& file, FileInfo& info);

// Copies the first len bytes of the file in to out's position, without
// moving in's own position: in the kernel where it can (Linux), else by
// reading and writing. read_side tells which side failed.
SysError copy_prefix(const FileHandle& in, const FileHandle& out, std::uint64_t len, bool& read_side);

// The same, through out, so that what out leaves as holes stays holes.
SysError copy_prefix(const FileHandle& in, OutStream& out, std::uint64_t len, bool& read_side);

// Removes name from the directory open as dir.
SysError delete_file(const FileHandle& dir, const std::string& name);

// Called with the original just before rename_file replaces it. Where a
// file that is open cannot be replaced (Windows), its handle is closed
// here; elsewhere it stays open, and locked, until the rename is done.
SysError prepare_to_replace(FileHandle& original);

// Puts from in to's place in one step, both in the directory open as dir;
// to may exist. On Windows the rename is written through to the disk, and
// tried again for up to a second when another program (a virus scanner,
// an indexer) holds either file.
SysError rename_file(const FileHandle& dir, const std::string& from, const std::string& to);

// This process's number, as the system shows it.
unsigned process_id();

// Whether name, relative or absolute, is a directory (through a symbolic
// link too). False when it cannot be looked at.
bool is_directory(const std::string& name);

}  // namespace kelvrep
