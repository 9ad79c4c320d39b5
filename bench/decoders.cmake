# The decoders on their own, as their test program links them.
target_sources(bench_${name} PRIVATE ${FMOD_CODEC_SOURCES}
    ${CMAKE_SOURCE_DIR}/code/fmod/fm_codec.cpp
    ${CMAKE_SOURCE_DIR}/tests/fmod/codecs/codec_test_memory.cpp)
target_include_directories(bench_${name} PRIVATE
    ${CMAKE_SOURCE_DIR}/code/fmod ${CMAKE_SOURCE_DIR}/tests/fmod/codecs)
fmod_use_codecs(bench_${name})
