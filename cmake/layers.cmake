# The layers of the program, each a library of its own:
#
#   platform <- engine <- files <- cmdline <- driver
#
# A layer calls only the layers below it. Each has an include root of its
# own in the build folder, holding just its folder of src/ (a link to it),
# so that "engine/x.h" is found only by a target that links the engine: a
# header of a layer above is not found, and that file does not build.
#
#   kelvrep_layer(NAME USES lower... SOURCES file...)
#
# makes the library kelvrep_NAME of the sources (their paths from the top
# of the project), linked to the layers it uses. Its own headers are
# public; a target that includes a header of it that includes another
# layer's links that layer too.
function(kelvrep_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES;SOURCES")
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${layer} ${root}/${layer} RESULT linked SYMBOLIC)
  if(NOT linked EQUAL 0)
    message(FATAL_ERROR "cannot link ${root}/${layer} to src/${layer} (${linked}): the layers' "
                        "include roots need a file system that takes symbolic links")
  endif()
  add_library(kelvrep_${layer} STATIC ${arg_SOURCES})
  target_include_directories(kelvrep_${layer} PUBLIC ${root})
  target_link_libraries(kelvrep_${layer} PRIVATE kelvrep_flags)
  foreach(lower IN LISTS arg_USES)
    target_link_libraries(kelvrep_${layer} PRIVATE kelvrep_${lower})
  endforeach()
  set_property(TARGET kelvrep_${layer} PROPERTY KELVREP_USES ${arg_USES})
  set_property(GLOBAL APPEND PROPERTY KELVREP_LAYERS ${layer})
endfunction()
