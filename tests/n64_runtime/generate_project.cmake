# Runs korvix_cli on a fixture ROM into OUT (with the learned-address file LEARNED when given; in
# the compact form with COMPACT_STEPS set, bodies cut at that many steps), then writes
# OUT/instrumented/boot_segment_00.cpp: the generated functions (all segment parts, in order) with
# a call of korvix_cov(address) at every instruction's marker (its label, or its address comment
# where nothing jumps), so that the test can tell which instructions ran.
execute_process(COMMAND ${CMAKE_COMMAND} -E rm -rf ${OUT})
set(learned)
if(LEARNED)
  set(learned --learned ${LEARNED})
endif()
set(run ${CLI})
if(COMPACT_STEPS)
  set(run ${CMAKE_COMMAND} -E env KORVIX_COMPACT_BODY_STEPS=${COMPACT_STEPS} ${CLI} --compact)
endif()
execute_process(COMMAND ${run} ${ROM} ${OUT} ${learned} RESULT_VARIABLE rc OUTPUT_FILE ${OUT}.log ERROR_FILE ${OUT}.err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${OUT}/src/boot_segment_00.cpp)
  file(READ ${OUT}.err err)
  message(FATAL_ERROR "korvix_cli failed on ${ROM} (${rc}): ${err}")
endif()
file(GLOB parts ${OUT}/src/boot_segment_*.cpp)
list(SORT parts)
set(text)
foreach(part ${parts})
  file(READ ${part} part_text)
  string(APPEND text "${part_text}")
endforeach()
foreach(pass 1 2)
  # A marker directly after a marker line needs the second pass (regex matches do not overlap).
  string(REGEX REPLACE "\nL_([0-9A-F]+):;\n" "\nL_\\1:; korvix_cov(0x\\1u);\n" text "${text}")
  string(REGEX REPLACE "\n// ([0-9A-F]+)\n" "\nkorvix_cov(0x\\1u);\n" text "${text}")
endforeach()
string(REPLACE "#include \"korvix_ctx.hpp\"\n" "#include \"korvix_ctx.hpp\"\nvoid korvix_cov(uint32_t vaddr);\n" text "${text}")
file(WRITE ${OUT}/instrumented/boot_segment_00.cpp "${text}")
