#include "platform/byte_stream.h"

#include <algorithm>

#include "platform/win32/layer.h"

namespace kelvrep {

using win32::handle;

SysError FileHandle::close() {
  if (h_ == NO_HANDLE) return {};
  const NativeHandle h = std::exchange(h_, NO_HANDLE);
  win32::forget_handle(h);
  std::wstring unnamed;
  if (win32::take_private_temp(h, unnamed)) {
    // A file that never got its name goes with its handle.
    FILE_DISPOSITION_INFO gone{TRUE};
    if (!SetFileInformationByHandle(handle(h), FileDispositionInfo, &gone, sizeof gone)) {
      CloseHandle(handle(h));
      DeleteFileW(unnamed.c_str());
      return {};
    }
  }
  return CloseHandle(handle(h)) ? SysError() : win32::last_error();
}

bool InStream::more_ready() const {
  DWORD avail = 0;
  // Only a pipe can say; elsewhere a read that waits is what it always was.
  if (GetFileType(handle(h_)) != FILE_TYPE_PIPE) return true;
  if (!PeekNamedPipe(handle(h_), nullptr, 0, nullptr, &avail, nullptr)) return true;
  return avail > 0;
}

std::size_t InStream::read_some(char* p, std::size_t n) {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  DWORD r = 0;
  if (ReadFile(handle(h_), p, want, &r, nullptr)) {
    if (r == 0) eof_ = true;
    return r;
  }
  const DWORD e = GetLastError();
  // The writer of a pipe closed its end: the end of the input.
  if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) {
    eof_ = true;
  } else {
    error_ = SysError(static_cast<int>(e));
  }
  return 0;
}

// Files are opened for a sequential scan already.
void InStream::advise_sequential() {}

void OutStream::write(const void* buf, std::size_t n) {
  write_all(static_cast<const char*>(buf), n);
  pos_ += n;
}

// Never asked for: the pass's bytes are written, and a prefix is copied by
// copy_prefix, which reads without moving the input's position.
void OutStream::copy_same(NativeHandle, std::uint64_t) {
  if (!error_) error_ = SysError(ERROR_NOT_SUPPORTED);
}

bool OutStream::copies() const {
  (void)copy_from_;
  (void)copy_;
  (void)no_copy_;
  return false;
}

void OutStream::copy_pending() {}

// The system writes back on its own; a file with holes is written whole.
void OutStream::start_writeback() {}

void OutStream::finish() {}

void OutStream::write_all(const char* p, std::size_t n) {
  (void)block_;  // holes and early write-back are POSIX's alone
  (void)hole_;
  (void)synced_to_;
  while (n > 0 && !error_) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD w = 0;
    if (!WriteFile(handle(h_), p, want, &w, nullptr) || w == 0) {
      error_ = win32::last_error();
      return;
    }
    p += w;
    n -= w;
  }
}

}  // namespace kelvrep
