# Cross build for 32-bit Windows with MinGW-w64 (the -posix thread model:
# GoogleTest needs std::mutex, which the -win32 variant lacks).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Installed in an SDK (as tools/toolchain-i686-mingw.cmake), this file also
# makes the SDK's package found: find_package(GameRuntime) needs no path.
get_filename_component(_sdk_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(EXISTS "${_sdk_root}/lib/cmake/GameRuntime/GameRuntimeConfig.cmake")
    list(APPEND CMAKE_FIND_ROOT_PATH "${_sdk_root}")
    list(APPEND CMAKE_PREFIX_PATH "${_sdk_root}")
endif()
