// The program on benchsim, driven through its widgets as an operator works:
// set-points typed into the CONTROL panel, Apply, Start, points arriving on
// the graph and in the data files, Stop in the middle of the campaign, Quit,
// and the set-point file the quit leaves behind; and Stop at rest.
#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>
#include <gmock/gmock.h>

#include <filesystem>
#include <map>
#include <regex>

#include "instruments/afg.h"
#include "instruments/load.h"
#include "instruments/power.h"
#include "model/campaign_state.h"
#include "tests/app/app_fixture.h"
#include "tests/instruments/fixture.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit_qt.h"

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

// Runs the waits of a campaign a thousand times faster than real time.
constexpr double FAST_CLOCK = 1000;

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

    QAbstractButton* button(PanelKey key, Ctrl control)
    {
        return qobject_cast<QAbstractButton*>(PanelControl(panel(key), control));
    }
    // As the operator types a value into an empty field and leaves it with Enter.
    void type(Ctrl control, const char* text)
    {
        auto* line = qobject_cast<QLineEdit*>(PanelControl(panel(CONTROL), control));
        ASSERT_NE(line, nullptr) << control;
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Backspace);
        QTest::keyClicks(line, QString::fromUtf8(text));
        QTest::keyClick(line, Qt::Key_Return);
    }
    void choose(Ctrl ring, int index)
    {
        auto* combo = qobject_cast<QComboBox*>(PanelControl(panel(CONTROL), ring));
        ASSERT_NE(combo, nullptr) << ring;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    int attribute(PanelKey key, Ctrl control, CtrlAttribute which)
    {
        int value = -1;
        GetCtrlAttribute(panel(key), control, which, value);
        return value;
    }
    int graph_points() { return GraphPointCount(panel(GRAPH), GRAPH_PLOT); }
};

// benchsim's switches, from its STATE line: "out=o1,o2,o3,o4 supply=on load=on".
std::string switches_of(const SimBench& bench)
{
    static const std::regex state(R"(out=(\d,\d,\d,\d) .*supply=[^ ]*,(\d) load=[^ ]*,(\d))");
    const std::string line = bench.control("STATE");
    std::smatch match;
    if (!std::regex_search(line, match, state)) return "no state in: " + line;
    return "out=" + match[1].str() + " supply=" + match[2].str() + " load=" + match[3].str();
}

constexpr const char* ALL_OFF = "out=0,0,0,0 supply=0 load=0";

// The stop sequence as each instrument receives it: zero set-points, outputs off.
const std::map<std::string, std::vector<std::string>> stopSequence = {
    {"POWER", {"CURR 0.00E+00", "VOLT 0.00E+00", "OUTP 0"}},
    {"LOAD", {"VOLT 0.0000E+00", "CURR 0.0000E+00", "INP 0"}},
    {"AFG", {"OUTPut1:STATe OFF", "OUTPut2:STATe OFF"}},
    {"AFG_2", {"OUTPut1:STATe OFF", "OUTPut2:STATe OFF"}},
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

// One set-point as the operator types it, and as consigne.xml must hold it.
struct Typed {
    Ctrl control;
    const char* text;
    const char* element;
    const char* saved;
};

// A small regulated campaign benchsim's converter follows: 2 cycles x 2 output
// voltages x 3 input voltages x 4 load currents, four interleaved phases at
// 125 kHz, no settling waits. Written as an engineer types.
const Typed typedSetpoints[] = {
    {CONTROL_FREQ, "125", "FREQ", "1.250E+05"},
    {CONTROL_VIN_START, "12", "Vin_START", "1.200E+01"},
    {CONTROL_VIN_STOP, "24", "Vin_STOP", "2.400E+01"},
    {CONTROL_VIN_STEP, "6", "Vin_STEP", "6.000E+00"},
    {CONTROL_OUTER_START, "3", "Vout_START", "3.000E+00"},
    {CONTROL_OUTER_STOP, "5", "Vout_STOP", "5.000E+00"},
    {CONTROL_OUTER_STEP, "2", "Vout_STEP", "2.000E+00"},
    {CONTROL_INNER_START, "1", "Pout_START", "1.000E+00"},
    {CONTROL_INNER_STOP, "4", "Pout_STOP", "4.000E+00"},
    {CONTROL_INNER_STEP, "1.0", "Pout_STEP", "1.000E+00"},
    {CONTROL_DELAY, "0", "DELAY", "0"},
    {CONTROL_DELAY_CAL, "0", "DELAY_CAL", "0.000E+00"},
    {CONTROL_KP, "5e-1", "Kp", "5.000E-01"},
    {CONTROL_KI, "3", "Ki", "3.000E+00"},
    {CONTROL_ACCURACY, "1", "ACCURACY", "1.000E+00"},
    {CONTROL_VOUT_MAX, "15", "Vout_MAX", "1.500E+01"},
    {CONTROL_IIN_MAX, "10", "Iin_MAX", "1.000E+01"},
    {CONTROL_PWM_MAX, "95", "PWM_MAX", "9.500E+01"},
    {CONTROL_NB_CYCLE, "2", "NB_CYCLE", "2"},
};
constexpr int CAMPAIGN_POINTS = 2 * 2 * 3 * 4;

// The rings and the switch, as consigne.xml must hold them.
const std::map<std::string, std::string> chosenSetpoints = {{"PHASE", "4"}, {"INTERLEAVING", "1"}, {"Mode_Iout", "0"}};

// Each element of a set-point file with its text.
std::map<std::string, std::string> elements_of(const std::string& path)
{
    std::map<std::string, std::string> elements;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return elements;
    QXmlStreamReader xml(&file);
    xml.readNextStartElement();  // the root
    while (xml.readNextStartElement()) elements[xml.name().toString().toStdString()] = xml.readElementText().toStdString();
    return elements;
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

// Where the campaign directory is made: the directory dialog's answer.
std::string dataDir;
std::string answer_data_dir(const char* title, const std::string&)
{
    return std::string(title) == "Save data" ? dataDir : std::string();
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
    choose(CONTROL_MODE, MODE_IOUT);
    choose(CONTROL_PHASE, 4);
    if (!button(CONTROL, CONTROL_INTERLEAVING)->isChecked()) button(CONTROL, CONTROL_INTERLEAVING)->click();
    for (const Typed& setpoint : typedSetpoints) type(setpoint.control, setpoint.text);
    EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 1) << "edited, not applied";

    // Apply: the period and the trigger delays of the four interleaved outputs reach both generators.
    bench.drain("AFG", AFG);
    bench.drain("AFG_2", AFG_2);
    button(CONTROL, CONTROL_APPLY)->click();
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
    dataDir = work_file("data");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dataDir)));
    SetDialogResponder(answer_data_dir);
    std::vector<int> pointsSeen;  // the graph's point count, each time it changed
    StopPress stop;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const int points = graph_points();
        if (pointsSeen.empty() || pointsSeen.back() != points) pointsSeen.push_back(points);
        if (stop.pressed || points < 3) return;
        stop.pressed = true;
        stop.startDimmed = attribute(MEASURE, MEASURE_START, ATTR_DIMMED);
        stop.pointsAtStop = points;
        drain_switched(bench);
        button(MEASURE, MEASURE_STOP)->click();
        stop.sent = received_since_drain(bench);
        stop.switches = switches_of(bench);
    });
    watch.start();
    button(MEASURE, MEASURE_START)->click();  // the whole campaign runs inside the click
    watch.stop();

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
    QTimer::singleShot(0, [this] { button(TOP, TOP_QUIT)->click(); });
    QTimer failed;  // a Quit that does not quit ends the loop this way
    failed.setSingleShot(true);
    QObject::connect(&failed, &QTimer::timeout, [] { QuitUserInterface(-7); });
    failed.start(5000);
    ASSERT_EQ(RunUserInterface(), 0);
    shut_down();

    std::map<std::string, std::string> expected = chosenSetpoints;
    for (const Typed& setpoint : typedSetpoints) expected[setpoint.element] = setpoint.saved;
    EXPECT_EQ(elements_of(work_file("consigne.xml")), expected);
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

    button(MEASURE, MEASURE_STOP)->click();
    EXPECT_EQ(received_since_drain(bench), stopSequence);
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

}  // namespace
