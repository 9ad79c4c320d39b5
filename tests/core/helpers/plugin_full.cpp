// A plug-in with all three factories. Each returns the address of its own
// marker, so a test can tell which factory it reached.
class gfxSubsystem;
class sndSubsystem;
class snd3dSubsystem;

namespace {
char s_gfx, s_snd, s_snd3d;
}

extern "C" __declspec(dllexport) gfxSubsystem* CreateGfxSubsystem() { return reinterpret_cast<gfxSubsystem*>(&s_gfx); }
extern "C" __declspec(dllexport) sndSubsystem* CreateSndSubsystem() { return reinterpret_cast<sndSubsystem*>(&s_snd); }
extern "C" __declspec(dllexport) snd3dSubsystem* CreateSnd3dSubsystem() {
    return reinterpret_cast<snd3dSubsystem*>(&s_snd3d);
}
// Lets a test check which marker a factory returned.
extern "C" __declspec(dllexport) const char* PluginMarker(int which) {
    return which == 0 ? &s_gfx : which == 1 ? &s_snd : &s_snd3d;
}
