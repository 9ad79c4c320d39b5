# The mixer benchmark drives the engine through its own interface and, when
# tools/setup.d/openal.sh could build it, OpenAL Soft through its loopback
# device (static, for this program only).
target_link_libraries(bench_${name} PRIVATE fmod)
set(OPENAL_SOFT_DIR ${CMAKE_SOURCE_DIR}/build-deps/i686/openal)
if(EXISTS ${OPENAL_SOFT_DIR}/lib/libOpenAL32.a)
    target_compile_definitions(bench_${name} PRIVATE HAVE_OPENAL_SOFT AL_LIBTYPE_STATIC AL_ALEXT_PROTOTYPES)
    target_include_directories(bench_${name} PRIVATE ${OPENAL_SOFT_DIR}/include)
    target_link_libraries(bench_${name} PRIVATE ${OPENAL_SOFT_DIR}/lib/libOpenAL32.a winmm ole32)
endif()
