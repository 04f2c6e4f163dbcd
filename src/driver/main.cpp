#include "driver/driver.h"
#include "platform/std_streams.h"

int main(int argc, char** argv) {
  const kelvrep::ClosedStreams closed = kelvrep::guard_standard_descriptors();
  kelvrep::Io io;
  io.out_closed = closed.out;
  if (closed.in) io.in = kelvrep::NO_HANDLE;
  if (closed.out) io.out_handle = kelvrep::NO_HANDLE;
  return kelvrep::kelvrep_main(argc, argv, io);
}
