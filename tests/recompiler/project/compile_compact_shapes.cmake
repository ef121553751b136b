# The compact form of the costly boot-segment shapes (tools/rom_builder/project_shapes.hpp), with
# bodies cut small, compiles part by part with warnings as errors: every goto has its label, no
# jump crosses an initialisation, every entry's label exists.
#   cmake -DROMBUILD=... -DCLI=... -DCXX=... -DINCLUDE=... -DOUT=... -P compile_compact_shapes.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -E rm -rf ${OUT})
file(MAKE_DIRECTORY ${OUT})
foreach(shape zerofill:65536 datablock:24576)
  string(REGEX REPLACE ":.*" "" name ${shape})
  execute_process(COMMAND ${ROMBUILD} -o ${OUT}/${name}.z64 --shape ${shape} --cart NSHP RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "korvix_rombuild failed for ${shape}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env KORVIX_COMPACT_BODY_STEPS=200
                          ${CLI} --compact ${OUT}/${name}.z64 ${OUT}/${name}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "korvix_cli --compact failed on ${shape} (${rc}): ${err}")
  endif()
  file(GLOB parts ${OUT}/${name}/src/boot_segment_*.cpp)
  list(APPEND parts ${OUT}/${name}/src/recomp_manifest.cpp)
  foreach(part ${parts})
    execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Werror
                            -I${INCLUDE} -I${OUT}/${name} ${part}
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      string(SUBSTRING "${err}" 0 3000 err)
      message(FATAL_ERROR "${part} did not compile (${rc}): ${err}")
    endif()
  endforeach()
endforeach()
