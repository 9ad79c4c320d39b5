// Included first into every file of the host (Linux) build: the few Windows
// compiler spellings the shared sources use, as no-ops or their POSIX
// equivalents. The Windows builds never see this file.
#pragma once

#include <strings.h>

// Export and import markings of the DLLs: the host build links everything
// into one program.
#define __declspec(x)
// Calling conventions only matter on 32-bit Windows.
#define __stdcall
#define _stricmp strcasecmp
#define _strnicmp strncasecmp
// The runtime's own formatted input, which MinGW code names explicitly
// (ParserConvert_internal.h uses the host's sscanf off MinGW likewise).
#define __ms_sscanf sscanf
