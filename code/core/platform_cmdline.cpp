// Platform: the process-wide command line.
#include "Platform.h"

namespace {
CommandLine* s_commandLine = nullptr;
}  // namespace

void Platform::SetCommandLine(CommandLine* commandLine) { s_commandLine = commandLine; }

CommandLine* Platform::GetCommandLineA() { return s_commandLine; }
