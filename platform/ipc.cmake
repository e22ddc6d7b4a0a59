# The control channel's platform side: the service pipe (server and client
# ends) and the caller process queries.
if(TARNVEL_PLATFORM STREQUAL "host")
  tarnvel_library(tarnvel_platform_ipc
    ${CMAKE_CURRENT_LIST_DIR}/host/socket_stream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/pidfd_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/pipe_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host/pipe_client.cpp)
else()
  tarnvel_library(tarnvel_platform_ipc
    ${CMAKE_CURRENT_LIST_DIR}/win32/pipe_stream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/caller_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/pipe_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/pipe_client.cpp)
endif()
target_link_libraries(tarnvel_platform_ipc PUBLIC tarnvel_platform_base)
