// The status strip, the output indicators and the held readings through whole
// campaigns on benchsim, on the real widgets: the state words of each ending,
// every output off after it, the readings marked held, Stop from its keys,
// the Quit question that leaves the campaign running, and readable colours.
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "campaign/campaign_record.h"
#include "campaign/campaign_run.h"
#include "campaign/clock.h"
#include "campaign/sweep.h"
#include "model/campaign_state.h"
#include "tests/app/app_fixture.h"
#include "tests/app/operator_steps.h"
#include "tests/instruments/fixture.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit_qt.h"
#include "ui/status_strip.h"

using testing::HasSubstr;
using testing::StartsWith;

namespace {

class StatusStrip : public BenchAppTest {
protected:
    void SetUp() override
    {
        BenchAppTest::SetUp();
        start();
        ASSERT_TRUE(apply_campaign_setpoints());
        savedPoints = observe_campaign([this](const CampaignEvent& event) {
            if (event.kind == CampaignEventKind::PointSaved && event.point) lastSaved = *event.point;
        });
    }
    void TearDown() override
    {
        forget_campaign_observer(savedPoints);
        DismissQuestion();
        BenchAppTest::TearDown();
    }
    int savedPoints = 0;
    MeasurePoint lastSaved{};  // the point last written to the data files
    // A reading display's text with the form's four decimals.
    static std::string four_decimals(double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", value);
        return text;
    }
    // Held readings are the last saved point's, every one of them from that one moment.
    void expect_readings_of_the_last_saved_point(const std::string& ending)
    {
        const std::pair<Ctrl, double> held[] = {{MEASURE_VIN, lastSaved.Vin},   {MEASURE_IIN, lastSaved.Iin},
                                                {MEASURE_PIN, lastSaved.Pin},   {MEASURE_VOUT, lastSaved.Vout},
                                                {MEASURE_IOUT, lastSaved.Iout}, {MEASURE_POUT, lastSaved.Pout}};
        for (const auto& [control, value] : held)
            EXPECT_EQ(text(MEASURE, control), four_decimals(value)) << ending << ": " << control;
    }
    std::string text(PanelKey key, Ctrl control)
    {
        std::string value;
        GetCtrlVal(panel(key), control, value);
        return value;
    }
    // What a screen reader reads as the control's name.
    std::string spoken(PanelKey key, Ctrl control)
    {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(PanelControl(panel(key), control));
        return accessible ? accessible->text(QAccessible::Name).toStdString() : std::string();
    }
    // The words the strip shows now reach the names a screen reader reads.
    void expect_words_spoken(const std::string& when)
    {
        const std::pair<Ctrl, const char*> named[] = {{TOP_STATE, "Bench state: "}, {TOP_READINGS, "Readings: "},
                                                      {TOP_POINT, "Campaign progress: "}};
        for (const auto& [control, name] : named)
            EXPECT_EQ(spoken(TOP, control), name + text(TOP, control)) << when;
        for (Ctrl slot : {TOP_SLOT_POWER, TOP_SLOT_LOAD, TOP_SLOT_AFG, TOP_SLOT_AFG_2, TOP_SLOT_PM})
            EXPECT_EQ(spoken(TOP, slot), text(TOP, slot)) << when;
        for (Ctrl output : {TOP_SUPPLY_OUTPUT, TOP_LOAD_INPUT, TOP_AFG_OUT_1, TOP_AFG_OUT_2})
            EXPECT_EQ(spoken(TOP, output), text(TOP, output)) << when;
    }
    int colour(PanelKey key, Ctrl control, CtrlAttribute which)
    {
        int value = -2;
        GetCtrlAttribute(panel(key), control, which, value);
        return value;
    }
    void expect_bench_off_and_readings_held(const std::string& ending)
    {
        const std::pair<PanelKey, Ctrl> indicators[] = {
            {TOP, TOP_SUPPLY_OUTPUT}, {TOP, TOP_LOAD_INPUT},     {TOP, TOP_AFG_OUT_1},       {TOP, TOP_AFG_OUT_2},
            {TOP, TOP_AFG_2_OUT_1},   {TOP, TOP_AFG_2_OUT_2},    {MEASURE, MEASURE_OUTPUT_1}, {MEASURE, MEASURE_OUTPUT_2},
            {MEASURE, MEASURE_OUTPUT_3}, {MEASURE, MEASURE_OUTPUT_4}};
        for (const auto& [key, control] : indicators)
            EXPECT_THAT(text(key, control), testing::EndsWith(" off")) << ending << ": " << control;
        EXPECT_EQ(switches_of(bench), ALL_OFF) << ending;
        EXPECT_THAT(text(TOP, TOP_READINGS), StartsWith("Readings held")) << ending;
        expect_readings_of_the_last_saved_point(ending);
        EXPECT_NE(colour(MEASURE, MEASURE_VOUT, ATTR_TEXT_BGCOLOR), -1) << ending << ": Vout looks live";
        EXPECT_EQ(attribute(MEASURE, MEASURE_VOUT, ATTR_DIMMED), 0) << ending;
    }
    bool alarm_shown() { return attribute(TOP, TOP_ALARM, ATTR_CTRL_VISIBLE) == 1; }
};

struct Ending {
    const char* name;
    // What happens to the campaign once it has plotted a point; empty: nothing.
    std::function<void(StatusStrip&, SimBench&)> disturb;
    const char* stateWords;  // the state the strip shows at its end starts so
    bool alarm;
    const char* meterSlot = "PM: ";  // how the strip's PM slot then starts
    std::function<void()> beforeStart = {};  // after the campaign's Apply
};

void press_stop(StatusStrip&, SimBench&) { press(TOP, TOP_STOP); }
void silence_meter(StatusStrip&, SimBench& bench) { bench.control("NODATA 1000"); }
void drop_meter(StatusStrip&, SimBench& bench)
{
    bench.control("SILENT PM 1");
}
// A duty ceiling below what the campaign's output needs: the next regulation
// climbs over it.
void lower_pwm_max(StatusStrip&, SimBench&) { consigne.PWM_MAX = 2; }
// Iin_MAX at 2.5 A, above the 1.9 A the campaign's points draw, so the
// supply's current limit leaves the converter alone ...
void lower_iin_max()
{
    type_setpoint(CONTROL_IIN_MAX, "2.5");
    press(CONTROL, CONTROL_APPLY);
}
// ... until the meter reads 3 in every item: 3 V is the output the
// regulation aims at, so it settles at once, and Iin 3 A is over the limit.
void meter_reads_3_amperes_in(StatusStrip&, SimBench& bench) { bench.control("READING 3 100"); }

const Ending endings[] = {
    {"completed", {}, "Done", false},
    {"operator_stop", press_stop, "Stopped by the operator", false},
    {"duty_above_pwm_max", lower_pwm_max, "Stopped: duty", true},
    {"input_current_limit", meter_reads_3_amperes_in, "Stopped: Iin 3.00 A reached its limit 2.50 A", true, "PM: ",
     lower_iin_max},
    {"silent_meter", silence_meter, "Stopped: the power meter gave no data", true},
    {"meter_gone_silent", drop_meter, "Instrument fault: PM", true, "PM fault: "},
};

class Endings : public StatusStrip, public testing::WithParamInterface<Ending> {};

TEST_P(Endings, ShowTheirStateWithTheBenchOffAndTheReadingsHeld)
{
    const Ending& ending = GetParam();
    EXPECT_EQ(text(TOP, TOP_STATE), "Idle");
    if (ending.beforeStart) ending.beforeStart();
    std::string whileRunning, timesWhileRunning;
    bool disturbed = false;
    run_campaign(work_file("data"), [&] {
        if (graph_points() < 1 || disturbed) return;
        whileRunning = text(TOP, TOP_STATE) + " | " + text(TOP, TOP_POINT) + " | " + text(TOP, TOP_READINGS);
        expect_words_spoken(std::string(ending.name) + " running");
        EXPECT_EQ(spoken(TOP, TOP_SUPPLY_OUTPUT), "Supply ON");
        // Once the clock has passed the set-points' estimate, the pace of the points says what is left.
        totalSeconds = elapsedSeconds - 1;
        remainingSeconds = -1;
        CampaignEvent tick;
        tick.kind = CampaignEventKind::Ticked;
        announce_campaign(tick);
        timesWhileRunning = text(TOP, TOP_TIMES);
        disturbed = true;
        if (ending.disturb) ending.disturb(*this, bench);
    });
    EXPECT_EQ(whileRunning, "Running | Point 1 of " + std::to_string(CAMPAIGN_POINTS) + " | Readings live");
    EXPECT_THAT(timesWhileRunning, HasSubstr(", remaining about ")) << timesWhileRunning;
    EXPECT_THAT(text(TOP, TOP_STATE), StartsWith(ending.stateWords));
    expect_words_spoken(ending.name);
    EXPECT_THAT(text(TOP, TOP_SLOT_PM), StartsWith(ending.meterSlot));
    CampaignEvent tick;  // the campaign clock ticks on at rest
    tick.kind = CampaignEventKind::Ticked;
    announce_campaign(tick);
    EXPECT_THAT(text(TOP, TOP_TIMES), HasSubstr(", ended "));
    // An alarm of the end beside the state that gives its reason; otherwise at
    // most one the campaign raised with its own words (a regulation error).
    if (ending.alarm) {
        EXPECT_TRUE(alarm_shown());
        EXPECT_THAT(text(TOP, TOP_ALARM), testing::MatchesRegex("ALARM [0-9:]+"));
        press(TOP, TOP_ACKNOWLEDGE);
        EXPECT_FALSE(alarm_shown());
    } else if (alarm_shown()) {
        EXPECT_THAT(text(TOP, TOP_ALARM), HasSubstr(": the regulation asked"));
    }
    expect_bench_off_and_readings_held(ending.name);
}

INSTANTIATE_TEST_SUITE_P(Campaign, Endings, testing::ValuesIn(endings),
                         [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// Esc and F12 reach the strip's Stop wherever the focus is.
class StopKeys : public StatusStrip, public testing::WithParamInterface<Qt::Key> {};

TEST_P(StopKeys, StopARunningCampaign)
{
    bool sent = false;
    run_campaign(work_file("data"), [&] {
        if (graph_points() < 2 || sent) return;
        sent = true;
        QTest::keyClick(PanelWidget(panel(CONTROL)), GetParam());
    });
    EXPECT_TRUE(sent);
    EXPECT_LT(graph_points(), CAMPAIGN_POINTS);
    EXPECT_EQ(text(TOP, TOP_STATE), "Stopped by the operator");
    expect_bench_off_and_readings_held("key");
}

INSTANTIATE_TEST_SUITE_P(Keys, StopKeys, testing::Values(Qt::Key_Escape, Qt::Key_F12));

// A second campaign shows none of the first one's readings: empty until its
// own first point, then that point's.
TEST_F(StatusStrip, StartClearsTheReadingsOfThePreviousCampaign)
{
    run_campaign(work_file("first"), stop_when_plotted(2));
    ASSERT_FALSE(text(MEASURE, MEASURE_PIN).empty());
    std::string beforeFirstPoint = "not looked at";
    run_campaign(work_file("second"), [&] {
        if (beforeFirstPoint != "not looked at" || graph_points() != 0) return;
        beforeFirstPoint = text(TOP, TOP_READINGS);
        for (Ctrl control : {MEASURE_VIN, MEASURE_IIN, MEASURE_PIN, MEASURE_IOUT, MEASURE_POUT, MEASURE_EFFICIENCY})
            beforeFirstPoint += " | " + text(MEASURE, control);
    });
    EXPECT_EQ(beforeFirstPoint, "Readings live: no reading yet |  |  |  |  |  | ");
    expect_readings_of_the_last_saved_point("second");
}

// The run screen names the device being measured.
TEST_F(StatusStrip, TheMainWindowNamesTheDeviceBeingMeasured)
{
    set_device_under_test({"Buck 12-5", "SN0042", "B", ""});
    run_campaign(work_file("data"), stop_when_plotted(1));
    EXPECT_EQ(GetPanelTitle(panel(TOP)), "Tarvolen: measuring Buck 12-5 SN0042 B");
    set_device_under_test({});
}

void trigger_quit() { MenuItemAction(benchConfig.menuBar, MENU_QUIT)->trigger(); }

TEST_F(StatusStrip, QuitDuringACampaignAsksWhileTheCampaignGoesOn)
{
    int askedAt = -1;
    bool answered = false;
    run_campaign(work_file("data"), [&] {
        if (askedAt < 0 && graph_points() >= 2) {
            trigger_quit();
            askedAt = graph_points();
            return;
        }
        // Three more points while the question is open, then No.
        if (askedAt >= 0 && !answered && graph_points() >= askedAt + 3) {
            ASSERT_NE(open_question(), nullptr);
            open_question()->button(QMessageBox::No)->click();
            answered = true;
        }
    });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(QuitRequested());
    EXPECT_EQ(graph_points(), CAMPAIGN_POINTS);
    EXPECT_EQ(text(TOP, TOP_STATE), "Done");
}

// An error of the regulation that does not stop the campaign reaches the
// alarm line with its words: the meter reads 8 V over a 3 V target (the
// input at its 12 V), so the regulation asks for a duty below its minimum.
TEST_F(StatusStrip, ARegulationErrorReachesTheAlarmLineWhileTheCampaignRuns)
{
    std::string alarm;
    bool told = false;
    run_campaign(work_file("data"), [&] {
        if (!alarm.empty()) return;
        if (!told) {
            told = true;
            bench.control("READING 8,0.5,6,12,0.5,4,0,0,0,0,0,0 1000");
        }
        if (attribute(TOP, TOP_ALARM, ATTR_CTRL_VISIBLE) == 1) {
            alarm = text(TOP, TOP_ALARM);
            press(TOP, TOP_STOP);
        }
    });
    EXPECT_THAT(panel_log(), testing::Contains(testing::StartsWith("   ERROR PWM(")));
    EXPECT_THAT(alarm, testing::MatchesRegex("ALARM [0-9:]+: the regulation asked for a duty below 1.00 %, held there "
                                             "\\(see the log\\)"));
}

// Escape in the question answers No: the program-wide Escape of Stop does not
// reach through it, and the campaign runs to its end.
TEST_F(StatusStrip, EscapeInTheQuitQuestionAnswersNoAndTheCampaignRunsOn)
{
    bool escaped = false;
    run_campaign(work_file("data"), [&] {
        if (escaped || graph_points() < 2) return;
        escaped = true;
        trigger_quit();
        QMessageBox* question = open_question();
        ASSERT_NE(question, nullptr);
        question->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(question));
        QTest::keyClick(question->focusWidget() ? question->focusWidget() : question, Qt::Key_Escape);
        EXPECT_EQ(open_question(), nullptr) << "Escape left the question open";
    });
    EXPECT_TRUE(escaped);
    EXPECT_FALSE(QuitRequested());
    EXPECT_EQ(graph_points(), CAMPAIGN_POINTS);
    EXPECT_EQ(text(TOP, TOP_STATE), "Done");
}

TEST_F(StatusStrip, YesToTheQuitQuestionStopsTheCampaignAndQuits)
{
    bool asked = false;
    run_campaign(work_file("data"), [&] {
        if (asked || graph_points() < 2) return;
        asked = true;
        trigger_quit();
        ASSERT_NE(open_question(), nullptr);
        open_question()->button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(RunUserInterface(), 0) << "the quit is still there for the event loop";
    EXPECT_LT(graph_points(), CAMPAIGN_POINTS);
    EXPECT_THAT(text(TOP, TOP_STATE), StartsWith("Stopped: the program was quit"));
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

TEST_F(StatusStrip, AQuestionLeftOpenGoesAwayWhenTheCampaignEnds)
{
    bool asked = false;
    run_campaign(work_file("data"), [&] {
        if (asked || graph_points() < 2) return;
        asked = true;
        trigger_quit();
    });
    EXPECT_TRUE(asked);
    EXPECT_EQ(open_question(), nullptr);
    EXPECT_FALSE(QuitRequested());
    EXPECT_EQ(text(TOP, TOP_STATE), "Done");
}

TEST_F(StatusStrip, AtRestQuitDoesNotAsk)
{
    trigger_quit();
    EXPECT_EQ(open_question(), nullptr);
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(RunUserInterface(), 0) << "the quit is still there for the event loop";
}

// Contrast of a colour pair by the relative luminance of sRGB colours.
double luminance(QColor colour)
{
    auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(QColor a, QColor b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text a control shows; empty for one that shows none.
QString shown_text(const QWidget* widget)
{
    if (auto* box = qobject_cast<const QComboBox*>(widget)) return box->currentText();
    if (auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return spin->text();
    return widget->property("text").toString();
}

// Every text shown on screen (labels, displays, fields, buttons, rings,
// boxes of every panel shown), in the colours the palette, the style sheets
// and the program give it as it is drawn now.
std::vector<std::string> pairs_below_floor(const char* state)
{
    std::vector<std::string> low;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (!qobject_cast<QLabel*>(widget) && !qobject_cast<QLineEdit*>(widget) &&
            !qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QComboBox*>(widget) &&
            !qobject_cast<QAbstractSpinBox*>(widget) && !qobject_cast<QGroupBox*>(widget))
            continue;
        if (!widget->isVisible() || shown_text(widget).isEmpty()) continue;
        widget->ensurePolished();
        const QPalette::ColorGroup group = widget->isEnabled() ? QPalette::Active : QPalette::Disabled;
        const QPalette palette = widget->palette();
        const QColor text = palette.color(group, widget->foregroundRole());
        const QColor background = palette.color(group, widget->backgroundRole());
        const double ratio = contrast(text, background);
        if (ratio < 4.5)
            low.push_back(std::string(state) + " " + widget->objectName().toStdString() + " \"" +
                          shown_text(widget).left(20).toStdString() + "\" " + std::to_string(ratio) + " " +
                          text.name().toStdString() + " on " + background.name().toStdString());
    }
    return low;
}

TEST_F(StatusStrip, EveryTextOfEveryPanelShownIsReadableIdleRunningAndEnded)
{
    for (PanelKey key : {CONTROL, MEASURE, GRAPH, LOG}) DisplayPanel(panel(key));
    std::vector<std::string> low = pairs_below_floor("idle");
    bool looked = false;
    run_campaign(work_file("data"), [&] {
        if (looked || graph_points() < 1) return;
        looked = true;
        for (const std::string& pair : pairs_below_floor("running")) low.push_back(pair);
    });
    for (const std::string& pair : pairs_below_floor("ended")) low.push_back(pair);
    EXPECT_TRUE(looked);
    EXPECT_THAT(low, testing::IsEmpty());
}

// The MEASURE panel's readings and labels a screen reader calls unavailable.
std::vector<std::string> announced_unavailable(const char* state)
{
    std::vector<std::string> found;
    for (QWidget* widget : PanelWidget(benchConfig.panels[MEASURE].handle)->findChildren<QWidget*>()) {
        auto* reading = qobject_cast<QLineEdit*>(widget);
        const bool shows = (reading && reading->isReadOnly()) ||
                           (qobject_cast<QLabel*>(widget) && !widget->property("offText").isValid());
        if (!shows || !widget->isVisible()) continue;
        if (QAccessible::queryAccessibleInterface(widget)->state().disabled)
            found.push_back(std::string(state) + " " + widget->objectName().toStdString());
    }
    return found;
}

// Dimmed at start-up, live, held: a reading is announced as a reading, never
// as an unavailable control. And every ring of every panel is named by its label.
TEST_F(StatusStrip, AScreenReaderHearsReadingsAsReadingsAndRingsByTheirLabels)
{
    std::vector<std::string> unavailable = announced_unavailable("idle");
    run_campaign(work_file("data"), stop_when_plotted(2, [&] {
        for (const std::string& found : announced_unavailable("running")) unavailable.push_back(found);
    }));
    for (const std::string& found : announced_unavailable("held")) unavailable.push_back(found);
    EXPECT_THAT(unavailable, testing::IsEmpty());

    // A ring's name for the screen reader is its label: its accessible name,
    // and the labelled-by relation Linux screen readers read it from.
    int rings = 0;
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* ring = qobject_cast<QComboBox*>(widget);
        if (!ring) continue;
        ++rings;
        QLabel* label = nullptr;
        for (QLabel* candidate : ring->window()->findChildren<QLabel*>())
            if (candidate->buddy() == ring) label = candidate;
        const std::string what = ring->objectName().toStdString();
        ASSERT_NE(label, nullptr) << what << " has no label";
        EXPECT_EQ(ring->accessibleName(), label->text()) << what;
        QAccessibleInterface* labelled = QAccessible::queryAccessibleInterface(label);
        bool related = false;
        for (const auto& [other, relation] : QAccessible::queryAccessibleInterface(ring)->relations(QAccessible::Label))
            related = related || other == labelled;
        EXPECT_TRUE(related) << what << " is not labelled by \"" << label->text().toStdString() << "\"";
    }
    EXPECT_GT(rings, 3);
}

TEST(StateColours, EveryStateReadsAtLeastFourAndAHalfToOne)
{
    for (BenchState state : {BenchState::Idle, BenchState::Running, BenchState::Done, BenchState::StoppedByOperator,
                             BenchState::Stopped, BenchState::InstrumentFault}) {
        const StateColours colours = state_colours(state);
        EXPECT_GE(contrast(QColor::fromRgb(QRgb(colours.text)), QColor::fromRgb(QRgb(colours.background))), 4.5)
            << int(state);
    }
}

struct Duration {
    int32_t seconds;
    const char* text;
};

TEST(StripTimes, ReadInMinutesAndSecondsUnderAnHourAndInHoursAndMinutesAbove)
{
    const Duration durations[] = {{0, "0 min 00 s"},   {8, "0 min 08 s"},           {3599, "59 min 59 s"},
                                  {3600, "1 h 00 min"}, {3600 * 26 + 60 * 5, "26 h 05 min"}, {-5, "0 min 00 s"}};
    for (const Duration& duration : durations) EXPECT_EQ(duration_words(duration.seconds), duration.text);
}

// The time left: the estimate's while the clock is within it; past it, what
// the points still to do take at the pace of those this Start saved, not
// counting the time already gone.
TEST_F(StatusStrip, TheTimeLeftIsTheEstimatesThenWhatThePointsLeftTakeAtThePaceSoFar)
{
    int32_t clockAtStart = -1;
    const int started = observe_campaign([&](const CampaignEvent& event) {
        if (event.kind == CampaignEventKind::Started) clockAtStart = elapsedSeconds;
    });
    std::string withinEstimate, pastEstimate;
    run_campaign(work_file("data"), stop_when_plotted(2, [&] {
        auto tick = [] {
            CampaignEvent ticked;
            ticked.kind = CampaignEventKind::Ticked;
            announce_campaign(ticked);
            std::string times;
            GetCtrlVal(benchConfig.panels[TOP].handle, TOP_TIMES, times);
            return times;
        };
        elapsedSeconds = clockAtStart + 600;
        remainingSeconds = 125;
        withinEstimate = tick();
        // Two points in 2000 s: 1000 s each, for the 46 points left.
        elapsedSeconds = clockAtStart + 2000;
        remainingSeconds = -1;
        pastEstimate = tick();
    }));
    forget_campaign_observer(started);
    EXPECT_THAT(withinEstimate, testing::EndsWith(", remaining about 2 min 05 s"));
    EXPECT_THAT(pastEstimate, testing::EndsWith(", remaining about " + duration_words(46 * 1000)));
}

// Each output indicator follows what its own output was told: the channel
// of its generator, and nothing for a generator that is not connected.
struct OutputsCase {
    const char* name;
    int phases;
    int singleOutput;         // the output driven with one phase
    bool secondGenerator;     // AFG_2 connected
    const char* whileRunning; // the strip's six indicators
};

const OutputsCase outputsCases[] = {
    {"one_phase_on_output_2", 1, 2, true, "Supply ON, Load ON, AFG 1 off, AFG 2 ON, AFG_2 1 off, AFG_2 2 off"},
    {"one_phase_on_output_3", 1, 3, true, "Supply ON, Load ON, AFG 1 off, AFG 2 off, AFG_2 1 ON, AFG_2 2 off"},
    {"four_phases_without_afg_2", 4, 1, false, "Supply ON, Load ON, AFG 1 ON, AFG 2 ON, AFG_2 1 off, AFG_2 2 off"},
};

class OutputIndicators : public BenchAppTest, public testing::WithParamInterface<OutputsCase> {};

TEST_P(OutputIndicators, SayWhatEachOutputWasToldWhileTheCampaignRuns)
{
    const OutputsCase& c = GetParam();
    if (!c.secondGenerator) bench.control("SILENT AFG_2 1");
    start();
    ASSERT_TRUE(enter_campaign_setpoints());
    ASSERT_TRUE(choose(CONTROL_PHASE, c.phases));
    ASSERT_TRUE(choose(CONTROL_SINGLE_PHASE, c.singleOutput - 1));
    press(CONTROL, CONTROL_APPLY);
    ASSERT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 0);
    const Ctrl strip[] = {TOP_SUPPLY_OUTPUT, TOP_LOAD_INPUT, TOP_AFG_OUT_1, TOP_AFG_OUT_2, TOP_AFG_2_OUT_1, TOP_AFG_2_OUT_2};
    const Ctrl measure[] = {MEASURE_OUTPUT_1, MEASURE_OUTPUT_2, MEASURE_OUTPUT_3, MEASURE_OUTPUT_4};
    std::string shown, onMeasure;
    run_campaign(work_file("data"), stop_when_plotted(1, [&] {
        for (Ctrl control : strip) {
            std::string words;
            GetCtrlVal(panel(TOP), control, words);
            shown += (shown.empty() ? "" : ", ") + words;
        }
        for (size_t output = 0; output < std::size(measure); ++output)
            onMeasure += attribute(MEASURE, measure[output], ATTR_DIMMED) ? "off " : "ON ";
    }));
    EXPECT_EQ(shown, c.whileRunning);
    // The MEASURE panel's outputs 1 to 4 say the same as the strip's generator outputs.
    std::string fromStrip;
    for (const char* word : {"AFG 1 ", "AFG 2 ", "AFG_2 1 ", "AFG_2 2 "}) {
        const size_t at = shown.find(std::string(", ") + word);
        fromStrip += shown.compare(at + 2 + std::strlen(word), 2, "ON") == 0 ? "ON " : "off ";
    }
    EXPECT_EQ(onMeasure, fromStrip);
}

INSTANTIATE_TEST_SUITE_P(Phases, OutputIndicators, testing::ValuesIn(outputsCases),
                         [](const testing::TestParamInfo<OutputsCase>& info) { return std::string(info.param.name); });

// At the main window's minimum size the strip and its Stop are still inside it.
TEST_F(StatusStrip, AtTheWindowsMinimumSizeTheStripAndStopStayInside)
{
    QWidget* window = PanelWidget(panel(TOP));
    window->resize(window->minimumSizeHint());
    QApplication::processEvents();
    for (Ctrl control : {TOP_STOP, TOP_STATE, TOP_SLOT_PM, TOP_SUPPLY_OUTPUT}) {
        QWidget* widget = PanelControl(panel(TOP), control);
        const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(window->rect().contains(inWindow)) << control;
        EXPECT_GT(widget->width(), 0) << control;
    }
}

}  // namespace
