# Child processes, loopback sockets and the data path probes' transport.

if(TARNVEL_PLATFORM STREQUAL "host")
  tarnvel_library(tarnvel_platform_children
    ${CMAKE_CURRENT_LIST_DIR}/probe_exchange.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/processes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/loopback_socket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/http_probe.cpp)
  target_link_libraries(tarnvel_platform_children PUBLIC tarnvel_platform_machine)
else()
  tarnvel_library(tarnvel_platform_children
    ${CMAKE_CURRENT_LIST_DIR}/probe_exchange.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/processes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/loopback_socket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/http_probe.cpp)
  target_link_libraries(tarnvel_platform_children PUBLIC tarnvel_platform_base ws2_32 winhttp)
endif()
