// Settle-mode campaigns on benchsim with a converter that warms, the
// program's clock and the model running at the same speed: what the settle
// tests and the settle benchmark share.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "campaign/campaign_run.h"
#include "config/xml_file.h"
#include "tests/campaign/campaign_bench.h"
#include "toolkit/toolkit.h"

// Model seconds per real second, for the program's clock and benchsim alike.
inline constexpr double SETTLE_SPEED = 50;
// At the instruments' tests' speed the set-up waits go by at once.
inline constexpr double SET_UP_SPEED = 1000;

// A converter whose losses warm it, read by a power analyser.
struct ThermalBench {
    double electricalTau = 0.05;   // s
    double thermalTau = 20;        // s
    double updateInterval = 0.25;  // s between the meter's updates
    double noise = 2e-5;           // relative, of every reading
    double sinkTau = 0;            // s, a heatsink's slower pole under thermalTau; 0 for none
    double sinkShare = 0.5;        // its share of the warming
};

// Two thermal poles: a die that warms in seconds on a heatsink that takes
// half a minute. A drift read over a few seconds slows as the die's part dies
// away, while the heatsink's goes on.
inline constexpr ThermalBench twoPoleBench{.thermalTau = 2, .sinkTau = 30, .sinkShare = 0.5};

// benchsim's options for that bench, its model at SETTLE_SPEED.
inline std::vector<std::string> thermal_bench_options(const ThermalBench& bench = {})
{
    std::vector<std::string> options{"--tau", format_c("%g", bench.electricalTau), "--thermal_tau",
                                     format_c("%g", bench.thermalTau), "--update_interval",
                                     format_c("%g", bench.updateInterval), "--noise", format_c("%g", bench.noise),
                                     "--speed", format_c("%g", SETTLE_SPEED)};
    if (bench.sinkTau > 0)
        options.insert(options.end(), {"--sink_tau", format_c("%g", bench.sinkTau), "--sink_share",
                                       format_c("%g", bench.sinkShare)});
    return options;
}

// Runs a campaign into `chosen` with the clock at SETTLE_SPEED, each of its
// events handed to `seen` as it comes.
inline CampaignRun run_at_settle_speed(const std::filesystem::path& chosen,
                                       const std::function<void(const CampaignEvent&)>& seen)
{
    const int observer = observe_campaign(seen);
    SetClockSpeed(SETTLE_SPEED);
    CampaignRun run = run_campaign(chosen);
    SetClockSpeed(SET_UP_SPEED);
    forget_campaign_observer(observer);
    return run;
}
