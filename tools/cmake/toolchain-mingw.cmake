# Shared by the cross toolchain files of both targets; each sets
# GAMERUNTIME_TRIPLE (i686-w64-mingw32 or x86_64-w64-mingw32) and includes
# this file. The -posix thread model: GoogleTest needs std::mutex, which the
# -win32 variant lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${GAMERUNTIME_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GAMERUNTIME_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${GAMERUNTIME_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${GAMERUNTIME_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Installed in an SDK (in its tools/ folder), the toolchain files also make
# the SDK's package found: find_package(GameRuntime) needs no path.
get_filename_component(_sdk_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(EXISTS "${_sdk_root}/lib/cmake/GameRuntime/GameRuntimeConfig.cmake")
    list(APPEND CMAKE_FIND_ROOT_PATH "${_sdk_root}")
    list(APPEND CMAKE_PREFIX_PATH "${_sdk_root}")
endif()
