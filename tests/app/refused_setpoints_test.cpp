// Set-points no campaign can run, refused wherever they enter, on benchsim:
// each gives one sentence naming the field by its label on the CONTROL
// panel, in the log and in the pre-flight check; Apply and File > Load
// set-points keep Start dimmed and send the generators nothing. A command
// language that does not exist is refused at start-up and at the PORT
// dialog's OK.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

#include "campaign/preflight.h"
#include "config/setpoint_file.h"
#include "driver/inst.h"
#include "tests/app/app_fixture.h"
#include "tests/app/operator_steps.h"
#include "tests/instruments/fixture.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit_qt.h"
#include "ui/port_panel.h"
#include "ui/preflight_view.h"

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

struct RefusedCase {
    const char* what;
    std::function<void(Consigne&)> change;  // on the set-points the operator types
    const char* sentence;
    Ctrl typed;  // the field the operator can type the value into; empty when none can
    const char* text;
    bool ringOnly = false;  // only a ring shows the field: the panel cannot show the value, Apply reads another
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.what; }

const RefusedCase refusedCases[] = {
    {"no_phase_count_below_zero", [](Consigne& c) { c.PHASE = -1; },
     "Phases is -1: the phase count must be 0 to 4.", {}, nullptr, true},
    {"no_phase_count_of_a_thousand", [](Consigne& c) { c.PHASE = 1000; },
     "Phases is 1000: the phase count must be 0 to 4.", {}, nullptr, true},
    {"no_control_mode_7", [](Consigne& c) { c.Mode_Iout = 7; },
     "Control mode is 7: it must be 0 (Iout), 1 (Pout) or 2 (PWM).", {}, nullptr},
    {"no_control_mode_below_zero", [](Consigne& c) { c.Mode_Iout = -1; },
     "Control mode is -1: it must be 0 (Iout), 1 (Pout) or 2 (PWM).", {}, nullptr},
    {"no_negative_load_current", [](Consigne& c) { c.Pout_START = -1; }, "Iout Start (A) is -1: it must be 0 or more.",
     CONTROL_INNER_START, "-1"},
    {"no_negative_output_power",
     [](Consigne& c) {
         c.Mode_Iout = MODE_POUT;
         c.Pout_START = 5, c.Pout_STOP = -5, c.Pout_STEP = -5;
     },
     "Pout Stop (W) is -5: it must be 0 or more.", {}, nullptr},
    {"no_negative_input_voltage", [](Consigne& c) { c.Vin_START = -12; },
     "Vin Start (V) is -12: it must be 0 or more.", CONTROL_VIN_START, "-12"},
    {"no_wait_below_zero", [](Consigne& c) { c.DELAY = -1; }, "Delay (s) is -1: it must be 0 or more.",
     CONTROL_DELAY, "-1"},
    {"no_calibration_wait_below_zero", [](Consigne& c) { c.DELAY_CAL = -0.5; },
     "Delay cal (s) is -0.5: it must be 0 or more.", CONTROL_DELAY_CAL, "-0.5"},
    {"no_campaign_of_zero_cycles", [](Consigne& c) { c.NB_CYCLE = 0; }, "Cycles is 0: it must be 1 or more.",
     CONTROL_NB_CYCLE, "0"},
    {"no_campaign_of_fewer_cycles", [](Consigne& c) { c.NB_CYCLE = -3; }, "Cycles is -3: it must be 1 or more.",
     CONTROL_NB_CYCLE, "-3"},
    {"no_duty_above_100",
     [](Consigne& c) {
         c.Mode_Iout = MODE_PWM;
         c.Vout_START = 40, c.Vout_STOP = 120, c.Vout_STEP = 40;
     },
     "PWM Stop (%) is 120: a duty cycle must be 0 to 100.", {}, nullptr},
};

// The set-points of the campaign the operator types (operator_steps).
Consigne typed_campaign()
{
    Consigne c{};
    c.FREQ = 125000, c.PHASE = 4, c.INTERLEAVING = 1;
    c.Vin_START = 12, c.Vin_STOP = 24, c.Vin_STEP = 6;
    c.Vout_START = 3, c.Vout_STOP = 5, c.Vout_STEP = 2;
    c.Pout_START = 1, c.Pout_STOP = 4, c.Pout_STEP = 1;
    c.Kp = 0.5, c.Ki = 3, c.ACCURACY = 1, c.Vout_MAX = 15, c.Iin_MAX = 10, c.PWM_MAX = 95, c.NB_CYCLE = 2;
    return c;
}

TEST(SetpointRefusals, ATypedCampaignHasNone)
{
    EXPECT_THAT(setpoint_refusals(typed_campaign()), IsEmpty());
    EXPECT_THAT(preflight_report(typed_campaign(), BenchConfig{}), HasSubstr("Nothing to report."));
}

std::string loadAnswer;
std::string answer_load(const char* title, const std::string&)
{
    return std::string(title) == "Load consigne" ? loadAnswer : std::string();
}

class RefusedSetpoints : public AppTest, public testing::WithParamInterface<RefusedCase> {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        SetClockSpeed(FAST_CLOCK);  // the instruments' set-up waits
        write_benchsim_config(bench, work_file("config_Korvex.xml"));
        start();
        ASSERT_TRUE(enter_campaign_setpoints());
        press(CONTROL, CONTROL_APPLY);
        ASSERT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 0) << "the typed campaign is refused";
        ASSERT_FALSE(sent_to_generator().empty()) << "Apply sends the generators their timing";
    }

    void TearDown() override
    {
        AppTest::TearDown();
        SetClockSpeed(1);
    }

    // What the first generator received since the last look: a query ends
    // what is asked for, as the generator handles commands in order.
    std::vector<std::string> sent_to_generator()
    {
        const ViSession session = benchConfig.instruments[AFG].session;
        ViByte reply[256];
        ViInt32 count = 0;
        inst_WriteInstrData(session, "*IDN?");
        inst_ReadInstrData(session, sizeof reply, reply, &count);
        std::vector<std::string> sent = bench.commands("AFG", 1);
        if (!sent.empty() && sent.back() == "*IDN?") sent.pop_back();
        return sent;
    }
    void drain_generator() { bench.drain("AFG", AFG); }

    // The refusal as the operator sees it: the log, Start, the pre-flight check, the generators.
    void expect_refused(const RefusedCase& c)
    {
        EXPECT_THAT(panel_log(), Contains(std::string("   ERROR ") + c.sentence));
        EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 1);
        const std::string report = preflight_report(consigne, benchConfig);
        EXPECT_THAT(report, HasSubstr(std::string("- ") + c.sentence + "\n"));
        EXPECT_THAT(report, Not(HasSubstr("Nothing to report.")));
        EXPECT_THAT(sent_to_generator(), IsEmpty());
    }

    SimBench bench;
};

TEST_P(RefusedSetpoints, AreRefusedOnTheirOwnWhenLoadedFromAFileAndWhenApplied)
{
    const RefusedCase& c = GetParam();
    Consigne refused = typed_campaign();
    c.change(refused);
    EXPECT_THAT(setpoint_refusals(refused), ElementsAre(c.sentence));

    const Consigne shown = consigne;
    consigne = refused;
    ASSERT_EQ(save_consigne_xml(work_file("refused.xml").c_str()), 0);
    consigne = shown;
    drain_generator();
    loadAnswer = work_file("refused.xml");
    SetDialogResponder(answer_load);
    MenuItemAction(benchConfig.menuBar, MENU_LOAD_SETPOINTS)->trigger();
    expect_refused(c);

    if (c.ringOnly) return;
    press(CONTROL, CONTROL_APPLY);
    expect_refused(c);
}

TEST_P(RefusedSetpoints, AreRefusedWhenTypedAndApplied)
{
    const RefusedCase& c = GetParam();
    if (c.typed.empty()) GTEST_SKIP() << "no field takes this value";
    drain_generator();
    ASSERT_TRUE(type_setpoint(c.typed, c.text));
    press(CONTROL, CONTROL_APPLY);
    expect_refused(c);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedSetpoints, testing::ValuesIn(refusedCases),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.what); });

// A bench file whose load speaks command language 7.
class UnknownLanguage : public AppTest {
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
    void write_config()
    {
        write_benchsim_config(bench, work_file("config_Korvex.xml"));
        QFile file(QString::fromStdString(work_file("config_Korvex.xml")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray xml = file.readAll();
        file.close();
        const QByteArray load = "<LOAD nbmodule=\"0\" typeCOM=\"2\" LANG=\"0\">";
        ASSERT_TRUE(xml.contains(load));
        xml.replace(load, "<LOAD nbmodule=\"0\" typeCOM=\"2\" LANG=\"7\">");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(xml);
    }
    SimBench bench;
};

TEST_F(UnknownLanguage, IsRefusedAtStartUpWithALogLineAndNothingSentToTheLoad)
{
    write_config();
    start();
    EXPECT_EQ(benchConfig.instruments[LOAD].connected, 0);
    EXPECT_THAT(panel_log(), Contains("   ERROR Command language 7 unknown: 0 (SCPI) or 1 (the older command set)"));
    EXPECT_THAT(bench.commands("LOAD"), IsEmpty());
    EXPECT_EQ(benchConfig.instruments[POWER].connected, 1) << "the other slots connect as before";
    EXPECT_THAT(preflight_report(consigne, benchConfig),
                HasSubstr("- LOAD: Command language is 7: it must be 0 (SCPI) or 1 (the older command set).\n"));
}

// The dialog waits for OK or Cancel inside its menu item: the operator's
// steps run from the event loop meanwhile, one after the other.
void with_port_dialog(MenuItem item, const std::vector<std::function<void()>>& steps)
{
    QObject context;
    size_t taken = 0;
    std::function<void()> next = [&] {
        QTimer::singleShot(0, &context, [&] {
            steps[taken++]();
            if (taken < steps.size()) next();
        });
    };
    next();
    QTimer stuck;  // a dialog still waiting after the last step is cancelled and reported
    stuck.setSingleShot(true);
    bool wasStuck = false;
    QObject::connect(&stuck, &QTimer::timeout, [&] {
        wasStuck = true;
        press(PORT, PORT_CANCEL);
    });
    stuck.start(10000);
    MenuItemAction(benchConfig.menuBar, item)->trigger();
    EXPECT_EQ(taken, steps.size()) << "the dialog ended before the operator's last step";
    EXPECT_FALSE(wasStuck) << "the dialog still waited after the operator's last step";
}

TEST_F(UnknownLanguage, IsRefusedAtThePortDialogsOk)
{
    start();
    benchConfig.instruments[LOAD].LANG = 0;
    QSpinBox* language = nullptr;
    with_port_dialog(MENU_CONFIG_LOAD,
                     {[&] {
                          language = qobject_cast<QSpinBox*>(PanelControl(panel(PORT), PORT_LANG));
                          ASSERT_TRUE(language);
                          language->setMaximum(9);  // the form's own limit aside: OK checks what it reads
                          language->setValue(7);
                      },
                      [&] { press(PORT, PORT_OK); },
                      [&] {
                          EXPECT_EQ(benchConfig.instruments[LOAD].LANG, 0);
                          EXPECT_EQ(panel_log().back(), "   ERROR LOAD: Command language 7 unknown: 0 (SCPI) or 1 "
                                                        "(the older command set)");
                          EXPECT_TRUE(visible(PORT)) << "the dialog stays open to be mended";
                          language->setValue(1);
                      },
                      [&] { press(PORT, PORT_OK); }});
    EXPECT_EQ(benchConfig.instruments[LOAD].LANG, 1);
    EXPECT_FALSE(visible(PORT));
}

}  // namespace
