// Start-up and shutdown of the bench program: the panels, the activity log,
// the two XML files, the instruments and the campaign clock.
#pragma once

#include <functional>

#include "model/bench.h"

// The program's version, logged at start-up and shown on the ABOUT panel.
inline constexpr const char* PROGRAM_VERSION = "Quarn_2015_11_30";
// The resource file with the panels and the menu bar, beside the executable.
inline constexpr const char* UIR_FILE = "Tarvolen.uir";

// The whole run: start-up, the event loop, shutdown. 0 after a normal shutdown.
int tarvolen_main(int argc, char** argv);

int init_main(const char* uirFile);  // always 0; a panel that does not load ends the process
// The start-up of a campaign run without an operator: the panels (offscreen),
// the log, the set-points and the bench configuration from the files named
// (the working directory's config_Korvex.xml when configFile is null), the
// instruments and the campaign clock. 0; -1 when the set-point file cannot
// be read, -2 the bench configuration, -3 when no campaign can run on the
// set-points (each logged; nothing is sent to an instrument then), -4 when
// beforeBench refused the run (nothing sent either).
// adjustSetpoints, when given, changes the set-points read before they are
// checked; beforeBench, when given, checks what it can with both files read
// and before the first instrument is spoken to.
int init_unattended(const char* uirFile, const char* setpointFile, const char* configFile,
                    const std::function<void(Consigne&)>& adjustSetpoints = {},
                    const std::function<bool()>& beforeBench = {});
// Its shutdown: the instruments and the log closed. Neither XML file of the
// working directory is written. Always 0.
int close_unattended();
int init_instrument();
int init_close();
// Shows the message in the box "Error" and ends the process with status -1.
[[noreturn]] void fatal_error(const char* message);
