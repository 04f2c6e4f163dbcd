#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "platform/byte_stream.h"

namespace kelvrep {

// Opens a file for reading without following a symbolic link and checks
// that it is a regular file. Fills st; returns 0 or errno.
int open_input(const std::string& name, UniqueFd& fd, struct stat& st);

// What lock_file gives when another process holds the lock.
constexpr int FILE_IN_USE = -2;

// Takes the advisory lock that runs of this program hold on every file
// they rewrite and on its temporary file, without waiting: 0, FILE_IN_USE,
// or errno. It lasts while any descriptor of that open file stays open.
int lock_file(int fd);

// Another descriptor of the same open file, so that its lock outlives the
// closing of fd. 0 or errno.
int duplicate(int fd, UniqueFd& copy);

// Creates path exclusively with mode 0600, never through an existing name
// or link. EEXIST means the name is taken. Returns 0 or errno.
int create_exclusive(const std::string& path, UniqueFd& fd);

// A file may not be replaced when its mode has no write bit at all or the
// process may not write it; the first rule holds for root too. reason is
// the errno of the refused access, or 0 when the mode alone decides.
bool is_read_only(const std::string& name, const struct stat& st, int& reason);

// Gives the new file out_fd what the file in_fd, described by st, lets
// whom do: its permission bits, its owner and group when the process runs
// as root, its access ACL and its other extended attributes. An ACL that
// out_fd inherited from a default ACL of the directory goes when in_fd has
// none. File capabilities and the measurements of the integrity modules
// stay behind: they belong to the old content. Returns 0 or errno; attr
// then names the extended attribute that could not be carried, or is
// empty when the permissions themselves failed.
int copy_access(int in_fd, int out_fd, const struct stat& st, std::string& attr);

// Whether name still is the file that st describes: the same device and
// inode and, with contents, the same size, modification and change time.
// A name that went away, or cannot be looked at, is not.
bool still_the_file(const std::string& name, const struct stat& st, bool contents);

// fstat. 0 or errno.
int stat_open_file(int fd, struct stat& st);

// A file with fewer blocks on disk than its size needs has holes.
bool has_holes(const struct stat& st);

// Copies the first len bytes of the file in_fd to out_fd's position,
// without moving in_fd's own position: in the kernel where it can, else by
// reading and writing. Returns 0 or errno; read_side tells which side
// failed.
int copy_prefix(int in_fd, int out_fd, std::uint64_t len, bool& read_side);

// The same, through out, so that what out leaves as holes stays holes.
int copy_prefix(int in_fd, OutStream& out, std::uint64_t len, bool& read_side);

// 0 or errno.
int delete_file(const std::string& name);
// Puts from in to's place in one step; to may exist. 0 or errno.
int rename_file(const std::string& from, const std::string& to);

}  // namespace kelvrep
