#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "platform/byte_stream.h"

namespace kelvrep {

// Opens a file for reading without following a symbolic link and checks
// that it is a regular file. Fills st; returns 0 or errno.
int open_input(const std::string& name, UniqueFd& fd, struct stat& st);

// Creates path exclusively with mode 0600, never through an existing name
// or link. EEXIST means the name is taken. Returns 0 or errno.
int create_exclusive(const std::string& path, UniqueFd& fd);

// A file may not be replaced when its mode has no write bit at all or the
// process may not write it. The first rule holds for root too.
bool is_read_only(const std::string& name, const struct stat& st);

// Gives fd the permission bits of st, and its owner and group when the
// process runs as root. Returns 0 or errno.
int copy_permissions(int fd, const struct stat& st);

// Copies the first len bytes of the file in_fd to out_fd's position,
// without moving in_fd's own position: in the kernel where it can, else by
// reading and writing. Returns 0 or errno; read_side tells which side
// failed.
int copy_prefix(int in_fd, int out_fd, std::uint64_t len, bool& read_side);

// 0 or errno.
int delete_file(const std::string& name);
// Puts from in to's place in one step; to may exist. 0 or errno.
int rename_file(const std::string& from, const std::string& to);

}  // namespace kelvrep
