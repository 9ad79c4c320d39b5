// Test control of the parser, for core's own tests; not part of the SDK.
#pragma once

#include "CoreApi.h"

/// With `words` set, the parser's byte searches go by machine words, as on a
/// processor without SSE2; 0 gives back the search the processor allows.
/// Only while no parse runs.
extern "C" CORE_API void coreTest_ParserWordSearch(int words);
