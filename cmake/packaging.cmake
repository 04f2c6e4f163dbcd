# Windows: a zip of the program and its manual as KELVREP.DOC beside it,
# the way such tools are handed round, and the licence.
if(WIN32)
  install(TARGETS kelvrep RUNTIME DESTINATION .)
  if(GROFF)
    install(FILES ${CMAKE_BINARY_DIR}/KELVREP.DOC DESTINATION .)
  endif()
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME kelvrep)
  set(CPACK_PACKAGE_FILE_NAME kelvrep-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
else()
  # Installation: the program, its manual page (compressed, as distributions
  # keep them), the same manual as plain text (KELVREP.DOC, which the banner
  # names, made from the page by groff), the licence and the changelog.
  include(GNUInstallDirs)
  if(GROFF)
    install(FILES ${CMAKE_BINARY_DIR}/KELVREP.DOC DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
  install(TARGETS kelvrep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(CMAKE_OBJCOPY AND NOT WIN32)
    # The compilers' notes of themselves are of no use in an installed program.
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kelvrep\")")
  endif()
  find_program(GZIP gzip)
  if(GZIP)
    add_custom_command(
      OUTPUT ${CMAKE_BINARY_DIR}/kelvrep.1.gz ${CMAKE_BINARY_DIR}/changelog.gz
      COMMAND ${GZIP} -9n -c ${CMAKE_SOURCE_DIR}/docs/kelvrep.1 > ${CMAKE_BINARY_DIR}/kelvrep.1.gz
      COMMAND ${GZIP} -9n -c ${CMAKE_SOURCE_DIR}/docs/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
      DEPENDS ${CMAKE_SOURCE_DIR}/docs/kelvrep.1 ${CMAKE_SOURCE_DIR}/docs/changelog
      COMMENT "Compressing the manual page and the changelog")
    add_custom_target(kelvrep_gz ALL DEPENDS ${CMAKE_BINARY_DIR}/kelvrep.1.gz ${CMAKE_BINARY_DIR}/changelog.gz)
    install(FILES ${CMAKE_BINARY_DIR}/kelvrep.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  else()
    install(FILES docs/kelvrep.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES docs/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
  install(FILES docs/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # A Debian package, as a distribution would take it: stripped, with its
  # copyright file and changelog.
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME kelvrep)
  set(CPACK_PACKAGE_CONTACT "kelvrep developers <kelvrep@example.org>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "replace one byte string by another in files, trees or a stream")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "kelvrep replaces every occurrence of one byte string by another inside\nfiles: in one directory, in a whole tree, or from standard input to\nstandard output. Either string may be text or a hexadecimal literal, so\nany byte can be searched and replaced. Files are rewritten through a\ntemporary file and one rename, so a file is never left half-written.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  include(CPack)
endif()

