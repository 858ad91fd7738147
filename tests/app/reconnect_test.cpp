// Instruments > Reconnect on benchsim through the real menu: a power meter
// that did not answer at start-up, or that went silent, is connected again
// once it answers, and Start follows: hidden with the missing instrument
// named in the log and the status strip while it is away, offered (after Apply) once it is back. A meter
// started only after the program is reached once its port is set.
#include <QAction>
#include <gmock/gmock.h>

#include <string>

#include "tests/app/app_fixture.h"
#include "tests/app/operator_steps.h"
#include "tests/instruments/fixture.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit_qt.h"
#include "ui/setpoint_panel.h"

using testing::Contains;
using testing::IsSupersetOf;
using testing::Not;

namespace {

class ReconnectTest : public BenchAppTest {
protected:
    void reconnect(MenuItem item) { MenuItemAction(benchConfig.menuBar, item)->trigger(); }
    int menu_dimmed(MenuItem item)
    {
        int dimmed = -1;
        GetMenuBarAttribute(benchConfig.menuBar, item, ATTR_MENU_DIMMED, dimmed);
        return dimmed;
    }
    // What the operator sees of the power meter and of Start.
    void expect_meter(bool connected)
    {
        EXPECT_EQ(benchConfig.instruments[PM].connected, connected ? 1 : 0);
        EXPECT_EQ(attribute(MEASURE, MEASURE_VIN, ATTR_CTRL_VISIBLE), connected ? 1 : 0);
        EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_CTRL_VISIBLE), connected ? 1 : 0);
        EXPECT_EQ(menu_dimmed(MENU_RUN_WITHOUT_ALL), connected ? 1 : 0);
        EXPECT_EQ(missing_instruments_text(), connected ? "" : "Start needs PM: not connected");
        // The strip says the same: the slot, what Start waits for, the state at rest.
        EXPECT_EQ(text(TOP_START_NEEDS), missing_instruments_text());
        EXPECT_EQ(attribute(TOP, TOP_START_NEEDS, ATTR_CTRL_VISIBLE), connected ? 0 : 1);
        EXPECT_THAT(text(TOP_SLOT_PM), testing::StartsWith(connected ? "PM: " : "PM failed: "));
        EXPECT_EQ(text(TOP_STATE), connected ? "Idle" : "Instrument fault: PM");
    }
    std::string text(Ctrl control)
    {
        std::string value;
        GetCtrlVal(panel(TOP), control, value);
        return value;
    }
};

TEST_F(ReconnectTest, AMeterThatAnswersAgainIsConnectedAndStartOfferedAfterApply)
{
    ASSERT_EQ(bench.control("SILENT PM 1"), "OK");
    start();
    expect_meter(false);

    ASSERT_EQ(bench.control("SILENT PM 0"), "OK");
    reconnect(MENU_RECONNECT_PM);
    expect_meter(true);
    EXPECT_THAT(panel_log(), IsSupersetOf({"RECONNECT PM", "INSTRUMENT PM "}));
    EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 1) << "the meter was reset: Apply first";
    ASSERT_TRUE(enter_campaign_setpoints());
    press(CONTROL, CONTROL_APPLY);
    EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 0);

    // Gone silent under a connected slot: the reconnect closes the old
    // session, fails, and Start is withdrawn with the reason logged.
    ASSERT_EQ(bench.control("SILENT PM 1"), "OK");
    reconnect(MENU_RECONNECT_PM);
    expect_meter(false);
    const std::vector<std::string> log = panel_log();
    EXPECT_THAT(log, Contains(testing::StartsWith("CLOSE IVI ")));
    EXPECT_EQ(log.back(), "Start needs PM: not connected");

    ASSERT_EQ(bench.control("SILENT PM 0"), "OK");
    reconnect(MENU_RECONNECT_PM);
    expect_meter(true);
}

TEST_F(ReconnectTest, AMeterStartedAfterTheProgramIsReachedOnceItsPortIsSet)
{
    start();
    // Nothing answers at the meter's port yet.
    copy_text(benchConfig.instruments[PM].USB_num, "TCPIP0::127.0.0.1::1::SOCKET");
    reconnect(MENU_RECONNECT_PM);
    expect_meter(false);
    EXPECT_THAT(panel_log(), Contains("  FAIL"));

    SimBench late;  // started after the program
    copy_text(benchConfig.instruments[PM].USB_num, late.resource("PM").c_str());  // as the PORT dialog's OK stores it
    reconnect(MENU_RECONNECT_PM);
    expect_meter(true);
    EXPECT_EQ(benchConfig.instruments[POWER].connected, 1) << "the other slots are left as they are";
}

TEST_F(ReconnectTest, ASlotWithoutAPortSaysSoAndTheOthersAreLeftAlone)
{
    start();
    benchConfig.instruments[AFG_2].typeCOM = -1;
    reconnect(MENU_RECONNECT_AFG_2);
    EXPECT_EQ(benchConfig.instruments[AFG_2].connected, 0);
    EXPECT_EQ(panel_log().back(), "  no port set for this slot: Instruments > Config first");
    expect_meter(true);
}

// A campaign ended on the meter's fault: once the meter is connected again
// the strip's state follows it (the bench at rest), as the slot does.
TEST_F(ReconnectTest, AfterAFaultEndedTheCampaignAReconnectGivesTheStateAtRest)
{
    start();
    ASSERT_TRUE(apply_campaign_setpoints());
    bool silenced = false;
    run_campaign(work_file("data"), [&] {
        if (silenced || graph_points() < 1) return;
        silenced = true;
        bench.control("SILENT PM 1");
    });
    ASSERT_THAT(text(TOP_STATE), testing::StartsWith("Instrument fault: PM"));
    reconnect(MENU_RECONNECT_LOAD);  // another slot: the fault stands
    EXPECT_THAT(text(TOP_STATE), testing::StartsWith("Instrument fault: PM"));
    ASSERT_EQ(bench.control("SILENT PM 0"), "OK");
    reconnect(MENU_RECONNECT_PM);
    EXPECT_THAT(text(TOP_SLOT_PM), testing::StartsWith("PM: "));
    EXPECT_EQ(text(TOP_STATE), "Idle");
}

}  // namespace
