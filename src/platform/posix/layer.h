#pragma once

// What the files of the POSIX layer share, and nothing outside it sees.

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/file_info.h"
#include "platform/sys_error.h"

namespace kelvrep::posix {

// A directory held to be entered, identified or looked in by name, never
// read: O_PATH, where there is one, asks for no access to it at all.
#ifdef O_PATH
constexpr int HELD_DIR_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int HELD_DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The error of the call that just failed, from errno; never "no error".
SysError last_error();

// A copy of the descriptor fd, closed on exec and never one of the three
// standard ones, or -1.
int duplicate_descriptor(int fd);

// Opens path in dirfd with flags, where keep says so without touching the
// file's access time: a file without an occurrence keeps every one of its
// time stamps, and reading it writes nothing. Refused that (a root
// without the privilege for it), it is opened as any other.
int open_unseen(int dirfd, const char* path, int flags, bool keep);

// The same, but only if path names a regular file: the system itself
// refuses anything else (a device, a FIFO, a symbolic link) without
// opening it, in the one call that opens, and that refusal is EINVAL.
// -1 with errno ENOSYS where the system cannot refuse so, or where the
// call was not permitted, which may be a filter on system calls.
int open_regular_unseen(int dirfd, const char* path, int flags, bool keep);

#ifdef O_PATH
// Opens the file open as fd again, with flags, through its entry under
// /proc: this thread's own, where there is one, since the process's
// makes every thread that opens at once wait on the same lock. -1 with
// errno ENOENT where there is no /proc.
int reopen_by_proc(int fd, int flags, bool keep);
#endif

// What stat says of a file, as the program keeps it.
FileId id_of(const struct stat& st);
FileInfo info_of(const struct stat& st);

}  // namespace kelvrep::posix
