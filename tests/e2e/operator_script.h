// What the operated program's operator does that the end-to-end test checks
// for: where the campaigns are saved, and when the second one is stopped.
#pragma once

// The directory the operator answers the "Save data" dialog with, in the
// program's working directory.
inline constexpr const char* OPERATOR_DATA_DIR = "data";
// The second campaign is stopped once the graph shows this many points: past
// its first data file, far from its end.
inline constexpr int STOP_AT_POINTS = 6;
