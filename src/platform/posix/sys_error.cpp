#include "platform/sys_error.h"

#include <cerrno>
#include <cstring>

namespace kelvrep {

bool SysError::name_taken() const { return code_ == EEXIST; }
bool SysError::in_use() const { return code_ == EWOULDBLOCK || code_ == EAGAIN; }
bool SysError::no_such_name() const { return code_ == ENOENT; }
// EISDIR: a kernel that does not know of files made without a name.
bool SysError::not_supported() const { return code_ == EOPNOTSUPP || code_ == EISDIR; }
// EPERM: FAT and the like refuse every link (and protected_hardlinks a
// stranger's file); EMLINK: the file has as many as it may.
bool SysError::no_links() const {
  return code_ == EPERM || code_ == EOPNOTSUPP || code_ == EMLINK || code_ == ENOSYS || code_ == EXDEV;
}

SysError SysError::out_of_memory() { return SysError(ENOMEM); }
SysError SysError::not_open() { return SysError(EBADF); }
SysError SysError::no_drives() { return SysError(ENODEV); }

std::string describe(SysError err) { return std::strerror(err.code()); }

}  // namespace kelvrep
