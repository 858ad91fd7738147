// How a campaign ends early: the Stop button inside the regulation, the
// settling wait and an unregulated wait (which it ends at once); the Iin_MAX and Vout_MAX limits; a
// duty above PWM_MAX; a power meter that never has data. And the order the
// stop sequence switches the bench off in, as the lines arrive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <QTimer>

#include "campaign/clock.h"
#include "campaign/measure_point.h"
#include "campaign/sweep.h"
#include "instruments/output_states.h"
#include "model/campaign_state.h"
#include "toolkit/controls.h"
#include "tests/campaign/campaign_bench.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"

using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::StartsWith;
using Commands = std::vector<std::string>;

namespace {

class StopTest : public testing::Test {
protected:
    void SetUp() override
    {
        start_panels();
        errorSum = 0;
    }
    static Consigne one_step() { return one_step_campaign(4); }
    // Every data row the campaign saved, in all its files.
    size_t saved_rows(const CampaignRun& run) const
    {
        size_t rows = 0;
        for (const DataFile& file : data_files(run.dir)) rows += file.rows.size();
        return rows;
    }
    TempDir results;
};

long count_of(const std::vector<std::string>& log, const std::string& message)
{
    return std::count(log.begin(), log.end(), message);
}

// The commands after the first occurrence of `first`, that one included.
Commands from_first(const Commands& commands, const std::string& first)
{
    const auto at = std::find(commands.begin(), commands.end(), first);
    return {at, commands.end()};
}

const Commands SUPPLY_OFF = {"CURR 0.00E+00", "VOLT 0.00E+00", "OUTP 0"};
const Commands LOAD_OFF = {"VOLT 0.0000E+00", "CURR 0.0000E+00", "INP 0"};
const Commands GENERATOR_OFF = {"OUTPut1:STATe OFF", "OUTPut2:STATe OFF"};

Commands twice(const Commands& commands)
{
    Commands both = commands;
    both.insert(both.end(), commands.begin(), commands.end());
    return both;
}

TEST_F(StopTest, StopMidRegulationSwitchesOffAtOnceAndSavesNoFurtherPoint)
{
    Consigne setpoints = one_step();
    setpoints.ACCURACY = 1e-9;  // never reached: the first point regulates until a stop
    CampaignBench bench(setpoints);
    for (const char* slot : {"POWER", "LOAD", "AFG", "AFG_2"}) bench.sim.commands(slot);

    StopPress stop([] { return errorSum > 0; });  // the regulation has begun
    const CampaignRun run = run_campaign(results.path());

    ASSERT_TRUE(stop.pressed());
    // The Stop command and then the end of the campaign each switch off.
    ASSERT_GE(run.log.size(), 2u);
    EXPECT_THAT(std::vector<std::string>(run.log.end() - 2, run.log.end()), ElementsAre("STOP", "STOP"));
    EXPECT_EQ(count_of(run.log, "STOP"), 2);
    EXPECT_EQ(messages_in(run.dir / "log.txt").back(), "STOP");
    EXPECT_EQ(count_of(messages_in(run.dir / "log.txt"), "STOP"), 1);

    const std::vector<DataFile> files = data_files(run.dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].header.size(), 20u);
    EXPECT_TRUE(files[0].rows.empty());
    EXPECT_EQ(graph_points(), 0);

    // From the press on, nothing but switching off: no duty, no set-point.
    EXPECT_EQ(from_first(bench.sim.commands("POWER"), "CURR 0.00E+00"), twice(SUPPLY_OFF));
    EXPECT_EQ(from_first(bench.sim.commands("LOAD"), "VOLT 0.0000E+00"), twice(LOAD_OFF));
    EXPECT_EQ(from_first(bench.sim.commands("AFG"), "OUTPut1:STATe OFF"), twice(GENERATOR_OFF));
    EXPECT_EQ(from_first(bench.sim.commands("AFG_2"), "OUTPut1:STATe OFF"), twice(GENERATOR_OFF));
    EXPECT_TRUE(bench.outputs_off());
}

// A quit of the program during a campaign (its menu, its window or a
// termination signal) ends the campaign with the stop sequence first; the
// shutdown follows once the campaign has returned.
TEST_F(StopTest, AQuitDuringTheCampaignEndsItWithTheStopSequence)
{
    Consigne setpoints = one_step();
    setpoints.ACCURACY = 1e-9;  // never reached: the first point regulates until the quit
    CampaignBench bench(setpoints);
    for (const char* slot : {"POWER", "LOAD", "AFG", "AFG_2"}) bench.sim.commands(slot);

    OnceWhen quit([] { return errorSum > 0; }, [] { QuitUserInterface(0); });
    const CampaignRun run = run_campaign(results.path());
    RunUserInterface();  // takes the quit: the event loop it asked to end returns at once

    ASSERT_TRUE(quit.done());
    EXPECT_EQ(run.log.back(), "STOP");
    EXPECT_TRUE(data_files(run.dir).at(0).rows.empty());
    EXPECT_EQ(from_first(bench.sim.commands("POWER"), "CURR 0.00E+00"), SUPPLY_OFF);
    EXPECT_EQ(from_first(bench.sim.commands("LOAD"), "VOLT 0.0000E+00"), LOAD_OFF);
    EXPECT_EQ(from_first(bench.sim.commands("AFG"), "OUTPut1:STATe OFF"), GENERATOR_OFF);
    EXPECT_TRUE(bench.outputs_off());
}

TEST_F(StopTest, StopInTheSettlingWaitSavesNoPoint)
{
    Consigne setpoints = one_step();
    setpoints.DELAY = -1;  // compared unsigned: the wait lasts until a stop
    CampaignBench bench(setpoints);

    // The first point converges within milliseconds, then waits.
    StopPress stop(after_ms(300));
    const CampaignRun run = run_campaign(results.path());

    ASSERT_TRUE(stop.pressed());
    EXPECT_GT(pwmDuty, 1.0);
    EXPECT_EQ(count_of(run.log, "STOP"), 2);
    EXPECT_EQ(saved_rows(run), 0u);
    EXPECT_EQ(graph_points(), 0);
    expect_switched_off_last(bench);
}

// The Stop ends the wait at once: the point in progress is not measured,
// as with a Stop at a loop head.
TEST_F(StopTest, StopDuringAnUnregulatedWaitSavesNoPoint)
{
    Consigne setpoints = one_step();
    setpoints.PHASE = 0;   // the generators do not drive: plain waits
    setpoints.DELAY = 200;  // 0.2 s at the tests' clock speed
    CampaignBench bench(setpoints);

    // Pressed once the supply is on: the point is then in its wait, however
    // long the campaign took to get there on a busy machine.
    StopPress stop([&bench] {
        const std::vector<double> supply = bench.state()["supply"];
        return supply.size() == 3 && supply[2] == 1;
    });
    const CampaignRun run = run_campaign(results.path());

    ASSERT_TRUE(stop.pressed());
    EXPECT_EQ(saved_rows(run), 0u);
    EXPECT_EQ(graph_points(), 0);
    EXPECT_EQ(count_of(run.log, "STOP"), 2);
    EXPECT_TRUE(bench.outputs_off());
}

// The meter's over-range ("INF") in every item is no measurement: the
// campaign stops on it with one line naming the meter, and keeps no point.
TEST_F(StopTest, OverRangeReadingStopsWithoutSavingThePoint)
{
    Consigne setpoints = one_step();
    setpoints.PHASE = 0;
    CampaignBench bench(setpoints);
    ASSERT_EQ(bench.sim.control("OVERRANGE 1"), "OK");

    const CampaignRun run = run_campaign(results.path());

    EXPECT_THAT(run.log, Contains(StartsWith("   ERROR PM Vin(inf)")));
    EXPECT_THAT(run.log, testing::Not(Contains(StartsWith("   ERROR Iin("))));
    EXPECT_EQ(saved_rows(run), 0u);
    EXPECT_EQ(graph_points(), 0);
    EXPECT_EQ(count_of(run.log, "STOP"), 1);
    EXPECT_NE(last_campaign_result(), 0);
    expect_switched_off_last(bench);
}

// The load's voltage setting (Vout_MAX) caps the converter's output: a duty
// that asks for more gives a reading of exactly the limit, which trips it.
TEST_F(StopTest, OutputLimitEndsTheCampaignAfterTheFirstPointAtIt)
{
    Consigne setpoints = one_step();
    setpoints.Mode_Iout = MODE_PWM;
    setpoints.Vout_START = 30, setpoints.Vout_STOP = 50, setpoints.Vout_STEP = 20;  // 3.6 V, then 6 V wanted
    setpoints.Vout_MAX = 4.9;
    CampaignBench bench(setpoints, {"--noise", "0"});

    const CampaignRun run = run_campaign(results.path());

    const auto error = std::find_if(run.log.begin(), run.log.end(),
                                    [](const std::string& line) { return line.rfind("   ERROR Vout(", 0) == 0; });
    ASSERT_NE(error, run.log.end()) << testing::PrintToString(run.log);
    EXPECT_THAT(*error, testing::MatchesRegex(R"(   ERROR Vout\(4\.90\)>=4\.90)"));
    const std::vector<DataFile> files = data_files(run.dir);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].rows.size(), 4u);  // 30 %: all four points
    EXPECT_EQ(files[1].rows.size(), 1u);  // 50 %: the point at the limit
    EXPECT_EQ(graph_points(), 5);
    EXPECT_EQ(count_of(run.log, "STOP"), 1);
    expect_switched_off_last(bench);
}

// An output above Vout_MAX while regulating, where the duty cannot bring it
// down (the regulation at its minimum duty would go on for ever): the first
// reading at the limit ends the campaign with the limit's line, no point
// kept and the bench off.
TEST_F(StopTest, OutputLimitReachedWhileRegulatingEndsTheCampaign)
{
    Consigne setpoints = one_step();
    setpoints.Vout_START = setpoints.Vout_STOP = 5;
    setpoints.Vout_MAX = 10;
    CampaignBench bench(setpoints, {"--noise", "0"});
    ASSERT_EQ(bench.sim.control("READING 12 1000000"), "OK");
    StopPress guard(after_ms(10000));

    const CampaignRun run = run_campaign(results.path());

    EXPECT_FALSE(guard.pressed()) << "the regulation went on above the limit";
    EXPECT_THAT(run.log, Contains("   ERROR Vout(12.00)>=10.00"));
    EXPECT_EQ(saved_rows(run), 0u);
    EXPECT_EQ(count_of(run.log, "STOP"), 1);
    EXPECT_NE(last_campaign_result(), 0);
    expect_switched_off_last(bench);
}

TEST_F(StopTest, DutyAbovePwmMaxLogsTwoLinesAndSavesNoPoint)
{
    Consigne setpoints = one_step();
    setpoints.Vout_START = setpoints.Vout_STOP = 5;
    setpoints.PWM_MAX = 20;  // 5 V from 12 V needs about 42 %
    CampaignBench bench(setpoints);
    bench.sim.commands("AFG");

    const CampaignRun run = run_campaign(results.path());

    const auto first = std::find_if(run.log.begin(), run.log.end(),
                                    [](const std::string& line) { return line.rfind("   ERROR PWM(", 0) == 0; });
    ASSERT_NE(first, run.log.end());
    EXPECT_THAT(*first, testing::MatchesRegex(R"(   ERROR PWM\([0-9]+\.[0-9][0-9]\)>20\.00)"));
    ASSERT_NE(first + 1, run.log.end());
    EXPECT_THAT(first[1], testing::MatchesRegex(R"(   and Vout\([0-9]+\.[0-9][0-9]V\)>VoutSet\(5\.00V\))"));
    EXPECT_EQ(saved_rows(run), 0u);
    EXPECT_EQ(graph_points(), 0);
    EXPECT_EQ(stopRequested, 1);
    EXPECT_EQ(count_of(run.log, "STOP"), 1);

    // Nothing above PWM_MAX reached the generators.
    const Commands afg = bench.sim.commands("AFG");
    for (const std::string& command : afg) {
        const size_t at = command.find("DCYCle ");
        if (at != std::string::npos) {
            EXPECT_LE(c_number(command.substr(at + 7)), 20.0) << command;
        }
    }
    ASSERT_GE(afg.size(), 2u);
    EXPECT_EQ(Commands(afg.end() - 2, afg.end()), GENERATOR_OFF);
    EXPECT_TRUE(bench.outputs_off());
}

TEST_F(StopTest, MeterWithoutDataEndsTheCampaignWithoutAPoint)
{
    CampaignBench bench(one_step());
    ASSERT_EQ(bench.sim.control("NODATA 1000000"), "OK");

    const CampaignRun run = run_campaign(results.path());

    EXPECT_THAT(run.log, Contains(StartsWith("STOP ERROR READ PM")));
    EXPECT_EQ(saved_rows(run), 0u);
    EXPECT_EQ(graph_points(), 0);
    EXPECT_EQ(count_of(run.log, "STOP"), 1);
    expect_switched_off_last(bench);
}

// The supply's current limit is Iin_MAX at every point, not what the load draws.
TEST_F(StopTest, SupplyCurrentLimitIsIinMaxAtEveryPoint)
{
    Consigne setpoints = one_step_campaign(2);  // the load draws 1 A, then 2 A
    setpoints.Iin_MAX = 7;
    CampaignBench bench(setpoints);
    bench.sim.commands("POWER");

    run_campaign(results.path());

    Commands limits;
    for (const std::string& command : bench.sim.commands("POWER"))
        if (command.rfind("CURR ", 0) == 0 && command != SUPPLY_OFF[0]) limits.push_back(command);
    EXPECT_THAT(limits, ElementsAre("CURR 7.00E+00", "CURR 7.00E+00"));
}

// The lines the supply, the load and the generators received, in the order
// they arrived, once `line` is there `count` times (or a few seconds have passed).
std::vector<std::string> switching_lines(const SimBench& sim, const std::string& line, long count)
{
    std::vector<std::string> lines;
    const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        lines.clear();
        for (const std::string& received : sim.arrival_order())
            if (received.rfind("PM ", 0) != 0) lines.push_back(received);
        if (std::count(lines.begin(), lines.end(), line) >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < due);
    return lines;
}

// The stop sequence switches the supply off first, then the generator
// outputs, then the load: a converter still fed or switching with its load
// gone drives its output up. The campaign's end, then two Stops at rest:
// three stop sequences, each whole and in that order on the wire.
TEST_F(StopTest, TheLoadGoesOffAfterTheSupplyAndTheGeneratorOutputs)
{
    CampaignBench bench(one_step_campaign(2));
    const std::string loadOff = "LOAD " + LOAD_OFF[2];
    const std::vector<std::string> earlier = bench.sim.sequence();
    const long before = long(std::count(earlier.begin(), earlier.end(), loadOff));

    run_campaign(results.path());
    switching_lines(bench.sim, loadOff, before + 1);
    fnct_stop();
    switching_lines(bench.sim, loadOff, before + 2);
    fnct_stop();
    const std::vector<std::string> lines = switching_lines(bench.sim, loadOff, before + 3);

    std::vector<std::string> sequence;
    for (const std::string& command : SUPPLY_OFF) sequence.push_back("POWER " + command);
    for (const char* generator : {"AFG ", "AFG_2 "})
        for (const std::string& command : GENERATOR_OFF) sequence.push_back(generator + command);
    for (const std::string& command : LOAD_OFF) sequence.push_back("LOAD " + command);
    ASSERT_GE(lines.size(), 3 * sequence.size());
    for (size_t run = 0; run < 3; ++run) {
        SCOPED_TRACE("stop sequence " + std::to_string(run + 1));
        const auto block = lines.end() - long((3 - run) * sequence.size());
        EXPECT_THAT(std::vector<std::string>(block, block + long(sequence.size())), ElementsAreArray(sequence));
    }
}

// A limit reached at the campaign's very last point still makes it a stopped
// campaign, not a completed one.
TEST_F(StopTest, ALimitReachedOnTheLastPointIsNoCompletedCampaign)
{
    Consigne setpoints = one_step_campaign(1);
    setpoints.PHASE = 0;
    // No phase drives: the converter draws its quiescent 12 mA, exactly the
    // supply's limit, which is at the limit.
    setpoints.Iin_MAX = 0.012;
    CampaignBench bench(setpoints, {"--noise", "0"});

    const CampaignRun run = run_campaign(results.path());

    EXPECT_THAT(run.log, Contains("   ERROR Iin(0.01)>=0.01"));
    EXPECT_EQ(saved_rows(run), 1u);
    EXPECT_EQ(last_campaign_result(), 1);
}

// The clock's ticks come from the test alone here: its own timer is set
// aside, and ticks are given by hand once the point's settling wait has
// begun: the first generator output is told on by the writes that come just
// before the regulation notes its start tick, with no wait between them.
// DELAY ticks and no more must end the wait.
TEST_F(StopTest, TheSettlingWaitLastsDelayTicksExactly)
{
    Consigne setpoints = one_step_campaign(1);
    setpoints.Mode_Iout = MODE_PWM;
    setpoints.Vout_START = setpoints.Vout_STOP = 40;  // duty, %
    setpoints.DELAY = 3;
    CampaignBench bench(setpoints);
    struct TimerAside {
        int kept = campaignTimer;
        TimerAside() { campaignTimer = 0; }  // no such timer: starting and stopping it does nothing
        ~TimerAside() { campaignTimer = kept; }
    } aside;
    int given = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (given < setpoints.DELAY && output_told_on(BenchOutput::AfgOut1)) {
            ++given;
            CVI_timer(0, 0, EVENT_TIMER_TICK, nullptr, 0, 0);
        }
    });
    ticker.start();
    StopPress stop(after_ms(3000));  // a wait that needs one tick more never ends by itself

    const CampaignRun run = run_campaign(results.path());

    EXPECT_FALSE(stop.pressed());
    EXPECT_EQ(given, 3);
    ASSERT_EQ(saved_rows(run), 1u);
    EXPECT_EQ(data_files(run.dir)[0].value(0, "temps(s)"), 3);
    EXPECT_EQ(last_campaign_result(), 0);
}

}  // namespace
