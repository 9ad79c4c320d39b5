// The game's own data file, "game.dat" next to game.exe, read with core's
// Parser at start-up:
//
//   window {
//       width = 800
//       height = 600
//       title = "Demo Game"
//   }
//
// A missing file or a bad value leaves the default and says so in the log.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core.h"
#include "game.h"
#include "udLogger.h"

namespace {

const char kFileName[] = "game.dat";
const long kMaxFileSize = 64 * 1024;  // a settings file, not a level
const int kMinSide = 320, kMaxSide = 8192;
// The title also names the window class, whose name the system keeps as an
// atom of at most 255 characters: an empty or longer one would leave the game
// without a window.
const size_t kMaxTitle = 255;

int s_width = 800;
int s_height = 600;
char s_title[260] = "Demo Game";

// "game.dat" in the executable's folder, whatever the working folder is.
bool dataPath(char* path, unsigned int size) {
    const DWORD n = GetModuleFileNameA(nullptr, path, size);
    if (n == 0 || n >= size) return false;
    char* slash = std::strrchr(path, '\\');
    char* name = slash ? slash + 1 : path;
    if (size_t(name - path) + sizeof kFileName > size) return false;
    std::memcpy(name, kFileName, sizeof kFileName);
    return true;
}

// The whole file in a NUL-terminated block of the game's bank, or null.
char* loadText(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    char* text = nullptr;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size >= 0 && size <= kMaxFileSize && std::fseek(f, 0, SEEK_SET) == 0) {
        text = static_cast<char*>(g_MemoryPtr->alloc(BANK_GAME, unsigned(size) + 1));
        if (text && std::fread(text, 1, size_t(size), f) == size_t(size)) {
            text[size] = '\0';
        } else if (text) {
            g_MemoryPtr->free(BANK_GAME, text);
            text = nullptr;
        }
    }
    std::fclose(f);
    return text;
}

void keepSide(const char* name, int value, int* side) {
    if (value >= kMinSide && value <= kMaxSide)
        *side = value;
    else
        udLogger::log(1, "...%s: ^C00FF00%s = %d^c is out of range; keeping %d\f", kFileName, name, value, *side);
}

void keepTitle(const char* title) {
    const size_t length = std::strlen(title);
    if (length > 0 && length <= kMaxTitle)
        std::memcpy(s_title, title, length + 1);
    else
        udLogger::log(1, "...%s: a title of ^C00FF00%u^c characters is out of range (1 to %u); keeping \"%s\"\f",
                      kFileName, unsigned(length), unsigned(kMaxTitle), s_title);
}

void readWindowBlock(Parser& parser) {
    while (parser.ParseLine()) {
        const char* token = parser.GetToken(" ");
        if (!token) continue;  // empty or comment line
        if (std::strcmp(token, "}") == 0) return;
        // A value that does not convert leaves value, and so the side, as it was.
        int value = s_width;
        if (parser.ParamEqualsInt32(token, "width", &value)) {
            keepSide("width", value, &s_width);
        } else if ((value = s_height), parser.ParamEqualsInt32(token, "height", &value)) {
            keepSide("height", value, &s_height);
        } else {
            // Left as it was when the line has no usable text (the parser logs that).
            char title[sizeof s_title];
            std::memcpy(title, s_title, sizeof title);
            if (parser.ParamEqualsString(token, "title", title, sizeof title)) {
                keepTitle(title);
            } else if (std::strcmp(token, "title") != 0) {
                udLogger::log(1, "...%s: unknown setting ^C00FF00%s^c on line %u\f", kFileName, token,
                              parser.GetLine());
            }
        }
    }
    udLogger::log(1, "...%s: the window block has no closing brace\f", kFileName);
}

}  // namespace

bool Game_LoadConfig() {
    char path[MAX_PATH];
    char* text = dataPath(path, sizeof path) ? loadText(path) : nullptr;
    udLogger::log(0, "...Game data %s: ", kFileName);
    if (!text) {
        udLogger::log(1, "^CFF0000not readable^c; using the defaults\f");
        return false;
    }
    udLogger::log(0, "^C00FF00Success!^c\f");

    Parser parser(text);
    while (parser.ParseLine()) {
        const char* token = parser.GetToken(" ");
        if (!token) continue;
        if (std::strcmp(token, "window") == 0 && parser.GetOpenBrace())
            readWindowBlock(parser);
        else
            udLogger::log(1, "...%s: unknown entry ^C00FF00%s^c on line %u\f", kFileName, token, parser.GetLine());
    }
    g_MemoryPtr->free(BANK_GAME, text);
    udLogger::log(0, "...Window ^C00FF00%dx%d^c, title \"^C00FF00%s^c\"\f", s_width, s_height, s_title);
    return true;
}

int Game_ConfigWidth() { return s_width; }

int Game_ConfigHeight() { return s_height; }

const char* Game_ConfigTitle() { return s_title; }
