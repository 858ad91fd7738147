#include "instruments/attente.h"

#include <string>

#include "model/bench.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit.h"

namespace {

// The progress text holds at most this many dots; a longer wait keeps waiting
// with the text full.
constexpr size_t MAX_DOTS = 14;
// Each second is waited in these steps, so a quit asked meanwhile (a
// termination signal during start-up) ends the wait within one of them.
constexpr int STEPS_PER_SECOND = 10;

// One second of the wait; false when a quit was asked.
bool wait_one_second()
{
    for (int step = 0; step < STEPS_PER_SECOND; ++step) {
        if (QuitRequested()) return false;
        Delay(1.0 / STEPS_PER_SECOND);
    }
    return !QuitRequested();
}

}  // namespace

int fnct_attente(int seconds, const char* message)
{
    const int info = benchConfig.panels[INFO].handle;
    SetCtrlVal(info, INFO_MESSAGE, message);
    std::string progress = ".";
    DisplayPanel(info);
    for (; seconds > 0; --seconds) {
        if (progress.size() < MAX_DOTS) progress += '.';
        SetCtrlVal(info, INFO_PROGRESS, progress.c_str());
        if (!wait_one_second()) break;
    }
    HidePanel(info);
    return 0;
}
