# Shell folders (application data, Program Files) for component discovery.

if(TARNVEL_PLATFORM STREQUAL "host")
  tarnvel_library(tarnvel_platform_shell_folders
    ${CMAKE_CURRENT_LIST_DIR}/host/shell_folders.cpp)
  target_link_libraries(tarnvel_platform_shell_folders PUBLIC tarnvel_platform_base)
else()
  tarnvel_library(tarnvel_platform_shell_folders
    ${CMAKE_CURRENT_LIST_DIR}/win32/shell_folders.cpp)
  target_link_libraries(tarnvel_platform_shell_folders PUBLIC tarnvel_platform_base shell32)
endif()
