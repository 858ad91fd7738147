// The simulated bench: the five instruments, the converter they drive, and
// what the control socket can do to each slot. Every program line an
// instrument receives goes through bench_command, which first brings the
// converter up to the line's time.
#pragma once

#include "sim/converter.h"
#include "sim/generator.h"
#include "sim/load.h"
#include "sim/meter.h"
#include "sim/profile_play.h"
#include "sim/scpi.h"
#include "sim/slots.h"
#include "sim/supply.h"

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace sim {

struct SlotFaults {
    bool silent = false;   // neither executes nor answers: the client times out
    bool garbage = false;  // answers binary garbage in place of every reply
    int delayMs = 0;       // every reply leaves this much later
    // The next `hangups` lines that begin with `hangupOn` are not executed:
    // the connection they came on is closed instead (a serial line just loses them).
    std::string hangupOn;
    int hangups = 0;
    // The most current a supply or a load holds, whatever it is sent: its
    // current setting is capped there, as an instrument caps it at its rating.
    double currentRating = std::numeric_limits<double>::infinity();
};

// A current setting as an instrument of this rating holds it.
double rated_current(const SlotFaults& faults, double sent);

struct BenchSetup {
    std::array<bool, 5> present{true, true, true, true, true};  // by slot
    std::array<std::string, 5> identities;
    std::array<SlotFaults, 5> faults;
    int loadDialect = 0;
    ConverterParams params;
    double noise = 0;      // relative standard deviation of every reading
    unsigned seed = 1;
    double updateInterval = 0;  // s between the power meter's updates; 0: every answer is fresh
    double laterUpdateInterval = 0;  // s between them from intervalChangesAt s after the meter's first reading; 0: no change
    double intervalChangesAt = 0;
    double speed = 1;           // model seconds per real second
    int nodataAfterRange = 0;
    int forcedOverrange = 0;  // the first answers of the power meter
    int forcedNodata = 0;
    std::array<std::shared_ptr<const PlayedProfile>, 5> played;  // slots played from a profile file
    bool strict = false;  // the built-in instruments answer only their named queries
};

struct SlotState {
    bool present = true;
    std::string identity;
    ErrorQueue errors;
    SlotFaults faults;
};

struct Bench {
    std::array<SlotState, 5> slots;
    Supply supply;
    Load load;
    std::array<Generator, 2> generators;  // AFG, AFG_2
    Meter meter;
    ConverterParams params;
    Operating now;
    double rise = 0;  // K, of the conduction path above ambient
    double sinkRise = 0;  // K, the heatsink's part of it (a two-pole converter)
    double time = 0;  // seconds, of the last line
    double noise = 0;
    double speed = 1;
    bool strict = false;
    std::mt19937_64 rng;
    std::array<std::shared_ptr<const PlayedProfile>, 5> played;
    // The drive the converter follows, since when, and its state then: what
    // the true settling of the present point is counted from.
    Drive drive;
    double changedAt = 0;
    ConverterState atChange;
};

std::string default_load_identity(int dialect, std::string_view maker);
std::string default_meter_identity(std::string_view model);
BenchSetup default_setup();
Bench make_bench(const BenchSetup& setup);

// Runs one program line of an instrument at `time` seconds; its answer without terminator.
std::optional<std::string> bench_command(Bench& bench, Slot slot, std::string_view line, double time);
void advance(Bench& bench, double time);
Drive bench_drive(const Bench& bench);
// A reading of the converter as an instrument sees it: the value with the bench's noise.
double noisy(Bench& bench, double value);
// One line: duty and output per generator channel, the converter's operating point,
// supply and load settings, then the model's truth: its time, the efficiency
// now and at equilibrium, the temperature rise and when the drive last changed.
std::string bench_state(Bench& bench, double time);
// When the drive last changed, and how many seconds after that Pin, Pout and
// efficiency were (or will be) within `tolerance` (relative) of equilibrium
// for good; -1 beyond the model's horizon.
std::string settled_state(Bench& bench, double time, double tolerance);

SlotState& slot_state(Bench& bench, Slot slot);

// Handlers every IEEE 488.2 instrument of the bench shares.
std::optional<std::string> identity_query(Bench& bench, const Call& call);
std::optional<std::string> error_query(Bench& bench, const Call& call);
std::optional<std::string> clear_status(Bench& bench, const Call& call);
std::optional<std::string> operation_complete(Bench& bench, const Call& call);

}  // namespace sim
