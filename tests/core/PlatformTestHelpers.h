// Helpers of the window, input and random-number tests.
//
//  - A window procedure that records the messages it gets.
//  - Window class names unique within the test program.
//  - runFreshProcess: runs one disabled test of this program in a new
//    process, for behaviour that depends on module state nothing resets
//    (a generator never seeded, a cursor never captured).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace PlatformTest {

/// Messages the recording window procedure got (any window using it).
std::vector<UINT>& received();
/// Records the message, then defaults.
LRESULT CALLBACK recordingWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
/// Whether the recording procedure got this message.
bool receivedMessage(UINT message);

/// "<prefix><counter>", unique within the process.
std::string uniqueClassName(const char* prefix);

/// Runs the named test (e.g. "Fresh.DISABLED_Unseeded") in a new process of
/// this program; returns its exit code (0: passed).
int runFreshProcess(const char* testName);

/// Handles every message queued for this thread (without the pump under
/// test), so that a test starts from an empty queue.
void drainQueue();

}  // namespace PlatformTest
