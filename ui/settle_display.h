// The last point's settle time on the MEASURE panel, as each point is saved
// in settle mode.
#pragma once

#include <string>

// "3.2 s", or "60.0 s, not settled" for a point acquired at the cap; empty
// for a point that did not wait in settle mode (NaN seconds).
std::string settle_time_text(double seconds, bool settled);

// Follows the campaigns from now on (once, however often it is called, as
// at each start-up): each saved point shows its settle time, a new campaign
// starts blank.
void init_settle_display();
