#include "platform/mapped_input.h"

#include "platform/win32/layer.h"

namespace kelvrep {

// Files are read here: a view cut short by another program would raise an
// exception that only structured exception handling catches.
MappedInput::~MappedInput() {}

bool MappedInput::map(const FileHandle&, std::uint64_t) { return false; }

bool MappedInput::map_stream(NativeHandle, std::uint64_t) { return false; }

void MappedInput::finish_stream() {}

void MappedInput::release(std::uint64_t) {}

bool MappedInput::failed() const { return false; }

SysError MappedInput::error() const { return SysError(ERROR_READ_FAULT); }

}  // namespace kelvrep
