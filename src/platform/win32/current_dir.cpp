#include "platform/current_dir.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/drive_paths.h"
#include "platform/file_ops.h"
#include "platform/path_join.h"
#include "platform/win32/layer.h"

namespace kelvrep {

namespace {

// One directory the program is in: the current one is the last. Each is
// held open without FILE_SHARE_DELETE, so that neither it nor a directory
// above it can be renamed, removed or swapped for a junction while the
// program works in it.
struct HeldDir {
  std::string path;
  FileHandle dir;
  FileId id;
};

// Never destroyed, nor are the names below: the handles held here close at
// the exit, when the names they are known by must still be there.
std::vector<HeldDir>& held_dirs() {
  static auto* dirs = new std::vector<HeldDir>;
  return *dirs;
}

std::string& cwd() {
  static std::string path = [] {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      // When the path does not fit, the call returns the size needed with the final NUL, otherwise
      // the length without it; so n < buf.size() means it fitted, and anything else means growing
      // and asking again.
      const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
      if (n == 0) return std::string("C:\\");
      if (n < buf.size()) {
        buf.resize(n);
        break;
      }
      buf.resize(n);
    }
    return full_path("", win32::narrow(buf), nullptr);
  }();
  return path;
}

// The full name of a bare "D:" is that drive's current directory. If the call fails or the path
// does not fit in buf, the drive's root stands in.
std::string drive_directory(char drive) {
  const wchar_t spec[] = {static_cast<wchar_t>(drive), L':', L'\0'};
  wchar_t buf[MAX_PATH];
  const DWORD n = GetFullPathNameW(spec, MAX_PATH, buf, nullptr);
  if (n == 0 || n >= MAX_PATH) return std::string(1, drive) + ":\\";
  return win32::narrow(std::wstring_view(buf, n));
}

// Opens the directory full, not through a link or junction unless follow,
// held below the directories above, if any.
SysError open_dir(const std::string& full, bool follow, FileHandle& dir, FileId& id,
                  std::shared_ptr<win32::Above> above = nullptr) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = CreateFileW(win32::widen(extended_path(full)).c_str(),
                         FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::last_error();
  FileHandle got(win32::native(h));
  BY_HANDLE_FILE_INFORMATION bi;
  if (!GetFileInformationByHandle(h, &bi)) return win32::last_error();
  if ((bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return SysError(ERROR_DIRECTORY);
  if (!follow && (bi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return SysError(ERROR_DIRECTORY);
  id = win32::id_of(bi);
  win32::remember_directory(got.get(), full, std::move(above));
  dir = std::move(got);
  return {};
}

// A handle of its own on the directory open as dir, and its identity.
SysError held_copy(const FileHandle& dir, FileHandle& copy, FileId& id) {
  // The duplicate keeps the directory open whatever the caller does with dir. It is not entered in
  // the name map, as its Held entry carries the path.
  if (SysError err = duplicate(dir, copy)) return err;
  BY_HANDLE_FILE_INFORMATION bi;
  if (!GetFileInformationByHandle(win32::handle(dir.get()), &bi)) return win32::last_error();
  id = win32::id_of(bi);
  return {};
}

// Makes full, held by dir, the only directory the program is in.
void settle_in(std::string full, FileHandle dir, const FileId& id) {
  std::vector<HeldDir>& dirs = held_dirs();
  dirs.clear();
  cwd() = full;
  dirs.push_back({std::move(full), std::move(dir), id});
}

// Fills the stack with cwd() the first time a handle is needed; after success held_dirs().back()
// exists, which the callers rely on.
SysError hold_current() {
  if (!held_dirs().empty()) return {};
  FileHandle dir;
  FileId id;
  if (SysError err = open_dir(cwd(), true, dir, id)) return err;
  settle_in(cwd(), std::move(dir), id);
  return {};
}

}  // namespace

namespace win32 {

const std::string& current_directory() { return cwd(); }

std::string full_name(std::string_view name) { return full_path(cwd(), name, drive_directory); }

std::wstring system_name(std::string_view name) { return widen(extended_path(full_name(name))); }

namespace {

std::mutex& names_mutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

struct Named {
  std::string full;
  std::shared_ptr<Above> above;  // the directories it was opened below, held
};

std::map<NativeHandle, Named>& names() {
  static auto* m = new std::map<NativeHandle, Named>;
  return *m;
}

}  // namespace

void remember_directory(NativeHandle h, std::string full, std::shared_ptr<Above> above) {
  std::lock_guard<std::mutex> lock(names_mutex());
  names()[h] = {std::move(full), std::move(above)};
}

bool directory_name(NativeHandle h, std::string& full) {
  std::lock_guard<std::mutex> lock(names_mutex());
  auto it = names().find(h);
  if (it == names().end()) return false;
  full = it->second.full;
  return true;
}

std::shared_ptr<Above> directories_above(NativeHandle h) {
  std::lock_guard<std::mutex> lock(names_mutex());
  auto it = names().find(h);
  return it == names().end() ? nullptr : it->second.above;
}

void forget_handle(NativeHandle h) {
  Named gone;
  {
    std::lock_guard<std::mutex> lock(names_mutex());
    auto it = names().find(h);
    if (it == names().end()) return;
    gone = std::move(it->second);
    names().erase(it);
  }
  // The handles above close here, outside the lock: each close comes back
  // to forget its own.
}

bool full_name_in(const FileHandle& dir, std::string_view name, std::string& full) {
  if (!directory_name(dir.get(), full)) return false;
  full = join_path(full, name);
  return true;
}

std::wstring system_name_in(const FileHandle& dir, std::string_view name) {
  std::string full;
  if (!full_name_in(dir, name, full)) return system_name(name);
  return widen(extended_path(full));
}

}  // namespace win32

SysError query_current_dir(std::string& path) {
  path = cwd();
  return {};
}

SysError set_current_dir(const std::string& path) {
  const std::string full = win32::full_name(path);
  FileHandle dir;
  FileId id;
  // Opened before anything changes, so a failure leaves the path and the stack as they were.
  if (SysError err = open_dir(full, true, dir, id)) return err;
  settle_in(full, std::move(dir), id);
  return {};
}

SysError open_directory(const std::string& path, FileHandle& dir, FileId& id) {
  return open_dir(win32::full_name(path), true, dir, id);
}

SysError name_directory(const FileHandle& dir, std::string& path) {
  if (!win32::directory_name(dir.get(), path)) return SysError(ERROR_INVALID_HANDLE);
  return {};
}

SysError open_listed_dir(const FileHandle& from, const std::string& path, FileHandle& dir, FileId& id,
                         std::string& refused) {
  // Windows has no rule on whose links may be followed.
  refused.clear();
  std::string base;
  if (!win32::directory_name(from.get(), base)) return SysError(ERROR_INVALID_HANDLE);
  return open_dir(full_path(base, path, drive_directory), true, dir, id);
}

SysError identify_ancestors(const FileHandle& dir, std::vector<FileId>& ids) {
  ids.clear();
  std::string path;
  if (!win32::directory_name(dir.get(), path)) return SysError(ERROR_INVALID_HANDLE);
  const std::size_t root = root_length(path);
  while (path.size() > root) {
    const std::size_t sep = path.rfind('\\');
    path.resize(sep < root ? root : sep);
    FileHandle up;
    FileId id;
    if (SysError err = open_dir(path, true, up, id)) return err;
    ids.push_back(id);
  }
  return {};
}

SysError open_subdirectory(const FileHandle& parent, const std::string& name, FileHandle& dir, FileId& id) {
  std::string full;
  if (!win32::directory_name(parent.get(), full)) return SysError(ERROR_INVALID_HANDLE);
  // The new one holds its parent, and so every directory above it.
  auto above = std::make_shared<win32::Above>();
  if (SysError err = duplicate(parent, above->dir)) return err;
  above->path = full;
  above->up = win32::directories_above(parent.get());
  return open_dir(join_path(full, name), false, dir, id, std::move(above));
}

SysError open_parent(const FileHandle& dir, const FileId& parent, FileHandle& up, bool& moved) {
  moved = false;
  const std::shared_ptr<win32::Above> above = win32::directories_above(dir.get());
  FileHandle got;
  FileId id;
  if (above != nullptr) {
    // Held all along, so it is where it was; checked all the same.
    if (SysError err = held_copy(above->dir, got, id)) return err;
    win32::remember_directory(got.get(), above->path, above->up);
  } else {
    std::string path;
    if (!win32::directory_name(dir.get(), path)) return SysError(ERROR_INVALID_HANDLE);
    const std::size_t root = root_length(path);
    if (path.size() <= root) return SysError(ERROR_INVALID_HANDLE);
    const std::size_t sep = path.rfind('\\');
    path.resize(sep < root ? root : sep);
    if (SysError err = open_dir(path, true, got, id)) return err;
  }
  if (!(id == parent)) {
    moved = true;
    return {};
  }
  up = std::move(got);
  return {};
}

SysError set_current_drive(int number) {
  if (number < 1 || number > 26) return SysError(ERROR_INVALID_DRIVE);
  const char drive = static_cast<char>('A' + number - 1);
  const std::string& here = cwd();
  // Clearing bit 0x20 makes an ASCII letter upper case, 'c' (0x63) to 'C' (0x43). When already on
  // the drive, the directory and the stack stay as they are.
  if (here.size() >= 2 && here[1] == ':' && (here[0] & ~0x20) == drive) return {};
  const wchar_t root[] = {static_cast<wchar_t>(drive), L':', L'\\', L'\0'};
  if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) return SysError(ERROR_INVALID_DRIVE);
  // The drive's own current directory, as the system keeps one for each.
  return set_current_dir(full_path("", drive_directory(drive), nullptr));
}

std::string current_drive() {
  const std::string& here = cwd();
  return here.size() >= 2 && here[1] == ':' ? here.substr(0, 2) : std::string();
}

SysError open_current_dir(FileHandle& dir) {
  if (SysError err = hold_current()) return err;
  FileHandle copy;
  if (SysError err = duplicate(held_dirs().back().dir, copy)) return err;
  // Registered under its own value, so that the copy can be passed to open_subdirectory_in,
  // enter_directory or SavedDir::restore, which look the path up.
  win32::remember_directory(copy.get(), cwd());
  dir = std::move(copy);
  return {};
}

}  // namespace kelvrep
