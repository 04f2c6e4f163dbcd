# The completions of bash, zsh and fish, made from the option table by a
# program of the build when it changes, and installed where each shell
# looks for them. Not on Windows, whose shells read none of them.
if(NOT WIN32)
  add_executable(kelvrep_make_completions src/driver/make_completions.cpp)
  target_link_libraries(kelvrep_make_completions PRIVATE kelvrep_flags kelvrep_cmdline kelvrep_files
                                                         kelvrep_engine kelvrep_platform)
  set(KELVREP_COMPLETIONS ${CMAKE_BINARY_DIR}/completions)
  # A ThreadSanitizer build's program runs as its tests do (see test.sh):
  # without the randomized mappings GCC 12's runtime cannot always place
  # its shadow memory among.
  # Otherwise by its target's name, which a cross-build's emulator runs.
  set(KELVREP_RUN_GENERATOR kelvrep_make_completions)
  if(KELVREP_TSAN)
    find_program(SETARCH setarch)
    if(SETARCH)
      set(KELVREP_RUN_GENERATOR ${SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R $<TARGET_FILE:kelvrep_make_completions>)
    endif()
  endif()
  add_custom_command(
    OUTPUT ${KELVREP_COMPLETIONS}/kelvrep ${KELVREP_COMPLETIONS}/_kelvrep ${KELVREP_COMPLETIONS}/kelvrep.fish
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KELVREP_COMPLETIONS}
    COMMAND ${KELVREP_RUN_GENERATOR} ${KELVREP_COMPLETIONS}
    DEPENDS kelvrep_make_completions
    COMMENT "Making the shell completions from the option table")
  add_custom_target(kelvrep_completions ALL
                    DEPENDS ${KELVREP_COMPLETIONS}/kelvrep ${KELVREP_COMPLETIONS}/_kelvrep
                            ${KELVREP_COMPLETIONS}/kelvrep.fish)
  include(GNUInstallDirs)
  install(FILES ${KELVREP_COMPLETIONS}/kelvrep DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${KELVREP_COMPLETIONS}/_kelvrep DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  install(FILES ${KELVREP_COMPLETIONS}/kelvrep.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endif()
