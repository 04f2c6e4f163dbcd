# Tests: built when GoogleTest is there, or when asked for.
if(KELVREP_FUZZ)
  set(KELVREP_TESTS OFF)
endif()
# A Windows build made on Debian builds GoogleTest from the sources that
# Debian's libgtest-dev ships.
set(KELVREP_POSIX_BINARY "" CACHE FILEPATH "A POSIX build of kelvrep that a Windows build is compared with under wine")
set(KELVREP_GTEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest sources, for a cross-build")
if(KELVREP_TESTS AND CMAKE_CROSSCOMPILING AND EXISTS ${KELVREP_GTEST_SOURCES}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KELVREP_GTEST_SOURCES} googletest EXCLUDE_FROM_ALL)
  set(GTest_FOUND TRUE)
elseif(KELVREP_TESTS STREQUAL "AUTO")
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(STATUS "GoogleTest was not found: the tests are not built "
                   "(on Debian: apt-get install libgtest-dev; -DKELVREP_TESTS=OFF says this is meant)")
  endif()
elseif(KELVREP_TESTS)
  find_package(GTest REQUIRED)
endif()

if(GTest_FOUND AND KELVREP_TESTS)
  enable_testing()
  include(GoogleTest)
  # Every test has a label that says what it tests, for ctest -L:
  #   unit     one module, in the test's own process
  #   e2e      the program, run as a user runs it
  #   crash    power cuts at every step of a run (tests/crash)
  #   windows  the Windows build under wine
  #   manual   the manual page and KELVREP.DOC
  #   build    what the build itself keeps: the layers
  # and a time limit, in seconds, well beyond what it takes in a sanitized
  # build.
  set(KELVREP_UNIT_TIMEOUT 240)
  set(KELVREP_E2E_TIMEOUT 600)

  # The manual as a string, for the test that holds its DIAGNOSTICS against
  # the table of messages: made again whenever the manual changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/kelvrep.1)
  file(READ ${CMAKE_SOURCE_DIR}/docs/kelvrep.1 KELVREP_MANUAL_TEXT)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/manual_text.cpp
       CONTENT "namespace kelvrep {\nextern const char* const MANUAL_TEXT;\nconst char* const MANUAL_TEXT = R\"manual(@KELVREP_MANUAL_TEXT@)manual\";\n}\n"
       @ONLY)
  # The tests of one module each. First what is the same on every system.
  add_executable(kelvrep_unit_tests
    tests/files/json_lines_test.cpp
    tests/files/messages_test.cpp
    ${CMAKE_BINARY_DIR}/manual_text.cpp
    tests/cmdline/arg_table_test.cpp
    tests/cmdline/hex_literal_test.cpp
    tests/cmdline/pairs_file_test.cpp
    tests/cmdline/styles_test.cpp
    tests/engine/replace_chunk_test.cpp
    tests/engine/replace_chunk_differential_test.cpp
    tests/engine/pair_scan_test.cpp
    tests/engine/unified_diff_test.cpp
    tests/files/path_names_test.cpp
    tests/files/progress_test.cpp
    tests/engine/write_behind_test.cpp
    tests/files/preparers_test.cpp
    tests/platform/drive_paths_test.cpp
    tests/platform/shown_name_test.cpp
    tests/platform/utf8_test.cpp
    tests/platform/wildcard_test.cpp
    tests/platform/wtf8_test.cpp
  )
  target_include_directories(kelvrep_unit_tests PRIVATE tests)
  target_link_libraries(kelvrep_unit_tests PRIVATE kelvrep_flags kelvrep_driver kelvrep_cmdline kelvrep_files
                                                   kelvrep_engine kelvrep_platform GTest::gtest GTest::gtest_main)
  target_compile_definitions(kelvrep_unit_tests PRIVATE KELVREP_VERSION="${PROJECT_VERSION}")
  if(WIN32)
    # The Windows layer on real files, and the program itself, under wine
    # when built on Debian; the runs to compare with the POSIX build are
    # tests/windows/compare.sh.
    target_sources(kelvrep_unit_tests PRIVATE tests/platform/win32_layer_test.cpp)
    target_link_options(kelvrep_unit_tests PRIVATE -static)
    add_test(NAME WindowsUnitTests COMMAND kelvrep_unit_tests)
    set_tests_properties(WindowsUnitTests PROPERTIES ENVIRONMENT "WINEDEBUG=-all" LABELS windows TIMEOUT 600)
    if(CMAKE_CROSSCOMPILING AND KELVREP_POSIX_BINARY)
      add_test(NAME WindowsMatchesPosix
               COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/compare.sh ${KELVREP_POSIX_BINARY}
                       $<TARGET_FILE:kelvrep> ${CMAKE_CROSSCOMPILING_EMULATOR})
      set_tests_properties(WindowsMatchesPosix PROPERTIES ENVIRONMENT "WINEDEBUG=-all" LABELS windows TIMEOUT 600)
    endif()
    # The commands the documents show for cmd.exe and PowerShell, run as
    # they show them, in cmd.exe.
    if(CMAKE_CROSSCOMPILING)
      add_test(NAME WindowsRunsTheDocumentedCommands
               COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/docs.sh $<TARGET_FILE:kelvrep>
                       ${CMAKE_CROSSCOMPILING_EMULATOR})
      set_tests_properties(WindowsRunsTheDocumentedCommands PROPERTIES ENVIRONMENT "WINEDEBUG=-all" LABELS windows
                                                                       TIMEOUT 600)
    endif()
    # Ctrl-C needs a console: wine gives one to a program in a terminal.
    find_program(TMUX tmux)
    if(CMAKE_CROSSCOMPILING AND TMUX)
      add_test(NAME WindowsCtrlCLeavesNoTemporaryFile
               COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/interrupt.sh $<TARGET_FILE:kelvrep>
                       ${CMAKE_CROSSCOMPILING_EMULATOR})
      set_tests_properties(WindowsCtrlCLeavesNoTemporaryFile PROPERTIES SKIP_RETURN_CODE 77 LABELS windows
                                                                        TIMEOUT 120)
    endif()
  else()
    # What the tests share: temporary directories, and runs of the program,
    # with the fault library preloaded where a test asks for it.
    add_library(kelvrep_test_support STATIC tests/support/temp_dir.cpp tests/support/tree.cpp
                                           tests/support/run_binary.cpp tests/support/doc_commands.cpp)
    target_include_directories(kelvrep_test_support PUBLIC tests)
    target_link_libraries(kelvrep_test_support PRIVATE kelvrep_flags)
    target_compile_definitions(kelvrep_test_support PRIVATE KELVREP_BINARY="$<TARGET_FILE:kelvrep>"
                                                            KELVREP_FAULT_LIBRARY="$<TARGET_FILE:kelvrep_fault>")
    # Preloaded into the program by the fault tests; never part of it, and
    # not sanitized.
    add_library(kelvrep_fault SHARED tests/fault/fault_inject.cpp)
    target_link_libraries(kelvrep_fault PRIVATE kelvrep_warnings kelvrep_hardening dl)

    target_sources(kelvrep_unit_tests PRIVATE
      tests/driver/driver_test.cpp
      tests/engine/process_stream_test.cpp
      tests/files/temp_file_test.cpp
      tests/files/flush_queue_test.cpp
      tests/platform/flush_ring_test.cpp
      tests/platform/file_search_test.cpp
      tests/platform/current_dir_test.cpp
      tests/platform/packed_names_test.cpp
      tests/files/name_list_test.cpp
      tests/files/look_ahead_test.cpp
      tests/platform/mapped_input_test.cpp
      tests/platform/file_ops_test.cpp
      tests/platform/byte_stream_test.cpp
    )
    target_link_libraries(kelvrep_unit_tests PRIVATE kelvrep_test_support)
    gtest_discover_tests(kelvrep_unit_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit
                                                                            TIMEOUT ${KELVREP_UNIT_TIMEOUT})

    # The program itself, run as a user runs it.
    add_executable(kelvrep_e2e_tests
      tests/e2e/filter_e2e_test.cpp
      tests/e2e/files_e2e_test.cpp
      tests/e2e/tree_e2e_test.cpp
      tests/e2e/faults_e2e_test.cpp
      tests/e2e/shared_blocks_e2e_test.cpp
      tests/e2e/hostile_e2e_test.cpp
      tests/e2e/parallel_e2e_test.cpp
      tests/e2e/options_e2e_test.cpp
      tests/e2e/progress_e2e_test.cpp
      tests/e2e/files0_e2e_test.cpp
      tests/e2e/json_e2e_test.cpp
      tests/e2e/backup_e2e_test.cpp
      tests/e2e/docs_e2e_test.cpp
      tests/e2e/diff_e2e_test.cpp
      tests/e2e/matching_e2e_test.cpp
      tests/e2e/completions_e2e_test.cpp
      tests/e2e/select_e2e_test.cpp
      tests/e2e/pairs_e2e_test.cpp
      tests/e2e/pairs_diff_e2e_test.cpp
    )
    target_link_libraries(kelvrep_e2e_tests PRIVATE kelvrep_flags kelvrep_test_support kelvrep_cmdline kelvrep_files
                                                    kelvrep_engine kelvrep_platform GTest::gtest GTest::gtest_main)
    # The README's examples are run as they stand.
    target_compile_definitions(kelvrep_e2e_tests PRIVATE KELVREP_README="${CMAKE_SOURCE_DIR}/README.md"
                                                     KELVREP_MANUAL="${CMAKE_SOURCE_DIR}/docs/kelvrep.1"
                                                     KELVREP_WINDOWS_DOCS="${CMAKE_SOURCE_DIR}/tests/windows/docs.sh")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
    if(LIBURING_FOUND)
      target_compile_definitions(kelvrep_e2e_tests PRIVATE KELVREP_HAVE_LIBURING)
    endif()
    # The shell completions, where the build made them, and the install
    # that puts them where the shells look.
    target_compile_definitions(kelvrep_e2e_tests PRIVATE KELVREP_COMPLETIONS="${KELVREP_COMPLETIONS}"
                                                     KELVREP_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                     KELVREP_CMAKE="${CMAKE_COMMAND}"
                                                     KELVREP_BUILD_DIR="${CMAKE_BINARY_DIR}")
    add_dependencies(kelvrep_e2e_tests kelvrep kelvrep_fault kelvrep_completions)
    gtest_discover_tests(kelvrep_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e TIMEOUT ${KELVREP_E2E_TIMEOUT})

    # Power cuts at every step of a run, on a FUSE file system that records
    # what the power could take back; skipped where it cannot be mounted.
    add_executable(kelvrep_crash_tests tests/crash/crash_e2e_test.cpp)
    target_link_libraries(kelvrep_crash_tests PRIVATE kelvrep_flags kelvrep_test_support GTest::gtest
                                                      GTest::gtest_main)
    add_dependencies(kelvrep_crash_tests kelvrep kelvrep_fault)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(FUSE3 QUIET IMPORTED_TARGET fuse3)
    endif()
    if(FUSE3_FOUND)
      # A file system, not the program under test: no sanitizer of its own.
      add_executable(crash_fs tests/crash/crash_fs.cpp)
      target_link_libraries(crash_fs PRIVATE kelvrep_warnings kelvrep_hardening PkgConfig::FUSE3)
      add_dependencies(kelvrep_crash_tests crash_fs)
      target_compile_definitions(kelvrep_crash_tests PRIVATE KELVREP_CRASH_FS="$<TARGET_FILE:crash_fs>")
    else()
      message(STATUS "libfuse3 was not found: the power-cut tests are skipped (on Debian: apt-get install "
                     "libfuse3-dev fuse3 pkg-config)")
      target_compile_definitions(kelvrep_crash_tests PRIVATE KELVREP_CRASH_FS="")
    endif()
    # A sanitized program is several times slower: it is cut at every third
    # call only.
    if(KELVREP_SANITIZE OR KELVREP_TSAN)
      target_compile_definitions(kelvrep_crash_tests PRIVATE KELVREP_CRASH_EVERY=3)
    else()
      target_compile_definitions(kelvrep_crash_tests PRIVATE KELVREP_CRASH_EVERY=1)
    endif()
    gtest_discover_tests(kelvrep_crash_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS crash TIMEOUT 900)
  endif()

  if(GROFF)
    # The manual page must render without a single warning.
    add_test(NAME ManualPage.RendersWithoutWarnings
             COMMAND sh -c "out=$(${GROFF} -man -ww -z \"$0\" 2>&1) && test -z \"$out\" || { echo \"$out\"; exit 1; }"
                     ${CMAKE_SOURCE_DIR}/docs/kelvrep.1)
    # Its backslashes and drive letters come out as written (a bare "\d"
    # is a groff escape), in the text for POSIX and in the one for Windows.
    add_test(NAME ManualPage.RendersBackslashes
             COMMAND sh ${CMAKE_SOURCE_DIR}/tests/manual/check_rendered.sh ${GROFF}
                     ${CMAKE_SOURCE_DIR}/docs/kelvrep.1)
    add_test(NAME ManualPage.RendersBackslashesForWindows
             COMMAND sh ${CMAKE_SOURCE_DIR}/tests/manual/check_rendered.sh ${GROFF}
                     ${CMAKE_SOURCE_DIR}/docs/kelvrep.1 -rwindows=1)
    # The KELVREP.DOC this build made: the Windows text with CR LF for
    # Windows, the POSIX text with LF elsewhere.
    if(WIN32)
      set(KELVREP_DOC_SYSTEM windows)
    else()
      set(KELVREP_DOC_SYSTEM posix)
    endif()
    add_test(NAME ManualPage.KelvrepDocForThisSystem
             COMMAND sh ${CMAKE_SOURCE_DIR}/tests/manual/check_doc.sh ${CMAKE_BINARY_DIR}/KELVREP.DOC
                     ${KELVREP_DOC_SYSTEM})
    set_tests_properties(ManualPage.RendersWithoutWarnings ManualPage.RendersBackslashes
                         ManualPage.RendersBackslashesForWindows ManualPage.KelvrepDocForThisSystem
                         PROPERTIES LABELS manual TIMEOUT 60)
  endif()

  include(cmake/layer_checks.cmake)
endif()
