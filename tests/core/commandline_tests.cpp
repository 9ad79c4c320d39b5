// CommandLine: switches with mandatory and optional arguments, the shared
// table's guards, publication through Platform, allocation from bank 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"
#include "MemoryMgr.h"
#include "Platform.h"
#include "TestMemory.h"

namespace {

using Words = std::vector<std::string>;

// An argument vector the way main() receives one.
class Argv {
public:
    explicit Argv(const Words& words) : m_words(words) {
        for (std::string& w : m_words) m_pointers.push_back(&w[0]);
        m_pointers.push_back(nullptr);
    }
    int argc() const { return int(m_words.size()); }
    char** argv() { return m_pointers.data(); }

private:
    Words m_words;
    std::vector<char*> m_pointers;
};

// What getArgs reports for a switch, "-" when it is absent.
std::string found(const CommandLine& cl, const char* name) {
    if (!cl.cmdExists(name)) return "-";
    int count = -1;
    char** args = nullptr;
    if (!cl.getArgs(name, &count, &args) || !args) return "?";
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? " " : "") + std::string(args[i]);
    return out;
}

void registerGameSwitches(CommandLine& cl) {
    ASSERT_TRUE(cl.addCommand("-res", 2, 0));
    ASSERT_TRUE(cl.addCommand("-level", 0, 2));
    ASSERT_TRUE(cl.addCommand("-cfg", 1, 2));
    ASSERT_TRUE(cl.addCommand("+x", 0, 0));
}

}  // namespace

TEST(CommandLine, ArgumentVectorsGivePresenceCountsAndArguments) {
    struct Case {
        Words argv;
        // what found() gives for -logger, -res, -level, -cfg, +x
        Words expected;
    };
    const Case cases[] = {
        {{"game", "-logger"}, {"-logger", "-", "-", "-", "-"}},
        {{"game", "-res", "800", "600"}, {"-", "-res 800 600", "-", "-", "-"}},
        {{"game", "-res", "800", "-logger"}, {"-logger", "-", "-", "-", "-"}},
        {{"game", "-res", "800"}, {"-", "-", "-", "-", "-"}},
        {{"game", "-level", "one", "two", "three"}, {"-", "-", "-level one two", "-", "-"}},
        {{"game", "-level", "+x"}, {"-", "-", "-level", "-", "+x"}},
        {{"game", "-cfg", "a", "x", "y"}, {"-", "-", "-", "-cfg a x y", "-"}},
        {{"game", "-cfg", "a", "x", "y", "z", "-logger"}, {"-logger", "-", "-", "-cfg a x y", "-"}},
        {{"game", "-cfg", "-level", "q"}, {"-", "-", "-level q", "-", "-"}},
        {{"game", "-LOGGER"}, {"-", "-", "-", "-", "-"}},
        {{"game", "-logger", "-logger"}, {"-logger", "-", "-", "-", "-"}},
        {{"game", "stray", "-res", "1", "2", "-res", "3", "4"}, {"-", "-res 1 2", "-", "-", "-"}},
        {{"-logger"}, {"-", "-", "-", "-", "-"}},  // index 0 is the program
        {{"game", "-res", "", "+1"}, {"-", "-", "-", "-", "-"}},
        {{"game", "-res", "", "-1"}, {"-", "-", "-", "-", "-"}},
        {{"game", "-res", "", "0"}, {"-", "-res  0", "-", "-", "-"}},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& w : c.argv) trace += w + ", ";
        SCOPED_TRACE(trace);
        CommandLine cl;
        registerGameSwitches(cl);
        Argv args(c.argv);
        cl.init(args.argc(), args.argv());
        const Words got = {found(cl, "-logger"), found(cl, "-res"), found(cl, "-level"), found(cl, "-cfg"),
                           found(cl, "+x")};
        EXPECT_EQ(got, c.expected);
    }
}

TEST(CommandLine, GetArgsPointsIntoTheVectorAndKnowsOnlyRegisteredNames) {
    CommandLine cl;
    registerGameSwitches(cl);
    Argv args({"game", "-x", "-res", "640", "480"});
    cl.init(args.argc(), args.argv());
    int count = -1;
    char** vec = nullptr;
    EXPECT_TRUE(cl.getArgs("-res", &count, &vec));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(vec, args.argv() + 2);  // not copied

    count = -1;
    vec = args.argv();
    EXPECT_FALSE(cl.getArgs("-never", &count, &vec));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(vec, nullptr);
    EXPECT_FALSE(cl.cmdExists("-never"));
    EXPECT_FALSE(cl.getArgs(nullptr, nullptr, nullptr));

    // Registered but absent: getArgs still answers, from position 0.
    EXPECT_FALSE(cl.cmdExists("-level"));
    EXPECT_TRUE(cl.getArgs("-level", &count, &vec));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(vec, args.argv());
}

TEST(CommandLine, EachInitReflectsOnlyTheVectorItWasGiven) {
    CommandLine cl;
    registerGameSwitches(cl);
    Argv first({"game", "-logger", "-level", "a"});
    cl.init(first.argc(), first.argv());
    EXPECT_TRUE(cl.cmdExists("-logger"));
    Argv second({"game", "-level"});
    cl.init(second.argc(), second.argv());
    EXPECT_FALSE(cl.cmdExists("-logger"));
    EXPECT_EQ(found(cl, "-level"), "-level");
}

TEST(CommandLine, TableHoldsThirtyTwoEntriesAndNamesAreCutTo31) {
    CommandLine cl;
    std::vector<std::string> names;
    for (int i = 1; i < CommandLine::MAX_COMMANDS; ++i) {
        names.push_back("-s" + std::to_string(i));
        EXPECT_TRUE(cl.addCommand(names.back().c_str(), 0, 0)) << i;
    }
    // Entry 33 does not exist: refused, and the table is left as it was.
    EXPECT_FALSE(cl.addCommand("-overflow", 1, 1));
    EXPECT_FALSE(cl.addCommand("-again", 0, 0));
    EXPECT_FALSE(cl.addCommand(nullptr, 0, 0));

    Argv args({"game", "-s1", "-s31", "-overflow", "-logger"});
    cl.init(args.argc(), args.argv());
    EXPECT_TRUE(cl.cmdExists("-s1"));
    EXPECT_TRUE(cl.cmdExists("-s31"));
    EXPECT_TRUE(cl.cmdExists("-logger"));
    EXPECT_FALSE(cl.cmdExists("-overflow"));
    EXPECT_FALSE(cl.cmdExists("-s2"));

    // A new CommandLine registers from entry 1 again; long names are cut.
    CommandLine second;
    const std::string longName = "-" + std::string(40, 'n');
    const std::string cut = longName.substr(0, 31);
    EXPECT_TRUE(second.addCommand(longName.c_str(), 1, 0));
    EXPECT_FALSE(second.addCommand("", 0, 0));
    EXPECT_TRUE(second.addCommand("-after", 0, 0));
    Argv words({"game", longName, "v", cut, "w", "-after", "-s5"});
    second.init(words.argc(), words.argv());
    EXPECT_EQ(found(second, cut.c_str()), cut + " w");
    EXPECT_FALSE(second.cmdExists(longName.c_str()));
    EXPECT_TRUE(second.cmdExists("-after"));
    EXPECT_FALSE(second.cmdExists("-s5"));  // left over from the first object: not this one's
}

TEST(CommandLine, NegativeCountsReadAsZero) {
    CommandLine cl;
    ASSERT_TRUE(cl.addCommand("-n", -3, -2));
    Argv args({"game", "-n", "x"});
    cl.init(args.argc(), args.argv());
    EXPECT_EQ(found(cl, "-n"), "-n");
}

TEST(CommandLine, PublishedThroughPlatform) {
    EXPECT_EQ(Platform::GetCommandLineA(), nullptr);
    CommandLine cl;
    Platform::SetCommandLine(&cl);
    EXPECT_EQ(Platform::GetCommandLineA(), &cl);
    Platform::SetCommandLine(nullptr);
    EXPECT_EQ(Platform::GetCommandLineA(), nullptr);
}

TEST(CommandLine, NewAndDeleteUseBankZero) {
    const MemoryBank_s* bank = g_MemoryPtr->getBank(0);
    const unsigned int inUse = bank->bytesInUse;
    const int allocs = bank->allocCount;
    CommandLine* cl = new CommandLine;
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(bank->allocCount, allocs + 1);
    EXPECT_GT(bank->bytesInUse, inUse);
    delete cl;
    EXPECT_EQ(bank->bytesInUse, inUse);
}
