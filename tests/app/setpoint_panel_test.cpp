// The set-point panel through its real controls: what it shows and reads
// back, the control modes, the channel switches, Apply, the set-point files,
// and the MEASURE panel of a fully connected bench.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "config/setpoint_file.h"
#include "campaign/sweep.h"
#include "tests/app/app_fixture.h"
#include "tests/app/operator_steps.h"
#include "tests/instruments/fixture.h"
#include "ui/setpoint_panel.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit_qt.h"

namespace {

// Writes the text through QFile, which closes the file when it goes out of scope. ASSERT_TRUE
// inside a void helper only returns from the helper, so the caller goes on after a failed open.
void write_file(const std::string& path, const std::string& text)
{
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(text));
}

// Writes a bench file with an ENV element whose six channel enables are all 0 and no instrument
// elements.
void write_bench_without_instruments(const std::string& path)
{
    write_file(path, "<?xml version=\"1.0\"?>\n<CONFIG>\n<ENV racine=\"/\" m_V3=\"0\" m_V4=\"0\" m_I3=\"0\" "
                     "m_I4=\"0\" m_P3=\"0\" m_P4=\"0\"/>\n</CONFIG>\n");
}

// The helpers reach the CONTROL panel's widgets by casting what PanelControl returns, so entry and
// shown expect a QLineEdit and click expects a button.
class SetpointPanelTest : public AppTest {
protected:
    QLineEdit* entry(Ctrl control) { return qobject_cast<QLineEdit*>(PanelControl(panel(CONTROL), control)); }
    std::string shown(Ctrl control) { return entry(control)->text().toStdString(); }
    void type(Ctrl control, const char* text) { type_setpoint(control, text); }
    void click(Ctrl control) { qobject_cast<QAbstractButton*>(PanelControl(panel(CONTROL), control))->click(); }
    // setCurrentIndex alone does not emit activated, which Qt emits only on a user's choice, so
    // the signal is emitted by hand to run the panel's handler as a real selection would.
    void choose_mode(int mode)
    {
        auto* ring = qobject_cast<QComboBox*>(PanelControl(panel(CONTROL), CONTROL_MODE));
        ring->setCurrentIndex(mode);
        emit ring->activated(mode);
    }
    // Starts at -1, which matches neither 0 nor 1, so an attribute that was never read fails every
    // dimmed or visible expectation.
    int attribute(PanelKey key, Ctrl control, CtrlAttribute which)
    {
        int value = -1;
        GetCtrlAttribute(panel(key), control, which, value);
        return value;
    }
    // Searches every log line, while panel_log().back() elsewhere checks only the latest.
    bool logged(const std::string& line)
    {
        const std::vector<std::string> lines = panel_log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// One row per control mode: the labels the CONTROL and MEASURE panels must show, whether the Kp,
// Ki, accuracy and PWM-max group is dimmed (1 only for PWM), and the log line, which also tags
// failures.
struct ModeCase {
    int mode;
    const char* inner;
    const char* innerSetValue;
    const char* outer;
    const char* outerSetValue;
    int pwmGroupDimmed;
    const char* logLine;
};

// Modes run 2, 1, 0 from a record whose Mode_Iout starts at 0, so every choice changes the mode
// and the last one returns to Iout.
TEST_F(SetpointPanelTest, AModeChangeClearsTheInnerAndOuterSweepsAndRelabels)
{
    const ModeCase modes[] = {
        {2, "Iout Start (A)", "SetIout (A)", "PWM Start (%)", "SetPWM (%)", 1, "Control ouput PWM"},
        {1, "Pout Start (W)", "SetPout (W)", "Vout Start (V)", "SetVout (V)", 0, "Control ouput Pout"},
        {0, "Iout Start (A)", "SetIout (A)", "Vout Start (V)", "SetVout (V)", 0, "Control ouput Iout"},
    };
    consigne = {.Vin_START = 12, .Vin_STOP = 48, .Vin_STEP = 6};
    start();
    for (const ModeCase& mode : modes) {
        // Refilled on each pass so that clearing is seen anew for every mode; the Vin sweep must
        // survive each change.
        consigne.Pout_START = consigne.Pout_STOP = consigne.Pout_STEP = 1;
        consigne.Vout_START = consigne.Vout_STOP = consigne.Vout_STEP = 2;
        choose_mode(mode.mode);
        EXPECT_EQ(consigne.Mode_Iout, mode.mode);
        for (double value : {consigne.Pout_START, consigne.Pout_STOP, consigne.Pout_STEP, consigne.Vout_START,
                             consigne.Vout_STOP, consigne.Vout_STEP})
            EXPECT_EQ(value, 0) << mode.logLine;
        EXPECT_EQ(consigne.Vin_START, 12);
        EXPECT_EQ(consigne.Vin_STOP, 48);
        EXPECT_EQ(consigne.Vin_STEP, 6);
        EXPECT_EQ(shown(CONTROL_INNER_STOP), "0");
        EXPECT_EQ(GetCtrlLabel(panel(CONTROL), CONTROL_INNER_START), mode.inner);
        EXPECT_EQ(GetCtrlLabel(panel(CONTROL), CONTROL_OUTER_START), mode.outer);
        EXPECT_EQ(GetCtrlLabel(panel(MEASURE), MEASURE_SET_INNER), mode.innerSetValue);
        EXPECT_EQ(GetCtrlLabel(panel(MEASURE), MEASURE_SET_OUTER), mode.outerSetValue);
        for (Ctrl member : {CONTROL_KP, CONTROL_KI, CONTROL_ACCURACY, CONTROL_PWM_MAX})
            EXPECT_EQ(attribute(CONTROL, member, ATTR_DIMMED), mode.pwmGroupDimmed) << mode.logLine;
        EXPECT_EQ(panel_log().back(), mode.logLine);
    }
}

// PHASE 0 dims the phase group and PWM mode dims Kp; both must still hold after Stop undims the
// campaign lock group.
TEST_F(SetpointPanelTest, TheModeAndPhaseDimmingHoldAgainAfterACampaignUndimsTheLockGroup)
{
    consigne = {.FREQ = 100000, .PHASE = 0};
    start();
    choose_mode(MODE_PWM);
    // Stop, even with no campaign, runs the stop sequence, which undims the campaign lock group.
    qobject_cast<QAbstractButton*>(PanelControl(panel(MEASURE), MEASURE_STOP))->click();
    EXPECT_EQ(attribute(CONTROL, CONTROL_KP, ATTR_DIMMED), 1);
    EXPECT_EQ(attribute(CONTROL, CONTROL_FREQ, ATTR_DIMMED), 1) << "no phase: the phase group is dimmed";
}

// With Start 12 equal to Stop 12 there is nothing to step, so the typed 5 becomes 0 in both the
// record and the field.
TEST_F(SetpointPanelTest, AStartEqualToItsStopReadsBackWithAZeroStepShown)
{
    consigne = {.FREQ = 100000, .Vin_START = 12, .Vin_STOP = 12, .Vin_STEP = 3};
    start();
    type(CONTROL_VIN_STEP, "5");
    click(CONTROL_APPLY);
    EXPECT_EQ(consigne.Vin_STEP, 0);
    EXPECT_EQ(shown(CONTROL_VIN_STEP), "0");
}

// The field is in kHz and the record in Hz: 100000 Hz shows as "100", and a typed "250" is stored
// as 250000. MEASURE_FREQ also shows kHz.
TEST_F(SetpointPanelTest, TheFrequencyIsShownInKilohertzAndStoredInHertz)
{
    consigne = {.FREQ = 100000, .PHASE = 1};
    start();
    EXPECT_EQ(shown(CONTROL_FREQ), "100");
    type(CONTROL_FREQ, "250");
    click(CONTROL_APPLY);
    EXPECT_EQ(consigne.FREQ, 250000);
    double display = 0;
    GetCtrlVal(panel(MEASURE), MEASURE_FREQ, display);
    EXPECT_EQ(display, 250);
    EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 0);
}

// Typing alone dims Start before any Apply. At shut_down the panel's text, not the record, is
// saved, written as 7.500E+00.
TEST_F(SetpointPanelTest, AnEditWithoutApplyWithholdsStartAndIsStillSavedAtQuit)
{
    consigne = {.FREQ = 100000, .Kp = 1};
    start();
    click(CONTROL_APPLY);
    ASSERT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 0);
    type(CONTROL_KP, "7.5");
    EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 1);
    EXPECT_EQ(consigne.Kp, 1) << "not applied yet";
    shut_down();
    EXPECT_NE(read_text(work_file("consigne.xml")).find("<Kp>7.500E+00</Kp>"), std::string::npos);
}

// The values cover a descending sweep with a negative step, extreme exponents, negative limits and
// 1e-300. The file must come back byte for byte after a start and shut_down with no edits.
TEST_F(SetpointPanelTest, ASetPointFileComesBackIdenticalThroughThePanel)
{
    consigne = {.FREQ = 12500, .PHASE = 2, .INTERLEAVING = 1,
                .Vin_START = 48, .Vin_STOP = 12, .Vin_STEP = -6,  // a descending sweep
                .Pout_START = 9.876e-12, .Pout_STOP = 1.234e12, .Pout_STEP = 5.555e5,
                .Vout_START = 5, .Vout_STOP = 5, .Vout_STEP = 0,
                .Vout_MAX = -1.5e-7, .Iin_MAX = 123.4, .PWM_MAX = 99.99, .DELAY = -5, .DELAY_CAL = 0.25,
                .Kp = 333.3, .Ki = 1.234e-3, .ACCURACY = 1e-300, .NB_CYCLE = 3, .Mode_Iout = MODE_POUT};
    ASSERT_EQ(save_consigne_xml(work_file("consigne.xml").c_str()), 0);
    write_bench_without_instruments(work_file("config_Korvex.xml"));  // no factory reset of the mode
    const std::string written = read_text(work_file("consigne.xml"));
    // Cleared so that whatever the panel shows can only come from the file.
    consigne = {};
    start();
    // Ki 1.234e-3 shows in plain decimals, and FREQ 12500 Hz shows as 12.5 kHz.
    EXPECT_EQ(shown(CONTROL_KI), "0.001234");
    EXPECT_EQ(shown(CONTROL_FREQ), "12.5");
    EXPECT_EQ(shown(CONTROL_VIN_STEP), "-6");
    shut_down();
    EXPECT_EQ(read_text(work_file("consigne.xml")), written);
}

// NAN marks a refusal. DELAY refuses "2.5", a fraction Kp would take.
TEST_F(SetpointPanelTest, TypedNumbersAreTakenAsWrittenOrRefusedWhereTheOperatorSeesIt)
{
    const struct {
        Ctrl control;
        const char* typed;
        double taken;  // NAN: refused, the set-point keeps 1
    } cases[] = {
        {CONTROL_KP, "1e3", 1000},      {CONTROL_KP, "2.5E-1", 0.25},  {CONTROL_KP, " -3.5 ", -3.5},
        {CONTROL_KP, "+2", 2},          {CONTROL_KP, ".5", 0.5},       {CONTROL_DELAY, "1e3", 1000},
        {CONTROL_KP, "12abc", NAN},     {CONTROL_KP, "1,5", NAN},      {CONTROL_KP, "1e", NAN},
        {CONTROL_KP, "", NAN},          {CONTROL_KP, "nan", NAN},      {CONTROL_KP, "1e999", NAN},
        {CONTROL_DELAY, "2.5", NAN},    {CONTROL_DELAY, "3e9", NAN},
    };
    // With a French default locale, "1,5" must still be refused and ".5" taken, so parsing must
    // not follow the default locale.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));  // a decimal comma around the program
    start();
    for (const auto& typed : cases) {
        // Each case resets the record and redraws the panel so one refusal does not carry into the
        // next. FREQ is set because a zero frequency is refused at Apply on its own.
        consigne.FREQ = 100000;
        consigne.Kp = 1;
        consigne.DELAY = 1;
        Set_panel_control();
        type(typed.control, typed.typed);
        click(CONTROL_APPLY);
        const double value = typed.control == CONTROL_KP ? consigne.Kp : consigne.DELAY;
        QLineEdit* line = entry(typed.control);
        // A refusal shows in four places: a red field, a "Not taken" tooltip, a dimmed Start and
        // an ERROR line in the log.
        if (std::isnan(typed.taken)) {
            EXPECT_EQ(value, 1) << '"' << typed.typed << "\" refused";
            EXPECT_TRUE(line->styleSheet().contains("red")) << typed.typed;
            EXPECT_TRUE(line->toolTip().startsWith("Not taken")) << typed.typed;
            EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 1) << typed.typed;
            EXPECT_NE(panel_log().back().find("   ERROR "), std::string::npos) << typed.typed;
        } else {
            EXPECT_EQ(value, typed.taken) << '"' << typed.typed << '"';
            EXPECT_TRUE(line->styleSheet().isEmpty()) << typed.typed;
            EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 0) << typed.typed;
        }
    }
    // Restores the C locale so later tests parse and print as before.
    QLocale::setDefault(QLocale::c());
}

// Zero, a negative value and the subnormal 1e-320 are all refused, and the record keeps the value.
// Start is undimmed by hand first, so the dimming must come from Apply. rfind(prefix, 0) == 0
// tests that the line starts with the prefix.
TEST_F(SetpointPanelTest, ApplyWithoutAUsableFrequencyKeepsStartDimmed)
{
    start();
    for (double frequency : {0.0, -1000.0, 1e-320}) {
        consigne.FREQ = frequency;
        Set_panel_control();
        SetCtrlAttribute(panel(MEASURE), MEASURE_START, ATTR_DIMMED, 0);
        click(CONTROL_APPLY);
        EXPECT_EQ(consigne.FREQ, frequency);
        EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 1) << frequency;
        EXPECT_EQ(panel_log().back().rfind("   ERROR FREQ(", 0), 0u) << panel_log().back();
    }
}

// The file stops inside <Kp>, so the load fails. The panel is still redrawn from the record, which
// is why the 42 set after start appears.
TEST_F(SetpointPanelTest, LoadingASetPointFileThatFailsStillRefreshesThePanel)
{
    start();
    QFile broken(QString::fromStdString(work_file("broken.xml")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<CONFIG><Kp>");
    broken.close();
    // The responder answers only the "Load consigne" dialog and gives every other dialog an empty
    // string.
    SetDialogResponder([](const char* title, const std::string&) {
        return std::string(title) == "Load consigne" ? QDir::current().filePath("broken.xml").toStdString()
                                                      : std::string();
    });
    consigne.Kp = 42;
    MenuItemAction(benchConfig.menuBar, MENU_LOAD_SETPOINTS)->trigger();
    EXPECT_EQ(shown(CONTROL_KP), "42");
}

// Ki is typed but never applied, yet 5.000E-01 is saved, so Save reads the panel rather than the
// record.
TEST_F(SetpointPanelTest, SaveSetPointsWritesWhatThePanelHolds)
{
    consigne = {.FREQ = 100000};
    start();
    type(CONTROL_KI, "0.5");
    SetDialogResponder([](const char* title, const std::string&) {
        return std::string(title) == "Save consigne" ? QDir::current().filePath("saved.xml").toStdString()
                                                      : std::string();
    });
    MenuItemAction(benchConfig.menuBar, MENU_SAVE_SETPOINTS)->trigger();
    EXPECT_NE(read_text(work_file("saved.xml")).find("<Ki>5.000E-01</Ki>"), std::string::npos);
}

// Settle mode's fields: the switch, the readings and the tolerance (blank:
// each point's own error bounds) shown from the record and read back at
// Apply; what no wait can run on is refused there with its line, Start dimmed.
TEST_F(SetpointPanelTest, SettleFieldsAreShownReadBackAndRefusedAtApply)
{
    consigne = {.FREQ = 100000, .DELAY = 10, .NB_CYCLE = 1, .SETTLE = SETTLE_TOLERANCE, .SETTLE_N = 5, .SETTLE_TOL = 0.2};
    start();
    auto* settle = qobject_cast<QAbstractButton*>(PanelControl(panel(CONTROL), CONTROL_SETTLE));
    EXPECT_TRUE(settle->isChecked());
    EXPECT_EQ(shown(CONTROL_SETTLE_N), "5");
    EXPECT_EQ(shown(CONTROL_SETTLE_TOL), "0.2");

    const struct {
        bool on;
        const char* readings;
        const char* tolerance;
        int mode;              // the record's SETTLE after Apply
        const char* refusal;   // the line Apply logs, or null when Start is offered
    } cases[] = {
        {true, "4", "0.5", SETTLE_TOLERANCE, nullptr},
        {true, "3", "", SETTLE_ERROR_BOUND, nullptr},
        {false, "3", "0.5", SETTLE_OFF, nullptr},
        {false, "0", "-1", SETTLE_OFF, nullptr},  // off, the other two are not judged
        {true, "5", "0", SETTLE_TOLERANCE, "   ERROR Settle tol (%) is 0: it must be above 0."},
        {true, "5", "-0.1", SETTLE_TOLERANCE, "   ERROR Settle tol (%) is -0.1: it must be above 0."},
        {true, "1", "", SETTLE_ERROR_BOUND, "   ERROR Settle readings is 1: at least 2 readings must agree."},
        {true, "5", "nan", SETTLE_OFF, "   ERROR SETTLE_TOL not a number: \"nan\", kept"},
    };
    // Each case first sets SETTLE to off. An unchecked switch or a "nan" tolerance therefore
    // leaves SETTLE_OFF, while a blank tolerance with the switch on selects SETTLE_ERROR_BOUND.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.readings) + " within " + c.tolerance + (c.on ? ", on" : ", off"));
        consigne.SETTLE = SETTLE_OFF;
        Set_panel_control();
        // A click toggles the switch, so it is clicked only when its state differs from the case.
        if (settle->isChecked() != c.on) click(CONTROL_SETTLE);
        type(CONTROL_SETTLE_N, c.readings);
        type(CONTROL_SETTLE_TOL, c.tolerance);
        click(CONTROL_APPLY);
        EXPECT_EQ(consigne.SETTLE, c.mode);
        // SETTLE_N takes the typed count even when Apply refuses or the switch is off; for "0",
        // atoi gives 0.
        EXPECT_EQ(consigne.SETTLE_N, std::atoi(c.readings));
        // The bool compares as 0 or 1: a case with a refusal line expects Start dimmed.
        EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), c.refusal != nullptr);
        if (c.refusal) {
            EXPECT_TRUE(logged(c.refusal));
        }
    }
    // The record comes back as the panel shows it: blank for the error bounds.
    consigne.SETTLE = SETTLE_ERROR_BOUND;
    Set_panel_control();
    EXPECT_TRUE(settle->isChecked());
    EXPECT_EQ(shown(CONTROL_SETTLE_TOL), "");
}

TEST_F(SetpointPanelTest, TheSetPointsItemBringsAClosedPanelBackWithTheRecord)
{
    start();
    // The record changes while the panel is hidden, so a "4" in the field proves the menu item
    // redraws the panel from the record.
    HidePanel(panel(CONTROL));
    consigne.NB_CYCLE = 4;
    MenuItemAction(benchConfig.menuBar, MENU_SETPOINTS)->trigger();
    EXPECT_TRUE(visible(CONTROL));
    EXPECT_EQ(shown(CONTROL_NB_CYCLE), "4");
}

TEST_F(SetpointPanelTest, EachChannelSwitchShowsItsDisplayAndLogsItsState)
{
    const struct {
        Ctrl control;
        int32_t BenchConfig::*enable;
        Ctrl display;
        const char* name;
    } channels[] = {
        {CONTROL_V3, &BenchConfig::m_V3, MEASURE_V3, "Voltage measurement V3"},
        {CONTROL_V4, &BenchConfig::m_V4, MEASURE_V4, "Voltage measurement V4"},
        {CONTROL_I3, &BenchConfig::m_I3, MEASURE_I3, "Current measurement I3"},
        {CONTROL_I4, &BenchConfig::m_I4, MEASURE_I4, "Current measurement I4"},
        {CONTROL_P3, &BenchConfig::m_P3, MEASURE_P3, "Current measurement P3"},
        {CONTROL_P4, &BenchConfig::m_P4, MEASURE_P4, "Current measurement P4"},
    };
    start();
    // Each switch is expected off at first: the first click must turn it on and the second off.
    // The member pointer picks the matching BenchConfig enable.
    for (const auto& channel : channels)
        for (int on : {1, 0}) {
            click(channel.control);
            EXPECT_EQ(benchConfig.*channel.enable, on) << channel.name;
            EXPECT_EQ(attribute(MEASURE, channel.display, ATTR_CTRL_VISIBLE), on) << channel.name;
            EXPECT_EQ(panel_log().back(), std::string(channel.name) + (on ? " ON" : " OFF"));
        }
}

TEST_F(SetpointPanelTest, AFullyConnectedBenchShowsStartAndApplySendsTheGeneratorTiming)
{
    SimBench bench({"--noise", "0"});
    write_benchsim_config(bench, work_file("config_Korvex.xml"));
    consigne = {.FREQ = 100000, .PHASE = 2, .INTERLEAVING = 1};
    // With all four slots connected, Start is visible and the run-without-all item is dimmed. The
    // readings are visible but dimmed until a campaign runs.
    consigne.NB_CYCLE = 1;  // a campaign of no cycle is refused
    start();
    for (SlotKey slot : {POWER, LOAD, AFG, PM}) ASSERT_EQ(benchConfig.instruments[slot].connected, 1) << slot;
    EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_CTRL_VISIBLE), 1);
    int dimmed = 0;
    GetMenuBarAttribute(benchConfig.menuBar, MENU_RUN_WITHOUT_ALL, ATTR_MENU_DIMMED, dimmed);
    EXPECT_EQ(dimmed, 1);
    for (Ctrl display : {MEASURE_POWER_VOLT, MEASURE_LOAD_CURR, MEASURE_FREQ, MEASURE_VIN, MEASURE_EFFICIENCY}) {
        EXPECT_EQ(attribute(MEASURE, display, ATTR_CTRL_VISIBLE), 1) << display;
        EXPECT_EQ(attribute(MEASURE, display, ATTR_DIMMED), 1) << display;
    }
    EXPECT_EQ(attribute(MEASURE, MEASURE_V3, ATTR_CTRL_VISIBLE), 1);
    EXPECT_EQ(attribute(MEASURE, MEASURE_V4, ATTR_CTRL_VISIBLE), 0);

    // This read drops start-up's commands, so the next read holds only what Apply sent.
    bench.commands("AFG");  // what start-up sent
    click(CONTROL_APPLY);
    const std::vector<std::string> sent = bench.commands("AFG", 4);
    // Matches by prefix, because only the TDELay command names are checked, not their values. The
    // period is 1/100000 Hz = 1.0000E-05 s on both sources.
    auto seen = [&](const std::string& prefix) {
        return std::any_of(sent.begin(), sent.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    };
    for (const char* command : {"SOURce1:PULSe:PERiod 1.0000E-05", "SOURce2:PULSe:PERiod 1.0000E-05",
                                "SOURce1:BURSt:TDELay", "SOURce2:BURSt:TDELay"})
        EXPECT_TRUE(seen(command)) << command << " in " << ::testing::PrintToString(sent);
    EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 0);
}

}  // namespace
