// runProgram: starts a helper program from the test program's folder, waits
// for it and returns what it wrote to its standard output. startProgram and
// finishProgram do the same in two steps, so that several helpers run at
// once (each writes little: its pipe never fills while the others are read).
#pragma once

#include <windows.h>

#include <string>

struct ProgramResult_s {
    bool started = false;
    DWORD exitCode = 0;
    std::string output;
};

// A helper program started and not yet waited for; several can run at once.
struct StartedProgram_s {
    ProgramResult_s result;
    HANDLE process = nullptr;
    HANDLE readEnd = nullptr;
};

inline StartedProgram_s startProgram(const std::string& commandLine) {
    StartedProgram_s started;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&started.readEnd, &writeEnd, &inherit, 0)) return started;
    SetHandleInformation(started.readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::string line = commandLine;
    started.result.started =
        CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) != FALSE;
    CloseHandle(writeEnd);
    if (started.result.started) {
        CloseHandle(process.hThread);
        started.process = process.hProcess;
    }
    return started;
}

// Reads the program's output to its end, waits for it and returns what it
// wrote and its exit code.
inline ProgramResult_s finishProgram(StartedProgram_s& started) {
    if (started.process) {
        char buf[1024];
        DWORD n = 0;
        while (ReadFile(started.readEnd, buf, sizeof buf, &n, nullptr) && n > 0) started.result.output.append(buf, n);
        WaitForSingleObject(started.process, INFINITE);
        GetExitCodeProcess(started.process, &started.result.exitCode);
        CloseHandle(started.process);
        started.process = nullptr;
    }
    if (started.readEnd) CloseHandle(started.readEnd);
    started.readEnd = nullptr;
    return started.result;
}

inline ProgramResult_s runProgram(const std::string& commandLine) {
    StartedProgram_s started = startProgram(commandLine);
    return finishProgram(started);
}
