# Cross build for 64-bit Windows (x64) with MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(GAMERUNTIME_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
