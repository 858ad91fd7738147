#include "instruments/attente.h"

#include <string>

#include "model/bench.h"
#include "toolkit/controls.h"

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
        Delay(1.0);
    }
    HidePanel(info);
    return 0;
}
