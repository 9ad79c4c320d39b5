// Test control of the parser, for core's own tests; not part of the SDK.
#pragma once

#include "CoreApi.h"

/// With `words` set, the parser's byte searches go by machine words and it
/// takes the plain ways, as on a processor without SSE2; 0 gives back what
/// the processor allows. Only while no parse runs.
extern "C" CORE_API void coreTest_ParserWordSearch(int words);

/// With `plain` set, the parser takes the plain ways where it has fast ones
/// (see Parser.cpp: lines, the value tokens of parameters, the copies of
/// string parameters), with the byte search the processor allows; 0 gives
/// back the fast ways where the processor has SSE2. Only while no parse runs.
extern "C" CORE_API void coreTest_ParserPlainPath(int plain);
