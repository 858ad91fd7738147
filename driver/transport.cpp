/*
 * Turns a time-out in milliseconds into a steady-clock deadline, and a deadline back into the
 * milliseconds left.
 */
#include "driver/transport.h"

Deadline deadline_after(unsigned milliseconds) { return Clock::now() + std::chrono::milliseconds(milliseconds); }

unsigned remaining_ms(Deadline deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? unsigned(left) : 0;
}
