// The Windows layer on real files: what it must do by its own checks,
// whatever the system beneath (Windows, or wine) would do by itself.

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/current_dir.h"
#include "platform/file_ops.h"
#include "platform/file_search.h"
#include "platform/std_streams.h"
#include "platform/wtf8.h"

namespace kelvrep {
namespace {

// Copies unit for unit, which works because wchar_t is 16 bits on Windows. Lone surrogates get
// through too: the bytes ED A0 80 become the single unit 0xD800.
std::wstring wide(const std::string& s) {
  const std::u16string u = wtf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

std::wstring extended(const std::string& s) { return L"\\\\?\\" + wide(s); }

// A fresh directory under the system's temporary directory, and the
// program's current directory while it lives.
class Win32Layer : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t buf[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, buf), 0u);
    std::wstring base(buf);
    // GetTempPathW ends its path with a backslash. It is dropped so that dir_ has single
    // separators, since tests compare dir_ with the current directory as plain text.
    if (base.back() == L'\\') base.pop_back();
    // Tries one number after another until a directory is really created, so one left by an
    // earlier run with the same process id is passed over, not reused. An error other than
    // "already exists" ends the set-up instead of looping for ever.
    for (unsigned i = 0;; ++i) {
      dir_ = narrow(base) + "\\kelvrep-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(i);
      if (CreateDirectoryW(extended(dir_).c_str(), nullptr)) break;
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    // The old directory has to be asked for before the change, or TearDown could not go back to
    // it; here_ is opened after the change, so it refers to dir_.
    ASSERT_FALSE(query_current_dir(start_));
    ASSERT_FALSE(set_current_dir(dir_));
    ASSERT_FALSE(open_current_dir(here_));
  }
  void TearDown() override {
    // Handle and current directory are given up first, because Windows does not remove a directory
    // that is still some process's current one.
    ASSERT_FALSE(here_.close());
    ASSERT_FALSE(set_current_dir(start_));
    remove_tree(extended(dir_));
  }

  // The inverse of wide(): names from the system become WTF-8, lone surrogates included.
  static std::string narrow(const std::wstring& w) { return utf16_to_wtf8(std::u16string(w.begin(), w.end())); }

  std::string path(const std::string& name) const { return dir_ + "\\" + name; }

  // CREATE_NEW fails on a name that is already there, so a test cannot overwrite its own file by
  // mistake. The attributes are set last, after the content is written and the handle closed; 0
  // leaves them as the system made them. A failed ASSERT here returns from this helper only, and
  // the test goes on.
  void make_file(const std::string& name, const std::string& content = "a", DWORD attrs = 0) {
    HANDLE h = CreateFileW(extended(path(name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    DWORD put = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr);
    CloseHandle(h);
    if (attrs != 0) {
      ASSERT_TRUE(SetFileAttributesW(extended(path(name)).c_str(), attrs));
    }
  }
  // Creates only the last part of name, so for "sub\\deeper" the directory "sub" must have been
  // made before.
  void make_dir(const std::string& name, DWORD attrs = 0) {
    ASSERT_TRUE(CreateDirectoryW(extended(path(name)).c_str(), nullptr)) << name;
    if (attrs != 0) {
      ASSERT_TRUE(SetFileAttributesW(extended(path(name)).c_str(), attrs));
    }
  }
  // Sees hidden and system files, which search() leaves out, and takes a stream name such as
  // "new.tmp:Zone.Identifier" as well.
  bool exists(const std::string& name) const {
    return GetFileAttributesW(extended(path(name)).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  // Finding nothing gives an empty list; only a search that fails counts against the test. The
  // names are copied out because s ends with this call.
  std::vector<std::string> search(const char* pattern, Wanted wanted, const std::string& where = ".") {
    FileSearch s;
    EXPECT_NE(s.first(pattern, wanted, where.c_str()), SearchStep::failed);
    return {s.names().begin(), s.names().end()};
  }

  // Expects dir in its extended form, as it has to delete names like "nul" and paths beyond
  // MAX_PATH. Errors are ignored: what cannot be deleted stays behind.
  static void remove_tree(const std::wstring& dir) {
    WIN32_FIND_DATAW d;
    HANDLE f = FindFirstFileW((dir + L"\\*").c_str(), &d);
    if (f != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = d.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring p = dir + L"\\" + name;
        // DeleteFileW refuses a read-only file, so the attributes are cleared first. The tests
        // below use d, which still holds the attributes as they were listed.
        SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
        // Only a real directory is descended into. A link to a directory is removed by itself, or
        // the contents of its target would be deleted through it.
        if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
          remove_tree(p);
        } else if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          RemoveDirectoryW(p.c_str());
        } else {
          DeleteFileW(p.c_str());
        }
      } while (FindNextFileW(f, &d));
      // The search holds a handle on the directory, so it is closed before the directory itself is
      // removed.
      FindClose(f);
    }
    RemoveDirectoryW(dir.c_str());
  }

  std::string dir_;
  std::string start_;
  FileHandle here_;  // dir_, where the names of a test are
};

TEST_F(Win32Layer, SearchesMatchInOneCaseAndLeaveOutHiddenSystemAndDirectories) {
  make_file("B.TXT");
  make_file("a.txt");
  make_file("Makefile");
  make_file("hid.txt", "a", FILE_ATTRIBUTE_HIDDEN);
  make_file("sys.txt", "a", FILE_ATTRIBUTE_SYSTEM);
  make_file("ro.txt", "a", FILE_ATTRIBUTE_READONLY);
  make_dir("sub.txt");
  make_dir("hdir", FILE_ATTRIBUTE_HIDDEN);
  // In one case, as dir lists them.
  EXPECT_EQ(search("*.txt", Wanted::files), (std::vector<std::string>{"a.txt", "B.TXT", "ro.txt"}));
  EXPECT_EQ(search("*.TxT", Wanted::files), (std::vector<std::string>{"a.txt", "B.TXT", "ro.txt"}));
  // The pattern "*.*" takes in "Makefile" although that name has no dot.
  EXPECT_EQ(search("*.*", Wanted::files), (std::vector<std::string>{"a.txt", "B.TXT", "Makefile", "ro.txt"}));
  EXPECT_EQ(search("make*.*", Wanted::files), (std::vector<std::string>{"Makefile"}));
  // One "?" stands for one character here: "a.txt" and "B.TXT" match, "ro.txt" does not.
  EXPECT_EQ(search("?.txt", Wanted::files), (std::vector<std::string>{"a.txt", "B.TXT"}));
  EXPECT_EQ(search("*", Wanted::directories), (std::vector<std::string>{".", "..", "sub.txt"}));
  // Another directory, named from here.
  make_file("sub.txt\\inner.txt");
  EXPECT_EQ(search("*", Wanted::files, "sub.txt"), (std::vector<std::string>{"inner.txt"}));
}

// The order NTFS keeps a directory in, whatever the file system beneath
// lists first: names upper-cased unit by unit (so "_" after "Z", "ä"
// before "Ö", a surrogate pair before U+FF01), names alike in one case by
// their units as they are.
TEST_F(Win32Layer, NamesComeInTheOrderDirListsThem) {
  const std::vector<std::string> in_order = {
      "A.txt", "b.txt", "Z.txt", "_x.txt", "\xc3\xa4.txt", "\xc3\x96.txt", "\xf0\x9f\x98\x80.txt", "\xef\xbc\x81.txt"};
  // Made in reverse, so that a search which merely kept the order of creation would fail.
  for (auto it = in_order.rbegin(); it != in_order.rend(); ++it) make_file(*it);
  EXPECT_EQ(search("*.txt", Wanted::files), in_order);
  make_dir("Top");
  make_dir("sub");
  // Compared as SUB and TOP. By their units as they are, "Top" (0x54) would come before "sub"
  // (0x73).
  EXPECT_EQ(search("*", Wanted::directories), (std::vector<std::string>{".", "..", "sub", "Top"}));

  struct Case {
    std::vector<std::string> names, sorted;
  };
  // In the second case "a_" comes last because "_" is 0x5F and "B" is 0x42. In the third both
  // accented letters upper-case to 0xC9, after "F" (0x46), and the tie goes to 0xC9 before 0xE9.
  const Case cases[] = {
      {{"a", "A", "b", "B"}, {"A", "a", "B", "b"}},        // alike in one case: by their units
      {{"ab", "A", "AB", "a_"}, {"A", "AB", "ab", "a_"}},  // a shorter name first
      {{"\xc3\xa9", "\xc3\x89", "F"}, {"F", "\xc3\x89", "\xc3\xa9"}},
  };
  for (const Case& c : cases) {
    PackedNames names;
    for (const std::string& n : c.names) names.push_back(n);
    // Sorted directly, without files, since "a" and "A" cannot normally both exist in one Windows
    // directory.
    sort_names(names);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), c.sorted) << c.names[0];
  }
}

// The report is text: CR LF in a file; what is chosen as bytes stays so.
TEST_F(Win32Layer, ReportLinesEndInCrLfAndBytesStayBytes) {
  // Opened as binary so that the C runtime adds no CR of its own; the first line, written before
  // any call of set_line_ends, must keep its bare LF.
  std::FILE* f = _wfopen(extended(path("report.txt")).c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fputs("Processing: a\n", f);
  set_line_ends(f, LineEnds::report);
  std::fputs("Processing: b\n\tChanged: 1\n", f);
  set_line_ends(f, LineEnds::bytes);
  // fputs stops at the NUL, so only "c" is written. The fwrite after it puts out all four bytes,
  // which together gives "ce\0f\n" in the file.
  std::fputs("c\0d\n", f);
  std::fwrite("e\0f\n", 1, 4, f);
  set_line_ends(f, LineEnds::report);
  std::fputs("\n", f);
  ASSERT_EQ(std::fclose(f), 0);
  HANDLE h = CreateFileW(extended(path("report.txt")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[256];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
  CloseHandle(h);
  const char want[] = "Processing: a\nProcessing: b\r\n\tChanged: 1\r\nce\0f\n\r\n";
  // The length is passed because want holds a NUL in its middle; the 1 taken off is the
  // terminator.
  EXPECT_EQ(std::string(buf, got), std::string(want, sizeof want - 1));
}

TEST_F(Win32Layer, NamesOfEveryKindRoundTrip) {
  // Non-Latin letters, a device name and a long path; a lone surrogate
  // where the file system takes one (NTFS does, wine's Unix names do not).
  const std::string unicode = "\xe5\x90\x8d\xe5\x89\x8d-\xc3\x9c.txt";
  const std::string lone = "lone-\xed\xa0\x80.txt";
  std::vector<std::string> made;
  // Listed in the order a search returns them (C, L, N, then U+540D), because made is compared
  // with the search result as it stands.
  for (const std::string& name : {std::string("con.txt"), lone, std::string("nul"), unicode}) {
    FileHandle f;
    const SysError err = create_exclusive(here_, name, f);
    if (name == lone && err) continue;
    ASSERT_FALSE(err) << name;
    ASSERT_FALSE(f.close());
    made.push_back(name);
  }
  EXPECT_EQ(search("*", Wanted::files), made);
  std::string deep = ".";
  // Twelve levels add ten times 31 and twice 32 characters, 374 in all, well past the 260 of
  // MAX_PATH. substr(2) drops the leading ".\\", which an extended path would not resolve.
  for (int i = 0; i < 12; ++i) {
    deep += "\\a-rather-long-directory-name-" + std::to_string(i);
    make_dir(deep.substr(2));
  }
  ASSERT_FALSE(set_current_dir(deep.substr(2)));
  std::string here;
  ASSERT_FALSE(query_current_dir(here));
  EXPECT_GT(here.size(), 300u);
  FileHandle deep_dir, f;
  ASSERT_FALSE(open_current_dir(deep_dir));
  ASSERT_FALSE(create_exclusive(deep_dir, "far.txt", f));
  ASSERT_FALSE(f.close());
  FileInfo info;
  EXPECT_FALSE(open_input(deep_dir, "far.txt", f, info));
  EXPECT_EQ(search("*", Wanted::files), std::vector<std::string>{"far.txt"});
}

TEST_F(Win32Layer, ReadOnlyIsTheAttribute) {
  make_file("ro.txt", "a", FILE_ATTRIBUTE_READONLY);
  make_file("rw.txt");
  FileHandle f;
  FileInfo info;
  SysError reason;
  ASSERT_FALSE(open_input(here_, "ro.txt", f, info));
  EXPECT_TRUE(is_read_only(here_, "ro.txt", info, reason));
  ASSERT_FALSE(open_input(here_, "rw.txt", f, info));
  EXPECT_FALSE(is_read_only(here_, "rw.txt", info, reason));
  // Set since the file was opened: the check looks again.
  ASSERT_TRUE(SetFileAttributesW(extended(path("rw.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(is_read_only(here_, "rw.txt", info, reason));
}

TEST_F(Win32Layer, NewFileTakesTheAttributesAndStreamsOfTheOriginal) {
  make_file("orig.txt", "a", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  // What this file system keeps of them (wine keeps the first).
  const DWORD kept = GetFileAttributesW(extended(path("orig.txt")).c_str());
  DWORD flags = 0;
  // The first three characters are the drive's root, such as "C:\"; GetVolumeInformationW needs
  // the backslash at the end.
  const std::wstring root = extended(dir_.substr(0, 3));
  GetVolumeInformationW((root.back() == L'\\' ? root : root + L"\\").c_str(), nullptr, 0, nullptr, nullptr, &flags,
                        nullptr, 0);
  // The stream is tried only where the volume claims to support streams, and streams is true only
  // if it was really created, so the last check is left out elsewhere.
  const bool streams = (flags & FILE_NAMED_STREAMS) != 0 && [&] {
    HANDLE h = CreateFileW(extended(path("orig.txt:Zone.Identifier")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;  // wine keeps no alternate streams
    DWORD put = 0;
    WriteFile(h, "[ZoneTransfer]\r\nZoneId=3\r\n", 26, &put, nullptr);
    CloseHandle(h);
    return true;
  }();
  FileHandle in, out;
  FileInfo info;
  ASSERT_FALSE(open_input(here_, "orig.txt", in, info));
  ASSERT_FALSE(create_exclusive(here_, "new.tmp", out));
  AccessFailure failed;
  ASSERT_FALSE(copy_access(in, out, info, failed)) << failed.attr;
  ASSERT_FALSE(out.close());
  const DWORD attrs = GetFileAttributesW(extended(path("new.tmp")).c_str());
  // Compared with what the original really kept, not with what was asked for, so a file system
  // that drops an attribute does not fail the test.
  EXPECT_EQ(attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED),
            kept & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
  // Checked by itself, as the comparison above would also hold if both sides were zero.
  EXPECT_NE(attrs & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_NE(attrs & FILE_ATTRIBUTE_ARCHIVE, 0u);  // it changed
  EXPECT_EQ(attrs & FILE_ATTRIBUTE_READONLY, 0u);
  if (streams) {
    EXPECT_TRUE(exists("new.tmp:Zone.Identifier"));
  }
}

TEST_F(Win32Layer, TheWalkHoldsWhereItIs) {
  make_dir("sub");
  make_dir("sub\\deeper");
  FileHandle top_dir, sub;
  FileId id, top;
  ASSERT_FALSE(open_directory(path("sub"), top_dir, top));
  ASSERT_FALSE(open_subdirectory(top_dir, "deeper", sub, id));
  // The directory below holds the one above it, without a handle of that.
  ASSERT_FALSE(top_dir.close());
  std::string name;
  ASSERT_FALSE(name_directory(sub, name));
  EXPECT_EQ(name, path("sub\\deeper"));
  // Neither it nor anything above it can be moved under the walk.
  EXPECT_FALSE(MoveFileExW(extended(path("sub\\deeper")).c_str(), extended(path("sub\\moved")).c_str(), 0));
  EXPECT_FALSE(MoveFileExW(extended(path("sub")).c_str(), extended(path("moved")).c_str(), 0));
  // Up only into the directory it came from.
  FileHandle up;
  bool moved = false;
  // id belongs to "deeper" itself, not to the directory above it. The call therefore succeeds but
  // reports a move and hands out no handle; with top, the id of "sub", it opens the parent.
  ASSERT_FALSE(open_parent(sub, id, up, moved));
  EXPECT_TRUE(moved);
  EXPECT_FALSE(up.valid());
  ASSERT_FALSE(open_parent(sub, top, up, moved));
  EXPECT_FALSE(moved);
  ASSERT_FALSE(name_directory(up, name));
  EXPECT_EQ(name, path("sub"));
  ASSERT_FALSE(up.close());
  ASSERT_FALSE(sub.close());
  // The same move that was refused above now works, which shows that the open handles were what
  // prevented it.
  EXPECT_TRUE(MoveFileExW(extended(path("sub")).c_str(), extended(path("moved")).c_str(), 0));
}

TEST_F(Win32Layer, LinksAndJunctionsAreNeverEntered) {
  make_dir("real");
  if (!CreateSymbolicLinkW(extended(path("link")).c_str(), extended(path("real")).c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "this system makes no directory links for this user";
  }
  EXPECT_EQ(search("*", Wanted::directories), (std::vector<std::string>{".", "..", "real"}));
  FileHandle dir;
  FileId id;
  // An error is wanted here, even though the link leads to a real directory beside it.
  EXPECT_TRUE(open_subdirectory(here_, "link", dir, id));
}

TEST_F(Win32Layer, UnnamedFilesGoUnlessNamed) {
  FileHandle here;
  ASSERT_FALSE(open_current_dir(here));
  FileHandle dropped, kept;
  ASSERT_FALSE(create_unnamed(here, dropped));
  ASSERT_FALSE(create_unnamed(here, kept));
  ASSERT_FALSE(name_file(kept, here, "named.tmp"));
  make_file("taken.tmp");
  FileHandle third;
  ASSERT_FALSE(create_unnamed(here, third));
  // Naming must not replace a file that is there. The third file stays unnamed and so goes when it
  // is closed, like the first.
  EXPECT_TRUE(name_file(third, here, "taken.tmp").name_taken());
  ASSERT_FALSE(dropped.close());
  ASSERT_FALSE(kept.close());
  ASSERT_FALSE(third.close());
  // Hidden still: the attributes of the file it replaces come later.
  EXPECT_TRUE(exists("named.tmp"));
  // "named.tmp" is missing from the list because it is hidden, not because it is gone.
  EXPECT_EQ(search("*", Wanted::files), (std::vector<std::string>{"taken.tmp"}));
  // Nothing else is left behind.
  WIN32_FIND_DATAW d;
  // Asks the system directly, since search() would not show hidden leftovers.
  HANDLE f = FindFirstFileW(extended(path("~*")).c_str(), &d);
  EXPECT_EQ(f, INVALID_HANDLE_VALUE);
  if (f != INVALID_HANDLE_VALUE) FindClose(f);
}

TEST_F(Win32Layer, ALockKeepsOtherRunsOutAndReadersIn) {
  make_file("f.txt", "abc");
  FileHandle a, b;
  FileInfo info;
  ASSERT_FALSE(open_input(here_, "f.txt", a, info));
  ASSERT_FALSE(lock_file(a));
  ASSERT_FALSE(open_input(here_, "f.txt", b, info));
  // The two handles come from separate opens, so they conflict even within one process, and b can
  // play the part of another run.
  EXPECT_TRUE(lock_file(b).in_use());
  char buf[3];
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(reinterpret_cast<HANDLE>(b.get()), buf, 3, &got, nullptr));
  EXPECT_EQ(got, 3u);
}

TEST_F(Win32Layer, AFileHeldByAnotherProgramIsNotReplaced) {
  make_file("target.txt", "old");
  make_file("new.tmp", "new");
  // Shares reading but not deletion, so Windows refuses to replace the file while this handle is
  // open.
  HANDLE other = CreateFileW(extended(path("target.txt")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  const SysError err = rename_file(here_, "new.tmp", "target.txt");
  CloseHandle(other);
  EXPECT_TRUE(err);
  // A failed rename has to leave the new file in place, so that it can be tried again, as the next
  // line does.
  EXPECT_TRUE(exists("new.tmp"));
  EXPECT_FALSE(rename_file(here_, "new.tmp", "target.txt"));
  EXPECT_FALSE(exists("new.tmp"));
}

TEST_F(Win32Layer, DrivesThatDoNotExistAreRefusedWithTheirReason) {
  // Counting down from Z: wine maps Z: to /, so take the first free letter.
  for (int n = 26; n >= 3; --n) {
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + n - 1), L':', L'\\', L'\0'};
    if (GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR) continue;
    const SysError err = set_current_drive(n);
    EXPECT_TRUE(err);
    EXPECT_FALSE(describe(err).empty());
    std::string here;
    ASSERT_FALSE(query_current_dir(here));
    EXPECT_EQ(here, dir_);  // nothing changed
    // One free letter is enough. Only when the loop runs out without finding one is the test
    // skipped.
    return;
  }
  GTEST_SKIP() << "every drive letter is taken";
}

}  // namespace
}  // namespace kelvrep
