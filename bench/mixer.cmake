# The mixer benchmark drives the engine through its own interface and, when
# tools/setup.d/openal.sh could build it, OpenAL Soft through its loopback
# device (static, for this program only). A library that does not link
# leaves the benchmark without the comparison rather than the build broken.
target_link_libraries(bench_${name} PRIVATE fmod)
set(OPENAL_SOFT_DIR ${GAMERUNTIME_DEPS_DIR}/openal)
if(EXISTS ${OPENAL_SOFT_DIR}/lib/libOpenAL32.a)
    set(openal_libs ${OPENAL_SOFT_DIR}/lib/libOpenAL32.a)
    if(EXISTS ${OPENAL_SOFT_DIR}/lib/libOpenAL32common.a)
        list(APPEND openal_libs ${OPENAL_SOFT_DIR}/lib/libOpenAL32common.a)
    endif()
    list(APPEND openal_libs winmm ole32)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_INCLUDES ${OPENAL_SOFT_DIR}/include)
    set(CMAKE_REQUIRED_DEFINITIONS -DAL_LIBTYPE_STATIC -DAL_ALEXT_PROTOTYPES)
    set(CMAKE_REQUIRED_LIBRARIES ${openal_libs} -static)
    check_cxx_source_compiles("
        #include <AL/alc.h>
        #include <AL/alext.h>
        int main() { return alcLoopbackOpenDeviceSOFT(nullptr) != nullptr; }" OPENAL_SOFT_LINKS)
    unset(CMAKE_REQUIRED_INCLUDES)
    unset(CMAKE_REQUIRED_DEFINITIONS)
    unset(CMAKE_REQUIRED_LIBRARIES)
    if(OPENAL_SOFT_LINKS)
        target_compile_definitions(bench_${name} PRIVATE HAVE_OPENAL_SOFT AL_LIBTYPE_STATIC AL_ALEXT_PROTOTYPES)
        target_include_directories(bench_${name} PRIVATE ${OPENAL_SOFT_DIR}/include)
        target_link_libraries(bench_${name} PRIVATE ${openal_libs})
    else()
        message(STATUS "OpenAL Soft in ${OPENAL_SOFT_DIR} does not link: bench_mixer runs without it")
    endif()
endif()
