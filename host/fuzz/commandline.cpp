// CommandLine over arbitrary argument vectors and switch tables.
//
// Input: NUL-separated words. Words up to the first empty one are switches
// to register, each "<mandatory><optional>name" (two digits 0-9); the rest
// is the argument vector (the program first). Checks against a model of the
// parse written from the rules: which switches are present, where, and how
// many optional arguments each took; getArgs stays inside the vector.
#include "fuzz_check.h"
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "MemoryMgr.h"

namespace {

struct Switch {
    std::string name;
    int args, extras;
};

struct Found {
    bool present = false;
    int position = 0, extras = 0;
};

bool startsSwitch(const std::string& w) { return !w.empty() && (w[0] == '-' || w[0] == '+'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += char(data[i]);
    }
    std::vector<Switch> table = {{"-logger", 0, 0}};
    size_t w = 0;
    for (; w < words.size() && !words[w].empty(); ++w) {
        const std::string& s = words[w];
        Switch sw{s.size() > 2 ? s.substr(2, CommandLine::MAX_NAME) : std::string(), 0, 0};
        if (s.size() > 0) sw.args = (unsigned char)s[0] % 10;
        if (s.size() > 1) sw.extras = (unsigned char)s[1] % 10;
        if (table.size() < size_t(CommandLine::MAX_COMMANDS) && !sw.name.empty()) table.push_back(sw);
    }
    std::vector<std::string> argvWords(words.begin() + long(w < words.size() ? w + 1 : w), words.end());
    if (argvWords.empty()) argvWords.push_back("game");
    std::vector<char*> argv;
    for (std::string& a : argvWords) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const int argc = int(argvWords.size());

    CommandLine cl;
    for (size_t i = 1; i < table.size(); ++i)
        FUZZ_CHECK(cl.addCommand(table[i].name.c_str(), table[i].args, table[i].extras));
    FUZZ_CHECK(!cl.addCommand("", 0, 0));
    if (table.size() == size_t(CommandLine::MAX_COMMANDS)) FUZZ_CHECK(!cl.addCommand("-full", 0, 0));
    cl.init(argc, argv.data());

    // The model: the first registered entry of a name wins; a switch already
    // present is passed over.
    std::vector<Found> found(table.size());
    auto entryOf = [&](const std::string& word) -> int {
        for (size_t e = 0; e < table.size(); ++e)
            if (!found[e].present && table[e].name == word) return int(e);
        return -1;
    };
    for (int i = 1; i < argc;) {
        const int e = entryOf(argvWords[size_t(i)]);
        if (e < 0) {
            ++i;
            continue;
        }
        int a = 1;
        for (; a <= table[size_t(e)].args; ++a)
            if (i + a >= argc || startsSwitch(argvWords[size_t(i + a)])) break;
        if (a <= table[size_t(e)].args) {
            i += a;
            continue;
        }
        int k = 0;
        while (k < table[size_t(e)].extras && i + table[size_t(e)].args + 1 + k < argc &&
               !startsSwitch(argvWords[size_t(i + table[size_t(e)].args + 1 + k)]))
            ++k;
        found[size_t(e)] = {true, i, k};
        i += table[size_t(e)].args + k + 1;
    }
    for (size_t e = 0; e < table.size(); ++e) {
        // Queries find the first entry of a name.
        size_t first = 0;
        while (table[first].name != table[e].name) ++first;
        if (first != e) continue;
        FUZZ_CHECK(cl.cmdExists(table[e].name.c_str()) == found[e].present);
        int count = -1;
        char** args = nullptr;
        FUZZ_CHECK(cl.getArgs(table[e].name.c_str(), &count, &args));
        if (found[e].present) {
            FUZZ_CHECK(count == table[e].args + found[e].extras + 1);
            FUZZ_CHECK(args == argv.data() + found[e].position);
            FUZZ_CHECK(found[e].position + count <= argc);
            for (int i = 0; i < count; ++i) FUZZ_CHECK(args[i] != nullptr);
        }
    }
    int count = -1;
    char** args = argv.data();
    bool registered = false;
    for (const Switch& sw : table) registered = registered || sw.name == "-never registered";
    if (!registered) {
        FUZZ_CHECK(!cl.getArgs("-never registered", &count, &args) && count == 0 && args == nullptr);
    }
    return 0;
}
