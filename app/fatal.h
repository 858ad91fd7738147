// A fatal error of the program (a crash, an abort, an uncaught exception)
// still switches the bench off: the stop sequence is recorded while the
// program is well, and a handler writes it out before the program dies.
#pragma once

#include "model/bench.h"

// The slots the stop sequence speaks to, in the order it switches them off;
// each is recorded around its commands.
inline constexpr int stopSlots[] = {POWER, AFG, AFG_2, LOAD};

// Installs the handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT
// (std::terminate ends in abort), which write the recorded stop sequence
// once and then take the signal's default action. On the calling (GUI)
// thread they run on a stack of their own, so that a stack overflow runs them.
void install_fatal_handlers();

// Records, for each connected slot, what the stop sequence writes to it.
// Called once the instruments are set up; nothing is sent.
void prepare_fatal_stop();
