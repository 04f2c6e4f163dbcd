#include "driver/driver.h"
#include "platform/std_streams.h"

int main(int argc, char** argv) {
  const kelvrep::ClosedStreams closed = kelvrep::guard_standard_descriptors();
  kelvrep::Io io;
  io.out_closed = closed.out;
  if (closed.in) io.in_fd = -1;
  if (closed.out) io.out_fd = -1;
  return kelvrep::kelvrep_main(argc, argv, io);
}
