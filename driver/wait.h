// What the driver does while it waits on an instrument. A program with a
// window registers a hook that keeps it painted; the driver calls it between
// short slices of every wait for a connection, a name lookup or a reply, and
// never when what it waits for is already there.
#pragma once

#include <algorithm>
#include <chrono>

#include "driver/transport.h"

using WaitHook = void (*)();
// Null takes the hook away. The hook runs on the waiting thread, inside the
// exchange: a call it makes on the same session fails at once
// (VI_ERROR_RSRC_LOCKED) instead of locking the thread out.
void set_wait_hook(WaitHook hook);

// How long a wait runs before the hook gets its turn.
constexpr std::chrono::milliseconds WAIT_SLICE{50};

void run_wait_hook();
bool wait_hook_installed();

// Waits until `wait_until(sliceEnd)` reports what it waits for (true) or the
// deadline passes (false), running the hook between slices.
template <typename WaitUntil>
bool wait_in_slices(Deadline deadline, WaitUntil wait_until)
{
    for (;;) {
        const Deadline sliceEnd = wait_hook_installed() ? std::min(deadline, Clock::now() + WAIT_SLICE) : deadline;
        if (wait_until(sliceEnd)) return true;
        if (Clock::now() >= deadline) return false;
        run_wait_hook();
    }
}
