// The check a campaign makes at every loop head, while it regulates and after
// each of its waits.
#pragma once

#include "model/campaign_state.h"
#include "toolkit/toolkit.h"

// Whether the campaign must stop, without handling any event: a Stop, a limit
// or a silent power meter set stopRequested; a stop request of the toolkit (a
// quit of the program by its menu, its window or a termination signal) sets it
// too, so the bench is switched off before the program shuts down.
inline bool stop_pending()
{
    if (StopRequestPending()) stopRequested = 1;
    return stopRequested == 1;
}

// Handles the operator's pending events, then tells whether the campaign must stop.
inline bool stop_requested_now()
{
    ProcessSystemEvents();
    return stop_pending();
}

// A wait of the campaign; a stop request ends it at once. True when the
// campaign must stop: what the wait was for must not go on.
inline bool wait_stopped(double seconds)
{
    Delay(seconds);
    return stop_pending();
}
