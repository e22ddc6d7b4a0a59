# The ports DNS leak protection uses beyond the network ports: the WFP
# engine, the registry and the resolver cache. On the host the emulated
# machine implements them; core code links the one name in both builds.

if(TARNVEL_PLATFORM STREQUAL "host")
  add_library(tarnvel_platform_dns INTERFACE)
  target_link_libraries(tarnvel_platform_dns INTERFACE tarnvel_platform_machine)
else()
  tarnvel_library(tarnvel_platform_dns
    ${CMAKE_CURRENT_LIST_DIR}/win32/wfp_engine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/registry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/resolver_cache.cpp)
  target_link_libraries(tarnvel_platform_dns PUBLIC
    tarnvel_platform_rules tarnvel_platform_base fwpuclnt advapi32)
endif()
