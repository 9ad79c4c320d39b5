// core.h: everything that core.dll exports, in one include.
//
//   MemoryMgr.h    banked memory manager and g_MemoryPtr
//   Parser.h       in-place reader of text data files
//   CommandLine.h  registry of command-line switches
//   Platform.h     window, clock, input, settings, directories, identity
//   Random.h       Mersenne Twister random numbers
//   CPUInfo.h      CPU detection and report
//   Plugins.h      loading of graphics, sound and 3D-sound plug-ins
#pragma once

#include "MemoryMgr.h"
#include "Parser.h"
#include "CommandLine.h"
#include "Platform.h"
#include "CPUInfo.h"
#include "Plugins.h"
#include "Random.h"
