# The Win32 launcher program. The window, build and launch code is a library so that the tests
# drive the same window procedure the program runs.
add_library(launcher_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/build_pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win32_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/build_worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/game_launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/play_flow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launcher_window.cpp
)
target_include_directories(launcher_app PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(launcher_app PUBLIC launcher_logic launcher_dialogs user32 gdi32 comctl32 comdlg32 uxtheme)

add_executable(launcher WIN32 ${CMAKE_CURRENT_LIST_DIR}/launcher_main.cpp)
target_link_libraries(launcher PRIVATE launcher_app)
