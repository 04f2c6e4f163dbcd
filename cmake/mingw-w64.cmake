# Cross-builds the Windows program on Debian with MinGW-w64:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The tests then run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KELVREP_MINGW_PREFIX x86_64-w64-mingw32)
# The -posix compilers: std::thread and std::mutex need their threads.
find_program(CMAKE_CXX_COMPILER NAMES ${KELVREP_MINGW_PREFIX}-g++-posix ${KELVREP_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${KELVREP_MINGW_PREFIX}-gcc-posix ${KELVREP_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KELVREP_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KELVREP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(KELVREP_WINE NAMES wine wine64)
if(KELVREP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVREP_WINE})
endif()
