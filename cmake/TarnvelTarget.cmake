# Shared settings for every target of the project.

# The fuzz build instruments every library for libFuzzer's coverage feedback;
# only the fuzz targets link libFuzzer's main.
if(TARNVEL_BUILD_FUZZ AND NOT WIN32)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(TARNVEL_SANITIZE AND NOT WIN32)
  add_compile_options(-fsanitize=${TARNVEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TARNVEL_SANITIZE})
endif()

# Header-only libraries from Debian's packages for the mingw build, which must
# never see the host's /usr/include: a folder that holds only /usr/include/<tree>,
# its path in <out_var>.
function(tarnvel_host_header_folder tree out_var)
  set(_root ${CMAKE_BINARY_DIR}/${tree}-include)
  if(NOT EXISTS ${_root}/${tree} AND EXISTS /usr/include/${tree})
    file(MAKE_DIRECTORY ${_root})
    file(CREATE_LINK /usr/include/${tree} ${_root}/${tree} SYMBOLIC)
  endif()
  set(${out_var} ${_root} PARENT_SCOPE)
endfunction()

# Boost.Regex is header-only.
set(TARNVEL_BOOST_INCLUDE "")
if(WIN32)
  tarnvel_host_header_folder(boost TARNVEL_BOOST_INCLUDE)
endif()

function(tarnvel_defaults target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(TARNVEL_BOOST_INCLUDE)
    target_include_directories(${target} SYSTEM PUBLIC ${TARNVEL_BOOST_INCLUDE})
  endif()
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wimplicit-fallthrough -Werror)
  if(WIN32)
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  endif()
endfunction()

# A core library: one folder of the portable core.
function(tarnvel_library target)
  add_library(${target} STATIC ${ARGN})
  tarnvel_defaults(${target})
endfunction()

function(tarnvel_executable target)
  add_executable(${target} ${ARGN})
  tarnvel_defaults(${target})
  if(WIN32)
    # A bare Windows has no mingw runtime DLLs.
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()
