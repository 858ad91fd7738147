// The check a campaign makes at every loop head and while it regulates.
#pragma once

#include "model/campaign_state.h"
#include "toolkit/toolkit.h"

// Handles the operator's pending events, then tells whether the campaign must
// stop: a Stop, a limit or a silent power meter set stopRequested; a quit of
// the program (its menu, its window, a termination signal) sets it too, so the
// bench is switched off before the program shuts down.
inline bool stop_requested_now()
{
    ProcessSystemEvents();
    if (QuitRequested()) stopRequested = 1;
    return stopRequested == 1;
}
