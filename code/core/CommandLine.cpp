// CommandLine: the switch table and the parse of the argument vector.
#include "CommandLine.h"

#include <cstring>

#include "MemoryMgr.h"

namespace {

const int kCoreBank = 0;

// One table per process, shared by every CommandLine.
CommandEntry_s s_commands[CommandLine::MAX_COMMANDS] = {{"-logger", 0, 0, false, 0, 0}};

// A word that starts another switch ends an argument list.
inline bool startsSwitch(const char* word) { return !word || word[0] == '-' || word[0] == '+'; }

}  // namespace

CommandLine::CommandLine() : m_argv(nullptr), m_argc(0), m_commands(s_commands), m_numCommands(1) {}

CommandLine::~CommandLine() {}

void* CommandLine::operator new(size_t size) noexcept {
    return g_MemoryPtr ? g_MemoryPtr->alloc(kCoreBank, size) : nullptr;
}

void CommandLine::operator delete(void* pointer) noexcept {
    if (pointer && g_MemoryPtr) g_MemoryPtr->free(kCoreBank, pointer);
}

bool CommandLine::addCommand(const char* name, int argCount, int extraCount) {
    // An unnamed entry would end every table scan early.
    if (!name || !name[0] || m_numCommands < 0 || m_numCommands >= MAX_COMMANDS) return false;
    CommandEntry_s& e = m_commands[m_numCommands];
    std::memset(&e, 0, sizeof e);
    std::strncpy(e.name, name, MAX_NAME);
    e.argCount = argCount > 0 ? argCount : 0;
    e.extraCount = extraCount > 0 ? extraCount : 0;
    ++m_numCommands;
    return true;
}

void CommandLine::init(int argc, char** argv) {
    m_argc = argv ? argc : 0;
    m_argv = argv;
    for (int i = 0; i < MAX_COMMANDS; ++i) {
        m_commands[i].present = false;
        m_commands[i].position = 0;
        m_commands[i].extrasTaken = 0;
    }
    _parseCmdLine();
}

int CommandLine::_findEntry(const char* name, bool skipPresent) const {
    if (!name) return -1;
    // Only this object's registrations: entries behind them may be left over
    // from an earlier CommandLine sharing the table.
    const int used = m_numCommands < MAX_COMMANDS ? m_numCommands : MAX_COMMANDS;
    for (int i = 0; i < used && m_commands[i].name[0]; ++i) {
        if (skipPresent && m_commands[i].present) continue;
        if (std::strcmp(m_commands[i].name, name) == 0) return i;
    }
    return -1;
}

void CommandLine::_parseCmdLine() {
    int i = 1;
    while (i < m_argc) {
        const int entry = _findEntry(m_argv[i], true);
        i = entry < 0 ? i + 1 : _processCmd(entry, i);
    }
}

int CommandLine::_processCmd(int entry, int i) {
    CommandEntry_s& e = m_commands[entry];
    for (int a = 1; a <= e.argCount; ++a)
        if (i + a >= m_argc || startsSwitch(m_argv[i + a])) return i + a;
    e.present = true;
    e.position = i;
    int k = 0;
    while (k < e.extraCount && i + e.argCount + 1 + k < m_argc && !startsSwitch(m_argv[i + e.argCount + 1 + k])) ++k;
    e.extrasTaken = k;
    return i + e.argCount + k + 1;
}

bool CommandLine::cmdExists(const char* name) const {
    const int entry = _findEntry(name, false);
    return entry >= 0 && m_commands[entry].present;
}

bool CommandLine::getArgs(const char* name, int* count, char*** args) const {
    const int entry = _findEntry(name, false);
    int n = 0;
    char** v = nullptr;
    if (entry >= 0) {
        const CommandEntry_s& e = m_commands[entry];
        n = e.argCount + e.extrasTaken + 1;
        v = m_argv ? m_argv + e.position : nullptr;
    }
    if (count) *count = n;
    if (args) *args = v;
    return entry >= 0;
}
