# The layers keep to their order: for each layer, a file that includes a
# header of every layer it links builds with what the layer's own files
# build with, and one that includes a header of a layer that is not below
# it does not, because that header is not found. The order is written here
# once more, as the rule the links of cmake/layers.cmake must keep. Each
# check is a target of its own, outside the default build, that its test
# builds; the tests take turns, since each builds in this folder.
set(KELVREP_BELOW_platform "")
set(KELVREP_BELOW_engine platform)
set(KELVREP_BELOW_files engine platform)
set(KELVREP_BELOW_cmdline files engine platform)
set(KELVREP_BELOW_driver cmdline files engine platform)

set(KELVREP_LAYER_HEADER_platform platform/utf8.h)
set(KELVREP_LAYER_HEADER_engine engine/replacement.h)
set(KELVREP_LAYER_HEADER_files files/tuning.h)
set(KELVREP_LAYER_HEADER_cmdline cmdline/hex_literal.h)
set(KELVREP_LAYER_HEADER_driver driver/driver.h)

# A check target for layer that includes the headers given, and its test.
function(kelvrep_layer_check layer name)
  set(target kelvrep_layer_check_${layer}_${name})
  set(file ${CMAKE_BINARY_DIR}/layer_checks/${layer}_${name}.cpp)
  set(includes "")
  foreach(header IN LISTS ARGN)
    string(APPEND includes "#include \"${header}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "// A file of the ${layer} layer.\n${includes}" @ONLY)
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${file})
  get_property(uses TARGET kelvrep_${layer} PROPERTY KELVREP_USES)
  target_link_libraries(${target} PRIVATE kelvrep_flags kelvrep_${layer})
  foreach(lower IN LISTS uses)
    target_link_libraries(${target} PRIVATE kelvrep_${lower})
  endforeach()
  add_test(NAME Layers.${layer}_${name}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${target} --config $<CONFIG>)
  set_tests_properties(Layers.${layer}_${name} PROPERTIES LABELS build TIMEOUT 120 RESOURCE_LOCK build_folder)
endfunction()

get_property(kelvrep_layers GLOBAL PROPERTY KELVREP_LAYERS)
foreach(layer IN LISTS kelvrep_layers)
  get_property(uses TARGET kelvrep_${layer} PROPERTY KELVREP_USES)
  set(allowed ${KELVREP_LAYER_HEADER_${layer}})
  foreach(lower IN LISTS uses)
    list(APPEND allowed ${KELVREP_LAYER_HEADER_${lower}})
  endforeach()
  kelvrep_layer_check(${layer} builds_with_what_it_uses ${allowed})
  foreach(other IN LISTS kelvrep_layers)
    if(NOT other STREQUAL layer AND NOT other IN_LIST KELVREP_BELOW_${layer})
      set(header ${KELVREP_LAYER_HEADER_${other}})
      kelvrep_layer_check(${layer} cannot_include_${other} ${header})
      # GCC: "x.h: No such file or directory"; clang: "'x.h' file not found".
      string(REPLACE "." "\\." pattern "${header}")
      set_tests_properties(Layers.${layer}_cannot_include_${other} PROPERTIES
                           PASS_REGULAR_EXPRESSION "${pattern}'?:? (No such file or directory|file not found)")
    endif()
  endforeach()
endforeach()
