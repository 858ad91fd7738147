// The two two-channel pulse generators (AFG and AFG_2) whose outputs drive
// the converter's phases. A channel drives its phase while its output is on,
// it makes pulses at gate level, and it runs: continuously, or in a burst of
// infinitely many cycles once triggered. AFG_2, on its external trigger,
// starts when AFG is triggered.
#pragma once

#include <array>
#include "sim/slots.h"

#include <optional>
#include <string>
#include <string_view>

namespace sim {

struct Bench;

struct GeneratorChannel {
    std::string shape = "SINusoid";
    double period = 1e-6;   // s
    double duty = 50.0;     // percent
    double high = 0.5, low = -0.5;  // V
    double impedance = 50;  // ohm, infinite for high impedance
    bool output = false;
    bool burst = false;
    std::string burstMode = "TRIGgered";
    double burstCycles = 1;  // infinite for an endless burst
    double burstDelay = 0;   // s
    double triggerDelay = 0; // s
};

struct Generator {
    std::array<GeneratorChannel, 2> channels;
    std::string clockSource = "INTernal";
    bool frequencyConcurrent = false;
    std::string triggerSource = "TIMer";
    std::string triggerSlope = "POSitive";
    bool triggered = false;  // an immediate trigger has started the bursts
    std::string displayText;
};

constexpr double gateThreshold = 2.5;  // V of high minus low level that switches a phase

std::optional<std::string> generator_command(Bench& bench, Slot slot, std::string_view line);
// Whether channel (0 or 1) of generator (0 AFG, 1 AFG_2) switches its phase now.
bool channel_drives(const Bench& bench, int generator, int channel);

}  // namespace sim
