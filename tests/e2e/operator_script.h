// The operated programs' operator: where the campaigns are saved, when the
// second one is stopped, and how a script gets to run inside the program.
#pragma once

// The directory the operator answers the "Save data" dialog with, in the
// program's working directory.
inline constexpr const char* OPERATOR_DATA_DIR = "data";
// The second campaign is stopped once the graph shows this many points: past
// its first data file, far from its end.
inline constexpr int STOP_AT_POINTS = 6;

// Tells the test, on the standard error, of a step that found no widget: "operator: <what>".
void complain(const char* what);
// Runs the program's own start-up, event loop and shutdown (tarvolen_main)
// with the toolkit clock at `clockSpeed` and `operate` called once the event
// loop runs, as the LOG panel's "RUN GUI" says. Gives the program's exit status.
int run_operated(int argc, char** argv, double clockSpeed, void (*operate)());
