# The system proxy (WinINet per-connection options) and the service's own
# environment block. On the host the proxy options live in the emulated
# machine.

if(TARNVEL_PLATFORM STREQUAL "host")
  add_library(tarnvel_platform_system_proxy INTERFACE)
  target_link_libraries(tarnvel_platform_system_proxy INTERFACE tarnvel_platform_machine)
  tarnvel_library(tarnvel_platform_environment
    ${CMAKE_CURRENT_LIST_DIR}/host/process_environment.cpp)
  target_link_libraries(tarnvel_platform_environment PUBLIC tarnvel_platform_base)
else()
  tarnvel_library(tarnvel_platform_system_proxy
    ${CMAKE_CURRENT_LIST_DIR}/win32/system_proxy.cpp)
  target_link_libraries(tarnvel_platform_system_proxy PUBLIC tarnvel_platform_base wininet)
  tarnvel_library(tarnvel_platform_environment
    ${CMAKE_CURRENT_LIST_DIR}/win32/process_environment.cpp)
  target_link_libraries(tarnvel_platform_environment PUBLIC tarnvel_platform_base)
endif()
