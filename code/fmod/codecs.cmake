# Third-party decoders of fmod.dll: libmpg123 (MP3/MP2), libxmp (modules) and
# stb_vorbis (Ogg Vorbis), built for the target by tools/setup.d/thirdparty.sh
# into build-deps/<target>. Included after the `fmod` target exists.
#
# The libraries' heap calls are renamed to fmThirdParty* (codec_memory.cpp),
# so their memory comes from the engine's pool.

set(FMOD_DEPS_DIR ${GAMERUNTIME_DEPS_DIR} CACHE PATH
    "Third-party decoders built for the target by tools/setup.d/thirdparty.sh")

foreach(lib libmpg123.a libmpg123compat.a libxmp.a)
    if(NOT EXISTS ${FMOD_DEPS_DIR}/lib/${lib})
        message(FATAL_ERROR "${FMOD_DEPS_DIR}/lib/${lib} is missing: run tools/setup.sh")
    endif()
endforeach()
if(NOT EXISTS ${FMOD_DEPS_DIR}/include/stb/stb_vorbis_guarded.h)
    message(FATAL_ERROR "${FMOD_DEPS_DIR}/include/stb/stb_vorbis_guarded.h is missing: run tools/setup.sh")
endif()

# The decoders that use the third-party libraries (also built into their tests
# and their benchmark, hence global).
set(FMOD_CODEC_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/codec_memory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/codec_module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/codec_mpeg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/codec_ogg.cpp
    CACHE INTERNAL "Decoders of fmod.dll that use the third-party libraries")

# fmod_use_codecs(<target>): headers and libraries of the decoders.
function(fmod_use_codecs target)
    # A system include folder: the decoders' headers are not ours to warn about.
    target_include_directories(${target} SYSTEM PRIVATE ${FMOD_DEPS_DIR}/include)
    target_compile_definitions(${target} PRIVATE BUILDING_STATIC)
    target_link_libraries(${target} PRIVATE
        ${FMOD_DEPS_DIR}/lib/libmpg123.a
        ${FMOD_DEPS_DIR}/lib/libmpg123compat.a
        ${FMOD_DEPS_DIR}/lib/libxmp.a
        shlwapi)
endfunction()

# fmod.dll takes every decoder; add those its own source list lacks.
get_target_property(_fmodSources fmod SOURCES)
foreach(src ${FMOD_CODEC_SOURCES})
    get_filename_component(_name ${src} NAME)
    if(NOT _fmodSources MATCHES "(^|;|/)${_name}(;|$)")
        target_sources(fmod PRIVATE ${src})
    endif()
endforeach()
fmod_use_codecs(fmod)

# The decoders' own tests link them without the engine.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/fmod/codecs/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fmod/codecs ${CMAKE_BINARY_DIR}/tests/fmod_codecs)
endif()
