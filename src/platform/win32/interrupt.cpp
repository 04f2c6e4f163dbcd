#include "platform/interrupt.h"

#include <map>
#include <mutex>

#include "platform/win32/layer.h"

namespace kelvrep {

namespace {

// Held by InterruptsHeld and by the console's handler, which runs on a
// thread of its own: what the handler removes is never half-changed.
std::recursive_mutex& held() {
  static std::recursive_mutex mu;
  return mu;
}

std::wstring& registered() {
  static std::wstring path;
  return path;
}

std::string& erase_bytes() {
  static std::string bytes;
  return bytes;
}

// The report's lines gathered and not written yet, and their stream.
struct PendingOutput {
  std::FILE* stream = nullptr;
  const char* bytes = nullptr;
  std::size_t size = 0;
};

PendingOutput& pending_output() {
  static PendingOutput out;
  return out;
}

// The backup's temporary name, and what it is to become (empty: removed).
std::wstring& backup_registered() {
  static std::wstring path;
  return path;
}

std::wstring& backup_keep_as() {
  static std::wstring path;
  return path;
}

std::mutex& private_mutex() {
  static std::mutex mu;
  return mu;
}

std::map<NativeHandle, std::wstring>& private_temps() {
  static std::map<NativeHandle, std::wstring> m;
  return m;
}

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return FALSE;
  }
  held().lock();
  // Every such file is open with FILE_SHARE_DELETE: it goes when the
  // process ends, a moment from now.
  if (!registered().empty()) DeleteFileW(registered().c_str());
  if (!backup_registered().empty()) {
    if (!backup_keep_as().empty()) {
      MoveFileExW(backup_registered().c_str(), backup_keep_as().c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    } else {
      DeleteFileW(backup_registered().c_str());
    }
  }
  {
    std::lock_guard<std::mutex> lock(private_mutex());
    for (const auto& [h, path] : private_temps()) DeleteFileW(path.c_str());
  }
  // The report's lines up to here, through the stream as they would have
  // gone, its line ends included: the run's own thread is not in a step
  // that writes them.
  if (const PendingOutput& out = pending_output(); out.stream != nullptr && out.size > 0) {
    std::fwrite(out.bytes, 1, out.size, out.stream);
    std::fflush(out.stream);
  }
  if (!erase_bytes().empty()) {
    DWORD done = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), erase_bytes().data(), static_cast<DWORD>(erase_bytes().size()), &done,
              nullptr);
  }
  // Ends here, as Ctrl-C ends a program, without running the clean-up of
  // the other threads' state.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

namespace win32 {

void add_private_temp(NativeHandle h, const std::wstring& system_path) {
  std::lock_guard<std::mutex> lock(private_mutex());
  private_temps()[h] = system_path;
}

bool take_private_temp(NativeHandle h, std::wstring& system_path) {
  std::lock_guard<std::mutex> lock(private_mutex());
  auto it = private_temps().find(h);
  if (it == private_temps().end()) return false;
  system_path = std::move(it->second);
  private_temps().erase(it);
  return true;
}

}  // namespace win32

void install_interrupt_cleanup() { SetConsoleCtrlHandler(on_console_event, TRUE); }

// Windows has no file-size limit that ends a process.
void take_file_size_limit_as_error() {}

void set_interrupt_cleanup(const FileHandle& dir, const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(held());
  registered() = path.empty() ? std::wstring() : win32::system_name_in(dir, path);
}

void set_interrupt_erase(const std::string& bytes) {
  std::lock_guard<std::recursive_mutex> lock(held());
  erase_bytes() = bytes.size() < 256 ? bytes : std::string();
}

void set_interrupt_output(std::FILE* stream, const char* bytes, std::size_t size) {
  std::lock_guard<std::recursive_mutex> lock(held());
  pending_output() = {stream, bytes, size};
}

void set_interrupt_backup(const FileHandle& dir, const std::string& path, const std::string& keep_as) {
  std::lock_guard<std::recursive_mutex> lock(held());
  backup_registered() = path.empty() ? std::wstring() : win32::system_name_in(dir, path);
  backup_keep_as() = path.empty() || keep_as.empty() ? std::wstring() : win32::system_name_in(dir, keep_as);
}

InterruptsHeld::InterruptsHeld() { held().lock(); }

InterruptsHeld::~InterruptsHeld() { held().unlock(); }

InterruptsBlocked::InterruptsBlocked() = default;

InterruptsBlocked::~InterruptsBlocked() = default;

}  // namespace kelvrep
