/*
 * Builds the simulated bench from a set-up and runs instrument lines against it. Entry points that
 * act on or read the converter call advance first. advance integrates the converter up to the
 * given time and records when the drive, derived from the instrument settings, last changed. A
 * slot's line goes to its played profile when it has one, else to its built-in interpreter.
 */
#include "sim/bench.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

using Interpreter = std::optional<std::string> (*)(Bench&, Slot, std::string_view);

// Indexed by slot_index, so the entries follow the slots' index order; both generator slots share
// one interpreter.
constexpr std::array<Interpreter, 5> interpreters{supply_command, load_command, generator_command,
                                                  generator_command, meter_command};

struct LoadModel {
    std::string_view maker;
    std::string_view model;
};

// Dialect-0 loads by maker; any other maker gets a model name of its own.
constexpr std::array loadModels{LoadModel{"HOECHERL&HACKL", "DS1806"}, LoadModel{"HEWLETT-PACKARD", "6060B"}};

// The model name of a dialect-1 load, whatever its maker.
constexpr std::string_view olderLoadModel = "PLZ1003W";

// Returns the field after the index-th comma, up to the next comma or the end, or an empty string
// when there are fewer commas than index. Index 1 of "A,B,C" gives "B"; index 3 gives "".
std::string identity_field(std::string_view identity, int index)
{
    for (int i = 0; i < index; ++i) {
        std::size_t comma = identity.find(',');
        if (comma == std::string_view::npos)
            return {};
        identity.remove_prefix(comma + 1);
    }
    return std::string(identity.substr(0, identity.find(',')));
}

}  // namespace

std::string default_load_identity(int dialect, std::string_view maker)
{
    // Dialect 1 yields maker,model,0,1.00, or the bare model name when no maker is given.
    if (dialect == 1)
        return maker.empty() ? std::string(olderLoadModel) : std::string(maker) + "," + std::string(olderLoadModel) + ",0,1.00";
    // An empty maker takes the first table entry's maker, so the default load gets that entry's
    // model.
    if (maker.empty())
        maker = loadModels.front().maker;
    std::string_view model = "EL1000";
    // The loop does not stop at a match; makers absent from the table keep the generic model name.
    for (const LoadModel& entry : loadModels)
        if (entry.maker == maker)
            model = entry.model;
    return std::string(maker) + "," + std::string(model) + ",0,1.00/1.00";
}

std::string default_meter_identity(std::string_view model)
{
    // Only the model field varies; make_bench compares that field with svModel to choose how the
    // meter is reset.
    return "YOKOGAWA," + std::string(model) + ",91K000001,F1.01/1.00";
}

BenchSetup default_setup()
{
    BenchSetup setup;
    setup.identities = {
        "HEWLETT-PACKARD,6032A,0,fA.01.05sB.01.01",
        default_load_identity(0, {}),
        "TEKTRONIX,AFG3252,C010001,SCPI:99.0 FV:3.1.2",
        "TEKTRONIX,AFG3252,C010002,SCPI:99.0 FV:3.1.2",
        default_meter_identity("760401"),
    };
    return setup;
}

Bench make_bench(const BenchSetup& setup)
{
    // Per-slot presence, identity and faults are copied first. The drive is read only after the
    // load is reset, since bench_drive reads the load's settings.
    Bench bench;
    for (Slot slot : allSlots) {
        SlotState& state = slot_state(bench, slot);
        state.present = setup.present[slot_index(slot)];
        state.identity = setup.identities[slot_index(slot)];
        state.faults = setup.faults[slot_index(slot)];
    }
    bench.load = reset_load(setup.loadDialect);
    bench.meter = reset_meter(identity_field(setup.identities[slot_index(Slot::Pm)], 1) == svModel, setup.nodataAfterRange);
    bench.meter.forcedOverrange = setup.forcedOverrange;
    bench.meter.forcedNodata = setup.forcedNodata;
    bench.played = setup.played;
    bench.params = setup.params;
    bench.noise = setup.noise;
    bench.speed = setup.speed;
    bench.strict = setup.strict;
    bench.meter.updateInterval = setup.updateInterval;
    bench.meter.laterUpdateInterval = setup.laterUpdateInterval;
    bench.meter.intervalChangesAt = setup.intervalChangesAt;
    // The same seed gives the same noise sequence, so runs with equal set-ups and commands read
    // alike.
    bench.rng.seed(setup.seed);
    bench.drive = bench_drive(bench);
    // The bench starts at equilibrium for its initial drive, so time zero carries no transient and
    // settling is counted from that state.
    const ConverterState start = final_state(bench.params, bench.drive);
    bench.now = start.point;
    bench.rise = start.rise;
    bench.sinkRise = start.sinkRise;
    bench.atChange = start;
    return bench;
}

SlotState& slot_state(Bench& bench, Slot slot) { return bench.slots[slot_index(slot)]; }

double rated_current(const SlotFaults& faults, double sent) { return std::min(sent, faults.currentRating); }

std::optional<std::string> bench_command(Bench& bench, Slot slot, std::string_view line, double time)
{
    advance(bench, time);
    if (const auto& played = bench.played[slot_index(slot)])
        return played_command(bench, slot, *played, line);
    return interpreters[slot_index(slot)](bench, slot, line);
}

void advance(Bench& bench, double time)
{
    // A command at bench.time changed the drive the converter follows from then on.
    const Drive drive = bench_drive(bench);
    // The drive is rebuilt from the settings on every call and compared with the stored one. A
    // difference dates the change at bench.time, the time of the last advance, and snapshots the
    // state then.
    if (!(drive == bench.drive)) {
        bench.drive = drive;
        bench.changedAt = bench.time;
        bench.atChange = {bench.now, bench.rise, bench.sinkRise};
    }
    ConverterState state{bench.now, bench.rise, bench.sinkRise};
    const double dt = time - bench.time;
    if (bench.params.thermalTau <= 0) {
        state = advance_converter(bench.params, drive, state, dt);
    } else {
        // The two responses pull on each other: small steps keep the coupling right.
        const double step = bench.params.thermalTau / 200;
        for (double done = 0; done < dt; done += step)
            state = advance_converter(bench.params, drive, state, std::min(step, dt - done));
    }
    bench.now = state.point;
    bench.rise = state.rise;
    bench.sinkRise = state.sinkRise;
    // A time earlier than the last one gives a negative dt, and bench.time does not move back.
    bench.time = std::max(bench.time, time);
}

Drive bench_drive(const Bench& bench)
{
    Drive drive;
    drive.supplyVolt = bench.supply.volt;
    drive.supplyCurrentLimit = bench.supply.curr;
    drive.supplyOn = bench.supply.output;
    drive.loadVolt = bench.load.volt;
    // The load sinks no more than its present current range allows, whatever current is set.
    drive.loadCurrent = std::min(bench.load.curr, load_current_range(bench.load));
    drive.loadPowerLimit = bench.load.powerLimit;
    drive.loadOn = bench.load.input;
    for (int g = 0; g < 2; ++g)
        for (int c = 0; c < 2; ++c) {
            const GeneratorChannel& ch = bench.generators[g].channels[c];
            // Phase index is generator times two plus channel: AFG channels are 0 and 1, AFG_2
            // channels 2 and 3. The frequency is the reciprocal of the channel's period.
            drive.phases[g * 2 + c] = {channel_drives(bench, g, c), ch.duty, 1.0 / ch.period};
        }
    return drive;
}

double noisy(Bench& bench, double value)
{
    if (bench.noise <= 0)
        return value;
    // Noise is relative: with noise 0.01 a reading of 10 gets a standard deviation of 0.1. Every
    // reading draws from one generator, so the order of readings shapes the sequence.
    std::normal_distribution<double> gauss(0.0, bench.noise);
    return value * (1.0 + gauss(bench.rng));
}

std::string bench_state(Bench& bench, double time)
{
    advance(bench, time);
    const Drive drive = bench_drive(bench);
    const Operating& op = bench.now;
    char text[512];
    std::snprintf(text, sizeof text,
                  "duty=%g,%g,%g,%g out=%d,%d,%d,%d run=%d,%d,%d,%d vin=%.6f iin=%.6f vout=%.6f iout=%.6f"
                  " supply=%g,%g,%d load=%g,%g,%d",
                  drive.phases[0].duty, drive.phases[1].duty, drive.phases[2].duty, drive.phases[3].duty,
                  bench.generators[0].channels[0].output, bench.generators[0].channels[1].output,
                  bench.generators[1].channels[0].output, bench.generators[1].channels[1].output,
                  drive.phases[0].running, drive.phases[1].running, drive.phases[2].running,
                  drive.phases[3].running, op.vin, op.iin, op.vout, op.iout, bench.supply.volt, bench.supply.curr,
                  bench.supply.output, bench.load.volt, bench.load.curr, bench.load.input);
    // The truth part compares the efficiency now with the equilibrium efficiency of the present
    // drive.
    const ConverterState final = final_state(bench.params, drive);
    char truth[256];
    std::snprintf(truth, sizeof truth, " t=%.6f eta=%.6f eta_final=%.6f rise=%.4f changed=%.6f", bench.time,
                  efficiency(op), efficiency(final.point), bench.rise, bench.changedAt);
    return std::string(text) + truth;
}

std::string settled_state(Bench& bench, double time, double tolerance)
{
    advance(bench, time);
    // Far enough for every response of the model to have died away.
    const double horizon = 50 * std::max({bench.params.tau, bench.params.thermalTau, bench.params.sinkTau, 1.0});
    // Settling is simulated from the state snapshotted at the last drive change, so the answer
    // covers that change even when asked later.
    const double settled = settling_time(bench.params, bench.drive, bench.atChange, tolerance, horizon);
    char text[128];
    std::snprintf(text, sizeof text, "changed=%.6f settled=%.6f", bench.changedAt, settled);
    return text;
}

std::optional<std::string> identity_query(Bench& bench, const Call& call)
{
    return slot_state(bench, call.slot).identity;
}

std::optional<std::string> error_query(Bench&, const Call& call) { return pop_error(call.errors); }

// Empties the slot's error queue and gives no answer line.
std::optional<std::string> clear_status(Bench&, const Call& call)
{
    call.errors.entries.clear();
    return std::nullopt;
}

std::optional<std::string> operation_complete(Bench&, const Call&) { return "1"; }

}  // namespace sim
