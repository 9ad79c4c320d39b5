// "-script": the demo presses its own keys, so that a run without a player
// shows every part of the sound: effects, a playlist switch with its fade,
// the voice ducking the music, pause, suspension, crossfade and a switch
// with it, the volumes and mute. The keys are posted to the window as the
// keyboard would deliver them and take the player's road.
//
// No effect sounds from shortly before the first switch until well after
// its fade; during the crossfade nothing lowers the music (the volume goes
// up and back, an effect only adds), so that both stand out in a capture.
#include <windows.h>

#include "core.h"
#include "game.h"

namespace {

struct ScriptKey_s {
    unsigned int atMs;  // since the frame loop started
    UINT scanCode;
    UINT virtualKey;
};

const ScriptKey_s kScript[] = {
    {600, 0x02, '1'},  // effects
    {900, 0x03, '2'},           {1200, 0x04, '3'},      {1500, 0x05, '4'},
    {1800, 0x02, '1'},          {3000, 0x0F, VK_TAB},  // playlist switch: a second's fade, then the other list
    {4200, 0x06, '5'},                                 // the voice: the music ducks under it
    {5200, 0x03, '2'},          {5500, 0x04, '3'},      {5800, 0x19, 'P'},  // pause everything ...
    {6200, 0x19, 'P'},                                                      // ... and resume
    {6500, 0x1F, 'S'},                                                      // suspend the music (fade out) ...
    {7500, 0x1F, 'S'},                                                      // ... and resume it (fade in)
    {8000, 0x2E, 'C'},                                                      // crossfade on (two seconds) ...
    {8800, 0x0F, VK_TAB},                                                   // ... and a switch back with it
    {9400, 0x0D, VK_OEM_PLUS},                           // music volume up and back down, during the crossfade
    {9600, 0x0C, VK_OEM_MINUS}, {9800, 0x1A, VK_OEM_4},  // effects volume down and back up (it starts at the top)
    {10000, 0x1B, VK_OEM_6},    {10400, 0x05, '4'},     {11000, 0x32, 'M'},  // mute and unmute
    {11300, 0x32, 'M'},
};
const unsigned int kScriptLength = sizeof kScript / sizeof kScript[0];

unsigned int s_next = 0;

}  // namespace

void Game_RunScript(HWND window, unsigned int elapsedMs) {
    for (; s_next < kScriptLength && kScript[s_next].atMs <= elapsedMs; ++s_next) {
        const LPARAM down = 1 | (LPARAM(kScript[s_next].scanCode) << 16);
        PostMessageA(window, WM_KEYDOWN, kScript[s_next].virtualKey, down);
        PostMessageA(window, WM_KEYUP, kScript[s_next].virtualKey, down | (1u << 30) | (1u << 31));
    }
}
