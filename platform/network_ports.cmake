# The network ports the adapter holder and the routing code use: IP Helper,
# SetupAPI devices, network profiles, the Wintun library and name resolution.
# On the host the emulated machine implements the first four.

if(TARNVEL_PLATFORM STREQUAL "host")
  tarnvel_library(tarnvel_platform_network
    ${CMAKE_CURRENT_LIST_DIR}/host/name_resolution.cpp)
  target_link_libraries(tarnvel_platform_network PUBLIC tarnvel_platform_machine)
else()
  tarnvel_library(tarnvel_platform_network
    ${CMAKE_CURRENT_LIST_DIR}/win32/name_resolution.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/ip_helper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/device_tree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/network_profiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/wintun_library.cpp)
  target_link_libraries(tarnvel_platform_network PUBLIC
    tarnvel_platform_rules tarnvel_platform_base iphlpapi ws2_32 setupapi cfgmgr32 ole32 oleaut32)
endif()
