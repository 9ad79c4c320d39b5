// The engine layer's error texts: callers show them to players and in logs.
#include <gtest/gtest.h>

#include <cstring>

#include "sndFSound.h"

TEST(FSoundErrorString, NamesEveryEngineCodeAndNothingElse) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {0, "No errors"},
        {1, "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first."},
        {9, "File not found"},
        {12, "Not enough memory "},
        {18, "Required Mediaplayer codec is not installed"},
        {19, "Unknown error"},
        {-1, "Unknown error"},
        {0x7fffffff, "Unknown error"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.text, sndFSound::FMOD_ErrorString(c.code)) << c.code;
}
