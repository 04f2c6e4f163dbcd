/*
 * Both entry points turn their arguments into strings and pass them to one shared start-up, which
 * adapts the standard handles before the program proper runs.
 */
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/std_streams.h"

namespace {

int run(const std::vector<std::string>& args) {
  const kelvrep::ClosedStreams closed = kelvrep::guard_standard_descriptors();
  std::vector<const char*> argv;
  argv.reserve(args.size() + 1);
  // These pointers borrow from args, which outlives the call; the closing null is not counted, so
  // two arguments give three entries.
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  kelvrep::Io io;
  io.out_closed = closed.out;
  // Replaces the default handle Io took at construction.
  if (closed.in) io.in = kelvrep::NO_HANDLE;
  if (closed.out) io.out_handle = kelvrep::NO_HANDLE;
  return kelvrep::kelvrep_main(static_cast<int>(args.size()), argv.data(), io);
}

}  // namespace

#ifdef _WIN32
// Windows gives the command line in UTF-16: every name it allows arrives.
int wmain(int argc, wchar_t** argv) { return run(kelvrep::program_arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return run(kelvrep::program_arguments(argc, argv)); }
#endif
