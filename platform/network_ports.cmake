# The network ports the adapter holder and the routing code use: IP Helper,
# SetupAPI devices, network profiles, the Wintun library and name resolution.
# On the host the emulated machine implements the first four.

if(TARNVEL_PLATFORM STREQUAL "host")
  tarnvel_library(tarnvel_platform_network
    ${CMAKE_CURRENT_LIST_DIR}/host/name_resolution.cpp)
  target_link_libraries(tarnvel_platform_network PUBLIC tarnvel_platform_machine)
else()
  tarnvel_library(tarnvel_platform_network
    ${CMAKE_CURRENT_LIST_DIR}/win32/name_resolution.cpp)
  target_link_libraries(tarnvel_platform_network PUBLIC tarnvel_platform_rules tarnvel_platform_base ws2_32)
endif()
