# Portable launcher logic: paths, ROM discovery, the ROM-path store and the settings file.
add_library(launcher_logic STATIC
  ${CMAKE_CURRENT_LIST_DIR}/launcher_paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rom_discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rom_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rom_pick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_lists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_file.cpp
)
# The code-page conversions and the file replacement are the only platform-specific pieces.
if(WIN32)
  target_sources(launcher_logic PRIVATE ${CMAKE_CURRENT_LIST_DIR}/launcher_platform_win32.cpp)
else()
  target_sources(launcher_logic PRIVATE ${CMAKE_CURRENT_LIST_DIR}/launcher_platform_native.cpp)
endif()
target_include_directories(launcher_logic PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/include)

# The Win32 pieces of discovery: the ROM open dialog and the module folder.
if(WIN32)
  add_library(launcher_dialogs STATIC
    ${CMAKE_CURRENT_LIST_DIR}/win32_pick_rom.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32_launch_dir.cpp
  )
  target_link_libraries(launcher_dialogs PUBLIC launcher_logic comdlg32 user32)
endif()
