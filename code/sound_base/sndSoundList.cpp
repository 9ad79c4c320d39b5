// List files of sounds: read whole into bank-7 memory, then cut into lines by
// the parser in place.
#include <cstring>

#include "File.h"
#include "Parser.h"
#include "SoundBase_internal.h"
#include "udLogger.h"

namespace {

// Trailing blanks go; a path in double quotes loses its quotes.
char* cleanPath(char* path) {
    size_t length = strlen(path);
    while (length && (path[length - 1] == ' ' || path[length - 1] == '\t')) path[--length] = '\0';
    if (length >= 2 && path[0] == '"' && path[length - 1] == '"') {
        path[length - 1] = '\0';
        ++path;
    }
    return path;
}

}  // namespace

int sndSubsystem::loadSounds(const char* listFile) {
    if (!listFile || !listFile[0]) {
        udLogger::log(2, "sndSubsystem::loadSounds: no list file given.\f");
        return -1;
    }
    _TavFileType_s* file = File::open(listFile, "r");
    if (!file) {
        udLogger::log(2, "The sound list ^C00FF00%s^c could not be opened.\f", listFile);
        return -1;
    }
    unsigned int length = File::getLength(file);
    char* text = (char*)SoundBase::alloc(length + 1);
    if (!text) {
        File::close(file);
        udLogger::log(2, "The sound list ^C00FF00%s^c could not be read: out of memory for %u bytes.\f", listFile,
                      length + 1);
        return -1;
    }
    unsigned int got = File::readBytes(text, length, file);
    File::close(file);
    text[got] = '\0';

    int loaded = 0;
    Parser parser(text);
    while (parser.ParseLine()) {
        char* name = parser.GetToken(" \t");
        if (!name) continue;  // blank or comment line
        char* path = parser.GetToken("\n");
        path = path ? cleanPath(path) : nullptr;
        if (!path || !path[0]) {
            udLogger::log(2, "The sound list ^C00FF00%s^c, line %u: no path for the sound ^C00FF00%s^c.\f", listFile,
                          parser.GetLine(), name);
            continue;
        }
        if (loadSound(name, path) >= 0) ++loaded;
    }
    SoundBase::free(text);
    return loaded;
}
