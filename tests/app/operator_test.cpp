// The program on benchsim, driven through its widgets as an operator works:
// set-points typed into the CONTROL panel, Apply, Start, points arriving on
// the graph and in the data files, Stop in the middle of the campaign, Quit,
// and the set-point file the quit leaves behind; and Stop at rest.
#include <QStringList>
#include <QTimer>
#include <gmock/gmock.h>

#include <filesystem>
#include <map>

#include "instruments/afg.h"
#include "instruments/load.h"
#include "instruments/power.h"
#include "model/campaign_state.h"
#include "tests/app/app_fixture.h"
#include "tests/app/operator_steps.h"
#include "tests/instruments/fixture.h"
#include "toolkit/controls.h"

namespace fs = std::filesystem;
using testing::ElementsAre;

namespace {

class OperatorTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        SetClockSpeed(FAST_CLOCK);
    }
    void TearDown() override
    {
        AppTest::TearDown();
        SetClockSpeed(1);
    }
};

const std::pair<const char*, SlotKey> switchedSlots[] = {{"POWER", POWER}, {"LOAD", LOAD}, {"AFG", AFG}, {"AFG_2", AFG_2}};

// Takes everything the switched instruments have received so far.
void drain_switched(SimBench& bench)
{
    for (const auto& [name, slot] : switchedSlots) bench.drain(name, slot);
}

// What the switched instruments received since the last drain, by slot.
std::map<std::string, std::vector<std::string>> received_since_drain(SimBench& bench)
{
    std::map<std::string, std::vector<std::string>> received;
    for (const auto& [name, expected] : stopSequence) received[name] = bench.commands(name, expected.size());
    return received;
}

// The data rows of every data file of a campaign directory (each file opens with its header).
int data_rows(const fs::path& dir, int& files)
{
    int rows = 0;
    files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().extension() != ".dat") continue;
        ++files;
        const QStringList lines =
            QString::fromStdString(read_text(entry.path().string())).split('\n', Qt::SkipEmptyParts);
        rows += int(lines.size()) - 1;
    }
    return rows;
}

// What the operator sees and causes when pressing Stop mid-campaign.
struct StopPress {
    bool pressed = false;
    int startDimmed = -1;  // Start is dimmed while a campaign runs
    int pointsAtStop = 0;
    std::map<std::string, std::vector<std::string>> sent;
    std::string switches;
};

TEST_F(OperatorTest, TypedSetPointsRunACampaignThatStopStopsAndQuitSavesThemAsTyped)
{
    SimBench bench;
    write_benchsim_config(bench, work_file("config_Korvex.xml"));
    start();
    for (SlotKey slot : {POWER, LOAD, AFG, AFG_2, PM}) ASSERT_EQ(benchConfig.instruments[slot].connected, 1) << slot;

    // The set-points, typed into the panel.
    ASSERT_TRUE(enter_campaign_setpoints());
    EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 1) << "edited, not applied";

    // Apply: the period and the trigger delays of the four interleaved outputs reach both generators.
    bench.drain("AFG", AFG);
    bench.drain("AFG_2", AFG_2);
    press(CONTROL, CONTROL_APPLY);
    const std::vector<std::string> afg = bench.commands("AFG", 4);
    const std::vector<std::string> afg2 = bench.commands("AFG_2", 4);
    ASSERT_GE(afg.size(), 4u);
    ASSERT_GE(afg2.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(afg.end() - 4, afg.end()),
                ElementsAre("SOURce1:PULSe:PERiod 8.0000E-06", "SOURce1:BURSt:TDELay 0.000E+00s",
                            "SOURce2:PULSe:PERiod 8.0000E-06", "SOURce2:BURSt:TDELay 2.000E-06s"));
    EXPECT_THAT(std::vector<std::string>(afg2.end() - 4, afg2.end()),
                ElementsAre("SOURce1:PULSe:PERiod 8.0000E-06", "SOURce1:BURSt:TDELay 4.000E-06s",
                            "SOURce2:PULSe:PERiod 8.0000E-06", "SOURce2:BURSt:TDELay 6.000E-06s"));
    EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_CTRL_VISIBLE), 1);
    ASSERT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 0) << "applied";

    // Start, answering the directory dialog; Stop once a few points are on the graph.
    const std::string dataDir = work_file("data");
    std::vector<int> pointsSeen;  // the graph's point count, each time it changed
    StopPress stop;
    const auto stopAtThree = stop_when_plotted(
        3,
        [&] {
            stop.startDimmed = attribute(MEASURE, MEASURE_START, ATTR_DIMMED);
            stop.pointsAtStop = graph_points();
            drain_switched(bench);
        },
        [&] {
            stop.pressed = true;
            stop.sent = received_since_drain(bench);
            stop.switches = switches_of(bench);
        });
    run_campaign(dataDir, [&] {
        const int points = graph_points();
        if (pointsSeen.empty() || pointsSeen.back() != points) pointsSeen.push_back(points);
        stopAtThree();
    });

    ASSERT_TRUE(stop.pressed) << "the campaign ended before three points were plotted";
    EXPECT_EQ(stop.startDimmed, 1) << "Stop was pressed while the campaign ran";
    EXPECT_THAT(pointsSeen, testing::Contains(1));
    EXPECT_THAT(pointsSeen, testing::Contains(2));
    EXPECT_EQ(stop.sent, stopSequence) << "Stop switches the bench off at once";
    EXPECT_EQ(stop.switches, ALL_OFF);
    EXPECT_EQ(graph_points(), stop.pointsAtStop) << "no point after the Stop";
    EXPECT_LT(graph_points(), CAMPAIGN_POINTS);
    int files = 0;
    EXPECT_EQ(data_rows(dataDir, files), graph_points()) << "each plotted point is a data row";
    EXPECT_GE(files, 1);
    double efficiency = 0;
    GetCtrlVal(panel(MEASURE), MEASURE_EFFICIENCY, efficiency);
    EXPECT_GT(efficiency, 50);
    EXPECT_LT(efficiency, 100);
    EXPECT_EQ(switches_of(bench), ALL_OFF);
    EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 0) << "ready for the next campaign";

    // Quit, as from the main window's button, then the shutdown that follows the event loop.
    QTimer::singleShot(0, quit_from_main_window);
    QTimer failed;  // a Quit that does not quit ends the loop this way
    failed.setSingleShot(true);
    QObject::connect(&failed, &QTimer::timeout, [] { QuitUserInterface(-7); });
    failed.start(5000);
    ASSERT_EQ(RunUserInterface(), 0);
    shut_down();

    EXPECT_EQ(elements_of(work_file("consigne.xml")), campaign_setpoints_as_saved());
}

TEST_F(OperatorTest, StopAtRestSwitchesTheBenchOff)
{
    SimBench bench;
    write_benchsim_config(bench, work_file("config_Korvex.xml"));
    start();
    // Everything switched on, as an interrupted campaign may leave it.
    cmd_power(12, 2, 1);
    cmd_load(5, 1, 1);
    for (SlotKey generator : {AFG, AFG_2})
        for (int channel : {1, 2}) cmd_AFG_out(generator, channel, 1);
    drain_switched(bench);
    ASSERT_EQ(switches_of(bench), "out=1,1,1,1 supply=1 load=1");

    press(MEASURE, MEASURE_STOP);
    EXPECT_EQ(received_since_drain(bench), stopSequence);
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

}  // namespace
