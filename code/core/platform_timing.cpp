// The millisecond clock, the system timer period and sleeping.
#include "Platform.h"

#include <mmsystem.h>

namespace {

// The period BeginTimePeriod obtained, 0 while none is held.
unsigned int s_timePeriod = 0;

// No frame loop gains anything from a coarser period than one second; this
// also ends the search on a timer that refuses every period.
const unsigned int kMaxTimePeriod = 1000;

}  // namespace

unsigned int Platform::GetTime() { return ::timeGetTime(); }

unsigned int Platform::BeginTimePeriod() {
    unsigned int last = kMaxTimePeriod;
    TIMECAPS caps;
    if (::timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR && caps.wPeriodMax >= 1 && caps.wPeriodMax < last)
        last = caps.wPeriodMax;

    unsigned int period = 1;
    MMRESULT result = ::timeBeginPeriod(period);
    while (result == TIMERR_NOCANDO && period < last) result = ::timeBeginPeriod(++period);
    // A refused period is not remembered: ending it would undo a request
    // someone else in the process made.
    s_timePeriod = result == TIMERR_NOERROR ? period : 0;
    return s_timePeriod;
}

void Platform::EndTimePeriod() {
    ::timeEndPeriod(s_timePeriod);
    // Ending the same period twice would undo another user's request.
    s_timePeriod = 0;
}

void Platform::Sleep(unsigned int milliseconds) { ::Sleep(milliseconds); }
