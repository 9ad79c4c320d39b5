# The mixer benchmark drives the engine through its own interface and OpenAL
# Soft (built by tools/setup-bench.d/openal.sh) through its loopback device.
target_link_libraries(bench_${name} PRIVATE fmod)
bench_peer(bench_${name} PEER openal STEP tools/setup-bench.d/openal.sh
    LIBRARY libOpenAL32.a MORE libOpenAL32common.a libOpenAL32alcommon.a SYSTEM winmm ole32
    DEFINES AL_LIBTYPE_STATIC AL_ALEXT_PROTOTYPES
    PROBE "
        #include <AL/alc.h>
        #include <AL/alext.h>
        int main() { return alcLoopbackOpenDeviceSOFT(nullptr) != nullptr; }"
    HAVE HAVE_OPENAL_SOFT MISSING OPENAL_SOFT_MISSING)
