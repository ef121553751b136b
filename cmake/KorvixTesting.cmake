# Test helpers shared by every test folder.
#
#   korvix_add_gtest(NAME <name> SOURCES <files...> [LIBS <targets...>] [FIXTURES <fixture names...>])
#     A GoogleTest executable registered with CTest (run under Wine in the Windows cross build).
#     Compile definitions: KORVIX_SOURCE_DIR (the repository) and KORVIX_FIXTURE_DIR (generated
#     fixtures), both as paths the test process can open (Z:-prefixed under Wine).
#
#   korvix_mips_fixture(NAME <name> SOURCES <files...> [ENTRY <addr>] [CFLAGS <flags...>]
#                       [CART <code>] [TITLE <title>] [CIC <variant>])
#     Compiles C or assembly with Debian's MIPS cross toolchain for the VR4300 and links it flat at
#     ENTRY (default 0x80000400; the entry symbol is _start). Writes into KORVIX_FIXTURE_DIR:
#     <name>.elf, <name>.bin (the flat image), <name>.sym (nm -n) and <name>.z64 (a ROM built by
#     korvix_rombuild). Native builds only; the Windows build reads the native build's fixtures
#     through KORVIX_HOST_FIXTURE_DIR.

if(NOT TARGET GTest::gtest_main)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

if(CMAKE_CROSSCOMPILING)
  set(KORVIX_HOST_FIXTURE_DIR "" CACHE PATH "fixtures folder of a native build of this tree")
  set(KORVIX_FIXTURE_DIR "${KORVIX_HOST_FIXTURE_DIR}")
  if(KORVIX_HOST_FIXTURE_DIR)
    set(KORVIX_HAVE_FIXTURES ON)
  else()
    set(KORVIX_HAVE_FIXTURES OFF)
  endif()
  set(KORVIX_PATH_PREFIX "Z:")
else()
  set(KORVIX_FIXTURE_DIR "${CMAKE_BINARY_DIR}/fixtures")
  find_program(KORVIX_MIPS_GCC mips-linux-gnu-gcc)
  find_program(KORVIX_MIPS_OBJCOPY mips-linux-gnu-objcopy)
  find_program(KORVIX_MIPS_NM mips-linux-gnu-nm)
  if(KORVIX_MIPS_GCC AND KORVIX_MIPS_OBJCOPY AND KORVIX_MIPS_NM)
    set(KORVIX_HAVE_FIXTURES ON)
  else()
    set(KORVIX_HAVE_FIXTURES OFF)
    message(WARNING "MIPS cross toolchain not found: fixture-based tests are left out")
  endif()
  set(KORVIX_PATH_PREFIX "")
endif()
if(KORVIX_FIXTURE_DIR)
  file(MAKE_DIRECTORY ${KORVIX_FIXTURE_DIR})
endif()
if(NOT TARGET korvix_fixtures)
  add_custom_target(korvix_fixtures)
endif()

set(KORVIX_MIPS_CFLAGS -march=vr4300 -mabi=32 -mno-abicalls -fno-pic -fno-pie -G0 -mno-check-zero-division
    -ffreestanding -fno-builtin -nostdlib -mno-gpopt -fno-asynchronous-unwind-tables)

function(korvix_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;FIXTURES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${T_NAME} PRIVATE
    KORVIX_SOURCE_DIR="${KORVIX_PATH_PREFIX}${PROJECT_SOURCE_DIR}"
    KORVIX_FIXTURE_DIR="${KORVIX_PATH_PREFIX}${KORVIX_FIXTURE_DIR}")
  if(T_FIXTURES AND NOT CMAKE_CROSSCOMPILING)
    add_dependencies(${T_NAME} korvix_fixtures)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

function(korvix_mips_fixture)
  cmake_parse_arguments(F "" "NAME;ENTRY;CART;TITLE;CIC" "SOURCES;CFLAGS" ${ARGN})
  if(CMAKE_CROSSCOMPILING OR NOT KORVIX_HAVE_FIXTURES)
    return()
  endif()
  if(NOT F_ENTRY)
    set(F_ENTRY 0x80000400)
  endif()
  if(NOT F_CART)
    set(F_CART NTSE)
  endif()
  if(NOT F_TITLE)
    set(F_TITLE "TESSARO FIXTURE")
  endif()
  if(NOT F_CIC)
    set(F_CIC 6102)
  endif()
  set(out ${KORVIX_FIXTURE_DIR}/${F_NAME})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/mips_${F_NAME})
  file(MAKE_DIRECTORY ${work})
  set(ENTRY ${F_ENTRY})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/mips_fixture.ld.in ${work}/link.ld @ONLY)
  set(objects)
  foreach(src ${F_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(stem ${src} NAME)
    get_filename_component(dir ${abs} DIRECTORY)
    # The headers beside a source (C headers, assembler includes) are what it can include; a change
    # to one rebuilds it.
    file(GLOB headers ${dir}/*.h ${dir}/*.inc)
    set(obj ${work}/${stem}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${KORVIX_MIPS_GCC} ${KORVIX_MIPS_CFLAGS} ${F_CFLAGS} -c ${abs} -o ${obj}
      DEPENDS ${abs} ${headers} VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  add_custom_command(OUTPUT ${out}.elf ${out}.bin ${out}.sym ${out}.z64
    COMMAND ${KORVIX_MIPS_GCC} ${KORVIX_MIPS_CFLAGS} -static -no-pie -Wl,-T,${work}/link.ld -Wl,--build-id=none
            -o ${out}.elf ${objects}
    COMMAND ${KORVIX_MIPS_OBJCOPY} -O binary ${out}.elf ${out}.bin
    COMMAND ${KORVIX_MIPS_NM} -n ${out}.elf > ${out}.sym
    COMMAND $<TARGET_FILE:korvix_rombuild> -o ${out}.z64 --code ${out}.bin --entry ${F_ENTRY}
            --cart ${F_CART} --title ${F_TITLE} --cic ${F_CIC}
    DEPENDS ${objects} ${work}/link.ld korvix_rombuild VERBATIM)
  add_custom_target(fixture_${F_NAME} DEPENDS ${out}.elf ${out}.bin ${out}.sym ${out}.z64)
  add_dependencies(korvix_fixtures fixture_${F_NAME})
endfunction()
