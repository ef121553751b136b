# Runs korvix_cli on a fixture ROM into OUT (with the learned-address file LEARNED when given),
# then writes OUT/instrumented/boot_segment_00.cpp: the generated functions with a call of
# korvix_cov(address) at every instruction's marker (its label, or its address comment where
# nothing jumps), so that the test can tell which instructions ran.
execute_process(COMMAND ${CMAKE_COMMAND} -E rm -rf ${OUT})
set(learned)
if(LEARNED)
  set(learned --learned ${LEARNED})
endif()
execute_process(COMMAND ${CLI} ${ROM} ${OUT} ${learned} RESULT_VARIABLE rc OUTPUT_FILE ${OUT}.log ERROR_FILE ${OUT}.err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${OUT}/src/boot_segment_00.cpp)
  file(READ ${OUT}.err err)
  message(FATAL_ERROR "korvix_cli failed on ${ROM} (${rc}): ${err}")
endif()
file(READ ${OUT}/src/boot_segment_00.cpp text)
foreach(pass 1 2)
  # A marker directly after a marker line needs the second pass (regex matches do not overlap).
  string(REGEX REPLACE "\nL_([0-9A-F]+):;\n" "\nL_\\1:; korvix_cov(0x\\1u);\n" text "${text}")
  string(REGEX REPLACE "\n// ([0-9A-F]+)\n" "\nkorvix_cov(0x\\1u);\n" text "${text}")
endforeach()
string(REPLACE "#include \"korvix_ctx.hpp\"\n" "#include \"korvix_ctx.hpp\"\nvoid korvix_cov(uint32_t vaddr);\n" text "${text}")
file(WRITE ${OUT}/instrumented/boot_segment_00.cpp "${text}")
