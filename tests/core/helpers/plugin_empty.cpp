// A library that loads but exports no factory.
extern "C" __declspec(dllexport) int PluginVersion() { return 1; }
