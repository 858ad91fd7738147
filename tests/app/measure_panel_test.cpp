// The MEASURE panel's groups on the real form: what each dims or hides, and
// what stays as it was.
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <string>

#include "campaign/campaign_run.h"
#include "model/campaign_state.h"
#include "tests/app/app_fixture.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit_qt.h"

namespace {

class MeasurePanelTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        start();
    }
    int attribute(Ctrl control, CtrlAttribute which)
    {
        int value = -1;
        GetCtrlAttribute(panel(MEASURE), control, which, value);
        return value;
    }
    void set_group(Ctrl group, CtrlAttribute which, int value)
    {
        SetCtrlArrayAttribute(GetCtrlArrayFromResourceID(panel(MEASURE), group), which, value);
    }
};

// A Stop at rest sends the stop sequence, and the stop sequence dims the
// campaign group: Stop is in no group, so it can be pressed again.
TEST_F(MeasurePanelTest, StopStaysUsableAtRest)
{
    auto* stop = qobject_cast<QPushButton*>(PanelControl(panel(MEASURE), MEASURE_STOP));
    ASSERT_NE(stop, nullptr);
    for (int press = 1; press <= 2; ++press) {
        ASSERT_TRUE(stop->isEnabled()) << "press " << press;
        stopRequested = 0;
        stop->click();
        EXPECT_EQ(stopRequested, 1);
        const std::vector<std::string> log = panel_log();
        EXPECT_EQ(std::count(log.begin(), log.end(), "STOP"), press);
    }
    EXPECT_EQ(attribute(MEASURE_TIME_ELAPSED, ATTR_DIMMED), 1);  // the rest of the group is dimmed at rest
}

// The regulation loop dims what only a measurement point writes; Vout, which
// the loop itself shows, and the auxiliary channels are never dimmed.
TEST_F(MeasurePanelTest, RegulationDimsThePointDisplaysOnly)
{
    set_group(MEASURE_REGULATION_GROUP, ATTR_DIMMED, 1);
    for (Ctrl dimmed : {MEASURE_VIN, MEASURE_IIN, MEASURE_PIN, MEASURE_IOUT, MEASURE_POUT, MEASURE_EFFICIENCY})
        EXPECT_EQ(attribute(dimmed, ATTR_DIMMED), 1) << dimmed;
    for (Ctrl kept : {MEASURE_VOUT, MEASURE_V3, MEASURE_V4, MEASURE_I3, MEASURE_I4, MEASURE_P3, MEASURE_P4})
        EXPECT_EQ(attribute(kept, ATTR_DIMMED), 0) << kept;
}

// The frequency, duty and interleaving displays belong to the generator's
// connection: hiding the generator group (no phase) leaves them as they were.
TEST_F(MeasurePanelTest, GeneratorGroupHoldsOnlyTheOutputIndicators)
{
    const Ctrl generatorDisplays[] = {MEASURE_FREQ, MEASURE_DUTY, MEASURE_INTERLEAVING};
    for (Ctrl display : generatorDisplays) SetCtrlAttribute(panel(MEASURE), display, ATTR_CTRL_VISIBLE, 1);
    set_group(MEASURE_GENERATOR_GROUP, ATTR_CTRL_VISIBLE, 0);
    for (Ctrl output : {MEASURE_OUTPUT_1, MEASURE_OUTPUT_2, MEASURE_OUTPUT_3, MEASURE_OUTPUT_4})
        EXPECT_EQ(attribute(output, ATTR_CTRL_VISIBLE), 0) << output;
    for (Ctrl display : generatorDisplays) EXPECT_EQ(attribute(display, ATTR_CTRL_VISIBLE), 1) << display;

    for (Ctrl display : generatorDisplays) SetCtrlAttribute(panel(MEASURE), display, ATTR_CTRL_VISIBLE, 0);
    set_group(MEASURE_GENERATOR_GROUP, ATTR_CTRL_VISIBLE, 1);
    for (Ctrl display : generatorDisplays) EXPECT_EQ(attribute(display, ATTR_CTRL_VISIBLE), 0) << display;
}

}  // namespace

// The last point's settle time as each point is saved: its seconds, "not
// settled" after the cap, nothing without settle mode, and a new campaign
// starts blank.
TEST_F(MeasurePanelTest, TheLastSettleTimeFollowsEachSavedPoint)
{
    auto shown = [this] {
        std::string text;
        GetCtrlVal(panel(MEASURE), MEASURE_SETTLE, text);
        return text;
    };
    CampaignEvent saved;
    saved.kind = CampaignEventKind::PointSaved;
    const struct {
        double seconds;
        bool settled;
        const char* text;
    } cases[] = {{3.24, true, "3.2 s"}, {60.01, false, "60.0 s, not settled"}, {NAN, false, ""}};
    for (const auto& c : cases) {
        saved.settleSeconds = c.seconds;
        saved.settled = c.settled;
        announce_campaign(saved);
        EXPECT_EQ(shown(), c.text);
    }
    saved.settleSeconds = 5;
    announce_campaign(saved);
    announce_campaign(CampaignEvent{});  // Started
    EXPECT_EQ(shown(), "");
}
