// The set-point panel (CONTROL) and its bond with the measurement panel.
#pragma once

#include "toolkit/toolkit.h"

// Bound to the editable set-point controls: an edit withholds Start until Apply.
int fnct_ctrl(int panel, Ctrl control, int event, void* callbackData, int eventData1, int eventData2);
