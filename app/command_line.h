// The program run from a script: one campaign without the window, its
// progress on the standard error and its outcome in the exit status.
#pragma once

// True when the arguments ask for the command-line run (or its help) rather
// than the window.
bool command_line_asked(int argc, char** argv);

// The program's exit statuses, the window's as the command line's.
inline constexpr int EXIT_COMPLETED = 0;
inline constexpr int EXIT_STOPPED = 1;
inline constexpr int EXIT_BAD_INPUT = 2;

// Runs what the arguments ask for; gives the exit status: EXIT_COMPLETED the
// campaign ran to its end (or there was nothing left to resume), EXIT_STOPPED
// it stopped early, EXIT_BAD_INPUT bad arguments or a file that cannot be read.
int run_command_line(int argc, char** argv);

// Before the window opens, for arguments that ask for no command-line run:
// starts the run-time, which takes its own options (-platform, -style...);
// any argument left, or no display to open the window on, is said on the
// standard error (an argument with the usage). Gives 2 then, 0 to go on,
// with argc counting only the arguments the run-time left.
int refuse_window_start(int& argc, char** argv);
