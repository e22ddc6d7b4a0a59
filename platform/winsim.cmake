# Windows rules that need no operating system (both builds), and on the host
# the emulated Windows machine that implements the network, firewall,
# registry, device and proxy ports.

tarnvel_library(tarnvel_platform_rules
  ${CMAKE_CURRENT_LIST_DIR}/windows_command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_types.cpp)

if(TARNVEL_PLATFORM STREQUAL "host")
  tarnvel_library(tarnvel_platform_machine
    ${CMAKE_CURRENT_LIST_DIR}/host/winsim/machine_state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/winsim/machine_rules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/winsim/process_identity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/winsim/state_codec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/winsim/machine_store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/winsim/typical_machine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/winsim/registry_keys.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/winsim/data_path.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/winsim/ip_helper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/winsim/wintun_library.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/winsim/device_tree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/winsim/network_profiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/winsim/registry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/winsim/wfp_engine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/winsim/system_proxy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/winsim/resolver_cache.cpp)
  target_link_libraries(tarnvel_platform_machine PUBLIC tarnvel_platform_rules tarnvel_platform_base)
endif()
