// A slot that is not connected gets nothing: no command, no trace line, no
// display change, no reading changed; the session stays open to prove it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "instruments/afg.h"
#include "instruments/load.h"
#include "instruments/pm.h"
#include "instruments/pm_range.h"
#include "instruments/power.h"
#include "model/campaign_state.h"
#include "tests/instruments/fixture.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

using testing::IsEmpty;

namespace {

// The value written into the displays and into the shared reading before each call; any write by
// the call would change it.
constexpr double UNTOUCHED = 77.25;

constexpr std::string_view measureDisplays[] = {MEASURE_LOAD_VOLT, MEASURE_LOAD_CURR, MEASURE_POWER_VOLT,
                                                MEASURE_POWER_CURR, MEASURE_VOUT, MEASURE_DUTY};

// One variable serves as every out-parameter of the read calls, so a write through any of them is
// seen.
double reading = UNTOUCHED;

// Each call returns an int, and every case expects 0 from it while the slots are marked
// disconnected.
struct Operation {
    const char* name;
    std::function<int()> run;
};

const Operation operations[] = {
    {"cmd_load", [] { return cmd_load(12.0f, 1.5f, 1); }},
    {"cmd_power", [] { return cmd_power(48.0f, 2.0f, 1); }},
    {"cmd_AFG_freq", [] { return cmd_AFG_freq(AFG, 1); }},
    {"cmd_AFG_delay", [] { return cmd_AFG_delay(AFG_2, 2); }},
    {"cmd_AFG_pwm", [] { return cmd_AFG_pwm(AFG, 1, 50.0); }},
    {"cmd_AFG_pwm_ALL", [] { return cmd_AFG_pwm_ALL(50.0); }},
    {"cmd_AFG_out", [] { return cmd_AFG_out(AFG_2, 1, 1); }},
    {"cmd_AFG_trig", [] { return cmd_AFG_trig(AFG); }},
    {"cmd_display_text", [] { return cmd_display_text(AFG, "X"); }},
    {"init_PM_measure", [] { return init_PM_measure(); }},
    {"read_PM_YOKOGAWA",
     [] {
         double& r = reading;
         // The same variable is passed as all twelve outputs.
         return read_PM_YOKOGAWA(r, r, r, r, r, r, r, r, r, r, r, r);
     }},
    {"read_PM_volt", [] { return read_PM_volt(reading); }},
    {"read_Cal_PM_YOKOGAWA", [] { return read_Cal_PM_YOKOGAWA(reading, reading, reading, reading); }},
    {"cmd_PM_CAL_V", [] { return cmd_PM_CAL_V(2, 30.0); }},
    {"init_PM_CAL", [] { return init_PM_CAL(); }},
};

class DisconnectedTest : public testing::TestWithParam<Operation> {
protected:
    // One bench serves the whole suite: all five slots are configured and started once, so their
    // sessions stay open through every case.
    static void SetUpTestSuite()
    {
        start_panels();
        bench = new SimBench();
        configure_slot(POWER, bench->resource("POWER"));
        configure_slot(LOAD, bench->resource("LOAD"));
        configure_slot(AFG, bench->resource("AFG"));
        configure_slot(AFG_2, bench->resource("AFG_2"));
        configure_slot(PM, bench->resource("PM"));
        init_POWER(POWER);
        init_LOAD(LOAD);
        init_AFG(AFG);
        init_AFG(AFG_2);
        init_PM(PM);
    }
    static void TearDownTestSuite()
    {
        disconnect_all();
        delete bench;
    }
    static SimBench* bench;
};

SimBench* DisconnectedTest::bench = nullptr;

TEST_P(DisconnectedTest, DoesNothing)
{
    const Operation& op = GetParam();
    // The commands left by start-up or by earlier cases are consumed, so the checks below see only
    // what this call sends.
    for (const char* slot : {"POWER", "LOAD", "AFG", "AFG_2", "PM"}) bench->commands(slot);
    for (Instrument& slot : benchConfig.instruments) {
        // Each session must be open, so an empty command list shows the code chose not to send
        // rather than that it could not. Every slot is then marked disconnected.
        ASSERT_NE(slot.session, 0u);
        slot.connected = 0;
    }
    for (std::string_view display : measureDisplays)
        SetCtrlVal(benchConfig.panels[MEASURE].handle, display, UNTOUCHED);
    reading = UNTOUCHED;
    verboseLog = 1;
    new_log_messages();

    EXPECT_EQ(op.run(), 0);

    for (const char* slot : {"POWER", "LOAD", "AFG", "AFG_2", "PM"}) EXPECT_THAT(bench->commands(slot), IsEmpty()) << slot;
    for (std::string_view display : measureDisplays) EXPECT_EQ(display_value(MEASURE, display), UNTOUCHED) << display;
    EXPECT_EQ(reading, UNTOUCHED);
    EXPECT_THAT(new_log_messages(), IsEmpty());
    verboseLog = 0;
    // The connected flags are restored because the bench and its sessions are shared by the
    // following cases.
    for (Instrument& slot : benchConfig.instruments) slot.connected = 1;
}

INSTANTIATE_TEST_SUITE_P(AllCommands, DisconnectedTest, testing::ValuesIn(operations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
