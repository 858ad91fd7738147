#include "instruments/attente.h"

#include <string>

#include "model/bench.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit.h"

namespace {

// The progress text holds at most this many dots; a longer wait keeps waiting
// with the text full.
constexpr size_t MAX_DOTS = 14;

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
        // A stop request (a termination signal during start-up) ends the wait at once.
        Delay(1.0);
        if (StopRequestPending()) break;
    }
    HidePanel(info);
    return 0;
}
