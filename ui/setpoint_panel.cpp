#include "ui/setpoint_panel.h"

#include "model/bench.h"
#include "toolkit/controls.h"

int fnct_ctrl(int, Ctrl, int event, void*, int, int)
{
    if (event == EVENT_COMMIT) SetCtrlAttribute(benchConfig.panels[MEASURE].handle, MEASURE_START, ATTR_DIMMED, 1);
    return 0;
}
