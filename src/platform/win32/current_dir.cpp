/*
 * Keeps the current directory as a full path of the program's own: it is read from the system on
 * first use, and moving changes this string, not the process's directory. Beside it stands a stack
 * of open directories, empty until a handle is first needed. set_current_dir and SavedDir::restore
 * replace the whole stack, enter_directory pushes a level and return_to_parent pops one. A map
 * from handle to path, guarded by a mutex, lets an open directory serve as the base for names
 * inside it.
 */
#include "platform/current_dir.h"

#include <map>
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
struct Held {
  std::string path;
  FileHandle dir;
  FileId id;
};

std::vector<Held>& held_dirs() {
  static std::vector<Held> dirs;
  return dirs;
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

// Opens the directory full, not through a link or junction unless follow.
SysError open_dir(const std::string& full, bool follow, FileHandle& dir, FileId& id) {
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. Without follow, a link is
  // opened as itself, so that its reparse attribute shows below and it can be refused.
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
  win32::remember_directory(got.get(), full);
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
  // The new directory is already open here, so the old entries go only once it is held. full is
  // copied into cwd() before it is moved into the entry.
  std::vector<Held>& dirs = held_dirs();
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
  static std::mutex mu;
  return mu;
}

std::map<NativeHandle, std::string>& names() {
  static std::map<NativeHandle, std::string> m;
  return m;
}

}  // namespace

void remember_directory(NativeHandle h, std::string full) {
  std::lock_guard<std::mutex> lock(names_mutex());
  names()[h] = std::move(full);
}

// Copies the path out under the lock, so it stays good if the entry is erased afterwards; full is
// untouched when h is not known.
bool directory_name(NativeHandle h, std::string& full) {
  std::lock_guard<std::mutex> lock(names_mutex());
  auto it = names().find(h);
  if (it == names().end()) return false;
  full = it->second;
  return true;
}

// FileHandle::close calls this before closing h: the system may give the same value to a later
// handle, which would otherwise be found under the old path.
void forget_handle(NativeHandle h) {
  std::lock_guard<std::mutex> lock(names_mutex());
  names().erase(h);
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

SysError enter_listed_dir(const std::string& path, std::string& refused) {
  // Windows has no rule on whose links may be followed.
  refused.clear();
  return set_current_dir(path);
}

SysError identify_current_dir(FileId& id) {
  if (SysError err = hold_current()) return err;
  id = held_dirs().back().id;
  return {};
}

SysError identify_ancestors(std::vector<FileId>& ids) {
  ids.clear();
  std::string path = cwd();
  const std::size_t root = root_length(path);
  while (path.size() > root) {
    const std::size_t sep = path.rfind('\\');
    path.resize(sep < root ? root : sep);
    FileHandle dir;
    FileId id;
    if (SysError err = open_dir(path, true, dir, id)) return err;
    ids.push_back(id);
  }
  return {};
}

SysError open_subdirectory(const std::string& name, FileHandle& dir, FileId& id) {
  return open_dir(join_path(cwd(), name), false, dir, id);
}

SysError open_subdirectory_in(const FileHandle& parent, const std::string& name, FileHandle& dir, FileId& id) {
  std::string full;
  // The parent's remembered path stands in for opening relative to its handle, so a handle that
  // was never registered is an error.
  if (!win32::directory_name(parent.get(), full)) return SysError(ERROR_INVALID_HANDLE);
  return open_dir(join_path(full, name), false, dir, id);
}

SysError enter_directory(const FileHandle& dir) {
  std::string full;
  if (!win32::directory_name(dir.get(), full)) return SysError(ERROR_INVALID_HANDLE);
  // The directory being left must be on the stack before the new one is pushed, or
  // return_to_parent would find fewer than two entries.
  if (SysError err = hold_current()) return err;
  FileHandle copy;
  FileId id;
  if (SysError err = held_copy(dir, copy, id)) return err;
  cwd() = full;
  held_dirs().push_back({std::move(full), std::move(copy), id});
  return {};
}

SysError return_to_parent(const FileId& parent, bool& moved) {
  moved = false;
  std::vector<Held>& dirs = held_dirs();
  // The bottom entry has no parent on the stack to go back to.
  if (dirs.size() < 2) return SysError(ERROR_INVALID_HANDLE);
  dirs.pop_back();
  // Held all along, so it is where it was; checked all the same.
  if (!(dirs.back().id == parent)) {
    moved = true;
    return {};
  }
  cwd() = dirs.back().path;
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

SysError SavedDir::save() { return open_current_dir(dir_); }

SysError SavedDir::restore() const {
  std::string full;
  if (!win32::directory_name(dir_.get(), full)) return SysError(ERROR_INVALID_HANDLE);
  FileHandle copy;
  FileId id;
  // The stack gets a duplicate and dir_ keeps its own handle, so the same saved directory can be
  // restored again.
  if (SysError err = held_copy(dir_, copy, id)) return err;
  settle_in(full, std::move(copy), id);
  return {};
}

}  // namespace kelvrep
