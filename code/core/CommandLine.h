// CommandLine: the registry of the game's command-line switches.
//
// The game creates one CommandLine, registers its switches with addCommand()
// (name as typed, leading '-' or '+' included; a fixed number of mandatory
// arguments and up to a fixed number of optional ones), then hands it the
// program's arguments with init() and publishes it with
// Platform::SetCommandLine() so that any code can ask cmdExists()/getArgs().
//
// An argument list ends at the next word beginning with '-' or '+'. A switch
// missing a mandatory argument is not present, and the word that cut it short
// is examined as a switch itself. Unregistered and repeated words are passed
// over. Names compare exactly, case included. Nothing is logged.
//
// The table of switches is one static array of MAX_COMMANDS entries in core,
// shared by every CommandLine of the process; entry 0 is the predefined
// "-logger" (no arguments). Names are cut to 31 characters; when the table is
// full, addCommand() refuses the switch and returns false.
//
// Threads: registration and init() belong to the game's main thread at
// start-up; afterwards the queries only read and may be called from anywhere.
#pragma once

#include <cstddef>

#include "CoreApi.h"

/// One registered switch and what init() found for it.
struct CommandEntry_s {
    char name[32];    ///< the switch as typed, at most 31 characters, terminated
    int argCount;     ///< mandatory arguments
    int extraCount;   ///< largest number of optional arguments
    bool present;     ///< found with all its mandatory arguments
    int position;     ///< index in the argument vector where it was found
    int extrasTaken;  ///< optional arguments taken
};

static_assert(offsetof(CommandEntry_s, argCount) == 32 && offsetof(CommandEntry_s, present) == 40 &&
                  offsetof(CommandEntry_s, position) == 44 && sizeof(CommandEntry_s) == 52,
              "command entry layout");

class CORE_API CommandLine {
public:
    enum { MAX_COMMANDS = 32, MAX_NAME = 31 };

    /// No arguments yet; uses the process's table with "-logger" in entry 0.
    /// The table is not cleared: a new CommandLine registers from entry 1 on.
    CommandLine();
    virtual ~CommandLine();

    /// CommandLine objects created with new live in bank 0 of the memory
    /// manager; new yields null when the bank is out of room.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* pointer) noexcept;

    /// Registers a switch: name cut to 31 characters, argCount mandatory and
    /// up to extraCount optional arguments (negative counts read as 0). Call
    /// before init(). Returns false, registering nothing, for a null or empty
    /// name or when all 32 entries ("-logger" included) are taken.
    bool addCommand(const char* name, int argCount, int extraCount);
    /// Keeps argc/argv (not copied: they must outlive this object) and parses
    /// them. What an earlier init() found is forgotten first.
    void init(int argc, char** argv);
    /// Whether the switch was found with all its mandatory arguments.
    bool cmdExists(const char* name) const;
    /// For a registered switch: *count = mandatory + optional arguments taken
    /// + 1 and *args points into argv at the switch itself, which is followed
    /// by its arguments; true. Ask cmdExists() first: this does not check
    /// presence. For an unknown name: 0, null and false.
    bool getArgs(const char* name, int* count, char*** args) const;

protected:
    /// Walks argv from index 1, matching registered switches not yet present.
    void _parseCmdLine();
    /// Takes the arguments of entry at position i; returns where parsing goes on.
    int _processCmd(int entry, int i);

private:
    /// Entry in use with that exact name, or -1.
    int _findEntry(const char* name, bool skipPresent) const;

    char** m_argv;
    int m_argc;
    CommandEntry_s* m_commands;
    int m_numCommands;
};

static_assert(sizeof(CommandLine) == 5 * sizeof(void*), "CommandLine layout: table pointer and four fields");
