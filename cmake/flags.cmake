# The flags of the project's own targets, each set an interface target
# that those targets link: kelvrep_warnings, kelvrep_sanitizers and
# kelvrep_hardening. What the project builds of others' (GoogleTest from
# its sources) gets none of them. kelvrep_flags is all three.

add_library(kelvrep_warnings INTERFACE)
# Aggregates are built with designated initialisers, the members left out
# taking their defaults: GCC 12 would warn of each one left out. Every
# conversion that can lose a value or its sign is written out, and so is
# every cast, as a named one.
target_compile_options(kelvrep_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers
                                                  -Wconversion -Wsign-conversion -Wformat=2 -Wold-style-cast
                                                  -Wcast-qual -Wnull-dereference)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 at -O3 sees overlapping copies in plain std::string
  # concatenations that cannot overlap (its bug 105329).
  target_compile_options(kelvrep_warnings INTERFACE -Wno-restrict)
endif()
if(KELVREP_WERROR)
  target_compile_options(kelvrep_warnings INTERFACE -Werror)
endif()

add_library(kelvrep_sanitizers INTERFACE)
if(KELVREP_SANITIZE)
  target_compile_options(kelvrep_sanitizers INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all
                                                      -fno-omit-frame-pointer)
  target_link_options(kelvrep_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
if(KELVREP_TSAN)
  # One sanitizer runtime to a program: ThreadSanitizer cannot share it.
  if(KELVREP_SANITIZE OR KELVREP_FUZZ)
    message(FATAL_ERROR "KELVREP_TSAN cannot be combined with KELVREP_SANITIZE or KELVREP_FUZZ")
  endif()
  target_compile_options(kelvrep_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(kelvrep_sanitizers INTERFACE -fsanitize=thread)
endif()
if(KELVREP_FUZZ)
  target_compile_options(kelvrep_sanitizers INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                      -fno-sanitize-recover=all)
  target_link_options(kelvrep_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

add_library(kelvrep_hardening INTERFACE)
if(KELVREP_HARDEN AND NOT WIN32 AND NOT KELVREP_SANITIZE AND NOT KELVREP_TSAN AND NOT KELVREP_FUZZ)
  include(CheckPIESupported)
  check_pie_supported()
  # Every target that links this one is made position independent.
  set_property(TARGET kelvrep_hardening PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
  target_compile_options(kelvrep_hardening INTERFACE -fstack-protector-strong
                                                     "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
  target_link_options(kelvrep_hardening INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()

add_library(kelvrep_flags INTERFACE)
target_link_libraries(kelvrep_flags INTERFACE kelvrep_warnings kelvrep_sanitizers kelvrep_hardening)
