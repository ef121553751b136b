# Builds a generated project as a native program: the project's sources exactly as korvix_cli
# wrote them, with the toolkit's native entry point (native_main.cpp) in place of the Windows
# runner src/main_runner.cpp. The caller defines the n64_native_runtime library.
#
#   korvix_project_cart_code(<var> <project_dir>)
#     The cartridge code the project's runner searches for (its kTargetCartCode).
#
#   korvix_native_runner(<target> PROJECT <dir> CART <code> [SOURCES <files...>])
#     SOURCES defaults to every src/*.cpp of the project except main_runner.cpp; name them when
#     the project is generated during the build. A project whose segment is in parts gets its
#     context header precompiled. With KORVIX_NATIVE_WINDOW on (the default) and
#     SDL2 found, the program shows the VI picture in a window (<target>_HAS_WINDOW tells).

set(KORVIX_NATIVE_RUNNER_DIR ${CMAKE_CURRENT_LIST_DIR})
option(KORVIX_NATIVE_WINDOW "Show the picture in an SDL2 window when SDL2 is found" ON)

function(korvix_project_cart_code var project)
  set(runner ${project}/src/main_runner.cpp)
  if(NOT EXISTS ${runner})
    message(FATAL_ERROR "${project} is not a generated project: ${runner} is missing")
  endif()
  file(STRINGS ${runner} line REGEX "kTargetCartCode = \"[^\"]*\"" LIMIT_COUNT 1)
  if(NOT line MATCHES "kTargetCartCode = \"([^\"]*)\"")
    message(FATAL_ERROR "no kTargetCartCode in ${runner}")
  endif()
  set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

function(korvix_native_runner target)
  cmake_parse_arguments(R "" "PROJECT;CART" "SOURCES" ${ARGN})
  set(has_window OFF)
  if(NOT R_SOURCES)
    file(GLOB R_SOURCES CONFIGURE_DEPENDS ${R_PROJECT}/src/*.cpp)
    list(FILTER R_SOURCES EXCLUDE REGEX "/main_runner\\.cpp$")
  endif()
  find_package(Threads REQUIRED)
  add_executable(${target} ${R_SOURCES} ${KORVIX_NATIVE_RUNNER_DIR}/native_main.cpp)
  # A project in parts (korvix_cli --compact) includes its context header in every part: it is
  # compiled once, beforehand.
  set(segment_parts ${R_SOURCES})
  list(FILTER segment_parts INCLUDE REGEX "/boot_segment_[0-9]+\\.cpp$")
  list(LENGTH segment_parts parts)
  if(parts GREATER 1)
    target_precompile_headers(${target} PRIVATE ${R_PROJECT}/korvix_ctx.hpp)
    set_source_files_properties(${KORVIX_NATIVE_RUNNER_DIR}/native_main.cpp TARGET_DIRECTORY ${target}
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  target_include_directories(${target} PRIVATE ${R_PROJECT} ${KORVIX_NATIVE_RUNNER_DIR})
  target_compile_definitions(${target} PRIVATE KORVIX_TARGET_CART_CODE="${R_CART}")
  target_link_libraries(${target} PRIVATE n64_native_runtime Threads::Threads)
  if(KORVIX_NATIVE_WINDOW)
    find_package(SDL2 QUIET)
    if(TARGET SDL2::SDL2)
      target_compile_definitions(${target} PRIVATE KORVIX_WITH_SDL2)
      target_link_libraries(${target} PRIVATE SDL2::SDL2)
      set(has_window ON)
    endif()
  endif()
  set(${target}_HAS_WINDOW ${has_window} PARENT_SCOPE)
endfunction()
