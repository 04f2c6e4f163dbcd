#pragma once

#include <string>

// The fixed texts of the report the tests compare the program's with.
namespace test::report {

inline std::string processing(const std::string& name) { return "Processing: " + name + "\n"; }
inline std::string changed(int changes) { return "\tChanged: " + std::to_string(changes) + "\n"; }
// A file's two lines.
inline std::string file(const std::string& name, int changes) { return processing(name) + changed(changes); }
inline std::string in_directory(const std::string& dir) { return "In Directory: " + dir + "\n"; }
// The last lines, after the blank one.
inline std::string summary(int files, int changes) {
  return "\nProcessed " + std::to_string(files) + " file(s) for a total of " + std::to_string(changes) + " changes.\n";
}

}  // namespace test::report
