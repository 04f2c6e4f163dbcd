# KELVREP.DOC: the manual page as plain text. A Windows build gets the
# manual's Windows text (groff's register windows set to 1: drive letters,
# attributes, no POSIX calls) with CR LF line ends.
find_program(GROFF groff)
if(GROFF)
  if(WIN32)
    set(KELVREP_DOC_TEXT ${CMAKE_BINARY_DIR}/kelvrep-windows.txt)
    file(WRITE ${CMAKE_BINARY_DIR}/crlf.cmake
         "file(READ \${IN} text)\nstring(REPLACE \"\\n\" \"\\r\\n\" text \"\${text}\")\n"
         "file(WRITE \${OUT} \"\${text}\")\n")
    add_custom_command(
      OUTPUT ${CMAKE_BINARY_DIR}/KELVREP.DOC
      COMMAND ${GROFF} -man -Tascii -P-cbou -ww -rwindows=1 ${CMAKE_SOURCE_DIR}/docs/kelvrep.1 > ${KELVREP_DOC_TEXT}
      COMMAND ${CMAKE_COMMAND} -DIN=${KELVREP_DOC_TEXT} -DOUT=${CMAKE_BINARY_DIR}/KELVREP.DOC
              -P ${CMAKE_BINARY_DIR}/crlf.cmake
      DEPENDS ${CMAKE_SOURCE_DIR}/docs/kelvrep.1
      COMMENT "Making KELVREP.DOC, for Windows, from the manual page")
  else()
    add_custom_command(
      OUTPUT ${CMAKE_BINARY_DIR}/KELVREP.DOC
      COMMAND ${GROFF} -man -Tascii -P-cbou -ww ${CMAKE_SOURCE_DIR}/docs/kelvrep.1 > ${CMAKE_BINARY_DIR}/KELVREP.DOC
      DEPENDS ${CMAKE_SOURCE_DIR}/docs/kelvrep.1
      COMMENT "Making KELVREP.DOC from the manual page")
  endif()
  add_custom_target(kelvrep_doc ALL DEPENDS ${CMAKE_BINARY_DIR}/KELVREP.DOC)
else()
  message(STATUS "groff was not found: KELVREP.DOC is not made or installed")
endif()

