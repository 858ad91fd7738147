// What a running campaign keeps to itself, on benchsim through the real
// widgets: the set-points and the plan cannot be changed under it from the
// File menu (dimmed, and refused if reached anyway); Stop at rest switches
// the bench off and leaves Start as it was; and a campaign run without saving
// still draws each point's own error bar.
#include <QAction>
#include <QFile>
#include <gmock/gmock.h>
#include <qcustomplot.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "campaign/interrupted.h"
#include "campaign/resume.h"
#include "config/setpoint_file.h"
#include "tests/app/app_fixture.h"
#include "tests/app/operator_steps.h"
#include "tests/instruments/fixture.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit_qt.h"
#include "ui/dispatch.h"
#include "ui/preflight_view.h"

namespace fs = std::filesystem;
using testing::Contains;

namespace {

class DuringCampaign : public BenchAppTest {
protected:
    void SetUp() override
    {
        BenchAppTest::SetUp();
        start();
        ASSERT_TRUE(apply_campaign_setpoints());
    }
    int menu_dimmed(MenuItem item)
    {
        int dimmed = -1;
        GetMenuBarAttribute(benchConfig.menuBar, item, ATTR_MENU_DIMMED, dimmed);
        return dimmed;
    }
};

// The rows of every data file under a directory.
int data_rows(const fs::path& dir)
{
    int rows = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().extension() == ".dat") {
            const std::string text = read_text(entry.path().string());
            rows += int(std::count(text.begin(), text.end(), '\n')) - 1;
        }
    return rows;
}

// Any file or directory a route asks for while the campaign runs: answered,
// and remembered as asked.
bool routeAsked = false;
std::string routeAnswer;
std::string answer_route(const char* title, const std::string&)
{
    if (std::string(title) == "Save data") return {};
    routeAsked = true;
    return routeAnswer;
}

struct LockedItem {
    const char* what;
    MenuItem item;
};

void PrintTo(const LockedItem& item, std::ostream* out) { *out << item.what; }

const LockedItem lockedItems[] = {
    {"load_setpoints", MENU_LOAD_SETPOINTS},
    {"resume_campaign", MENU_RESUME_CAMPAIGN},
    {"reconnect_power_meter", MENU_RECONNECT_PM},
};

class LockedDuringCampaign : public DuringCampaign, public testing::WithParamInterface<LockedItem> {};

TEST_P(LockedDuringCampaign, IsDimmedAndItsRouteRefusedWhileTheCampaignRuns)
{
    const MenuItem item = GetParam().item;
    // A set-point file of another grid, and the campaign directory of an earlier run, to be chosen.
    const Consigne applied = consigne;
    consigne.PHASE = 2, consigne.Pout_STOP = 2, consigne.NB_CYCLE = 1;
    ASSERT_EQ(save_consigne_xml(work_file("other.xml").c_str()), 0);
    consigne = applied;
    routeAnswer = item == MENU_LOAD_SETPOINTS ? work_file("other.xml") : work_file("");
    routeAsked = false;

    int dimmedWhileRunning = -1;
    bool reached = false;
    run_campaign(work_file("data"), [&] {
        if (reached || graph_points() < 2) return;
        reached = true;
        dimmedWhileRunning = menu_dimmed(item);
        SetDialogResponder(answer_route);
        CVI_menu(benchConfig.menuBar, item, nullptr, 0);  // as if reached anyway
    });
    ASSERT_TRUE(reached);
    EXPECT_EQ(dimmedWhileRunning, 1);
    EXPECT_FALSE(routeAsked) << "the route went on to its dialog";
    EXPECT_THAT(panel_log(), Contains("   ERROR not while a campaign runs: Stop it first"));
    EXPECT_EQ(consigne.PHASE, 4);
    EXPECT_EQ(consigne.Pout_STOP, 4);
    EXPECT_EQ(data_rows(work_file("data")), CAMPAIGN_POINTS) << "the sweep followed another plan";
    EXPECT_EQ(menu_dimmed(item), 0) << "available again once the campaign has ended";
}

INSTANTIATE_TEST_SUITE_P(Items, LockedDuringCampaign, testing::ValuesIn(lockedItems),
                         [](const testing::TestParamInfo<LockedItem>& info) { return std::string(info.param.what); });

struct RestCase {
    const char* what;
    std::function<void()> before;  // after a sound Apply
    int startDimmed;               // after Stop
};

void PrintTo(const RestCase& c, std::ostream* out) { *out << c.what; }

const RestCase restCases[] = {
    {"after_an_edit", [] { type_setpoint(CONTROL_VIN_STOP, "30"); }, 1},
    {"after_a_refused_apply",
     [] {
         type_setpoint(CONTROL_VIN_START, "-12");
         press(CONTROL, CONTROL_APPLY);
     },
     1},
    {"after_a_sound_apply", [] {}, 0},
};

class StopAtRest : public DuringCampaign, public testing::WithParamInterface<RestCase> {};

TEST_P(StopAtRest, SwitchesTheBenchOffAndLeavesStartAsItWas)
{
    GetParam().before();
    press(MEASURE, MEASURE_STOP);
    EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), GetParam().startDimmed);
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

INSTANTIATE_TEST_SUITE_P(Cases, StopAtRest, testing::ValuesIn(restCases),
                         [](const testing::TestParamInfo<RestCase>& info) { return std::string(info.param.what); });

struct UnsavedCase {
    const char* what;
    const char* dataDir;  // relative to the working directory; empty: the dialog is cancelled
};

void PrintTo(const UnsavedCase& c, std::ostream* out) { *out << c.what; }

const UnsavedCase unsavedCases[] = {
    {"dialog_cancelled", ""},
    {"directory_not_made", "a_file/data"},
};

class UnsavedCampaign : public DuringCampaign, public testing::WithParamInterface<UnsavedCase> {};

// Each point's bar spans its own bounds: not down to 0 %, not empty above.
TEST_P(UnsavedCampaign, DrawsEachPointsOwnErrorBar)
{
    QFile plain(QString::fromStdString(work_file("a_file")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const std::string dir = *GetParam().dataDir ? work_file(GetParam().dataDir) : std::string();
    run_campaign(dir);
    ASSERT_THAT(panel_log(), Contains("NOT SAVE"));

    auto* plot = qobject_cast<QCustomPlot*>(PanelControl(panel(GRAPH), GRAPH_PLOT));
    ASSERT_TRUE(plot);
    int bars = 0;
    for (int i = 0; i < plot->plottableCount(); ++i) {
        auto* errors = qobject_cast<QCPErrorBars*>(plot->plottable(i));
        if (!errors) continue;
        auto* curve = qobject_cast<QCPCurve*>(errors->dataPlottable());
        ASSERT_TRUE(curve);
        auto point = curve->data()->constBegin();
        for (int k = 0; k < errors->dataCount(); ++k, ++point, ++bars) {
            const QCPErrorBarsData e = errors->data()->at(k);
            // benchsim's converter runs at some 80 to 95 %: a bound within a few points of it.
            EXPECT_GT(e.errorMinus, 0) << curve->name().toStdString() << " point " << k;
            EXPECT_LT(e.errorMinus, 5) << curve->name().toStdString() << " point " << k;
            EXPECT_GT(e.errorPlus, 0) << curve->name().toStdString() << " point " << k;
            EXPECT_LT(e.errorPlus, 5) << curve->name().toStdString() << " point " << k;
        }
    }
    EXPECT_EQ(bars, CAMPAIGN_POINTS);
}

// A campaign whose log lost its STOP (the program died) is found under the
// bench's root at the next start, named in the status strip, and the strip's
// Resume arms it in one click; while a campaign runs the click is refused.
TEST_F(DuringCampaign, AnInterruptedCampaignIsNamedAtStartUpAndResumedInOneClick)
{
    run_campaign(work_file("data"), stop_when_plotted(6));
    EXPECT_TRUE(find_interrupted_campaigns(work_file("")).empty()) << "a stopped campaign is not an interrupted one";
    fs::path dir;
    for (const auto& entry : fs::directory_iterator(work_file("data"))) dir = entry.path();
    const std::string log = read_text((dir / "log.txt").string());
    const size_t stop = log.rfind("\tSTOP\n");
    ASSERT_NE(stop, std::string::npos);
    std::ofstream(dir / "log.txt", std::ios::trunc) << log.substr(0, log.rfind('\n', stop) + 1);

    shut_down();
    DiscardPanels();
    start();
    auto offered = [this] {
        std::string text;
        GetCtrlVal(panel(TOP), TOP_INTERRUPTED, text);
        const bool shown = attribute(TOP, TOP_INTERRUPTED, ATTR_CTRL_VISIBLE) == 1 &&
                           attribute(TOP, TOP_RESUME, ATTR_CTRL_VISIBLE) == 1;
        return shown ? text : std::string("not offered");
    };
    EXPECT_THAT(offered(), testing::AllOf(testing::StartsWith("Interrupted campaign"), testing::EndsWith(dir.string())));

    ASSERT_TRUE(apply_campaign_setpoints());
    bool refused = false;
    run_campaign(work_file("other"), [&] {
        if (refused || graph_points() < 2) return;
        refused = true;
        press(TOP, TOP_RESUME);
        EXPECT_EQ(armed_resume(), nullptr);
    });
    EXPECT_THAT(panel_log(), Contains("   ERROR not while a campaign runs: Stop it first"));
    EXPECT_THAT(offered(), testing::EndsWith(dir.string())) << "still offered after the refusal";

    press(TOP, TOP_RESUME);
    const ResumePlan* plan = armed_resume();
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(fs::path(plan->dir), dir);
    EXPECT_LT(plan->saved, plan->total);
    EXPECT_EQ(GetPanelTitle(preflight_panel()), "Resume campaign");
    EXPECT_EQ(offered(), "not offered") << "the offer was taken up";
    disarm_resume();
}

// A campaign saved outside the bench's root, then a crash: the next start
// finds it through the bench's list of campaigns and offers it. The
// set-points applied before the crash are in the set-point file already.
TEST_F(DuringCampaign, ACrashedCampaignSavedOutsideTheRootIsOfferedAtTheNextStart)
{
    TempDir outside;
    ASSERT_TRUE(type_setpoint(CONTROL_IIN_MAX, "2.75"));
    press(CONTROL, CONTROL_APPLY);
    EXPECT_EQ(elements_of(work_file("consigne.xml"))["Iin_MAX"], "2.750E+00") << "applied, not yet saved";
    run_campaign((outside.path() / "data").string(), stop_when_plotted(3));
    fs::path dir;
    for (const auto& entry : fs::directory_iterator(outside.path() / "data")) dir = entry.path();
    // What a kill leaves: the log without its STOP.
    const std::string log = read_text((dir / "log.txt").string());
    const size_t stop = log.rfind("\tSTOP\n");
    ASSERT_NE(stop, std::string::npos);
    std::ofstream(dir / "log.txt", std::ios::trunc) << log.substr(0, log.rfind('\n', stop) + 1);
    ASSERT_FALSE(fs::path(dir).string().starts_with(benchConfig.racine));

    shut_down();
    DiscardPanels();
    start();
    std::string offered;
    GetCtrlVal(panel(TOP), TOP_INTERRUPTED, offered);
    EXPECT_THAT(offered, testing::AllOf(testing::StartsWith("Interrupted campaign"), testing::EndsWith(dir.string())));
    EXPECT_EQ(attribute(TOP, TOP_RESUME, ATTR_CTRL_VISIBLE), 1);
}

// The campaign directory a campaign of the test made under a directory.
fs::path only_campaign_in(const fs::path& parent)
{
    fs::path dir;
    for (const auto& entry : fs::directory_iterator(parent)) dir = entry.path();
    return dir;
}

// What a kill leaves of a campaign: its log without the STOP, its record as
// it was written at the Start (no point counted yet).
void as_a_crash_leaves(const fs::path& dir)
{
    const std::string log = read_text((dir / "log.txt").string());
    const size_t stop = log.rfind("\tSTOP\n");
    ASSERT_NE(stop, std::string::npos);
    std::ofstream(dir / "log.txt", std::ios::trunc) << log.substr(0, log.rfind('\n', stop) + 1);
    std::string record = read_text((dir / "campaign_record.txt").string());
    const size_t points = record.find("\npoints ");
    ASSERT_NE(points, std::string::npos);
    record.replace(points, record.find('\n', points + 1) - points, "\npoints 0");
    std::ofstream(dir / "campaign_record.txt", std::ios::trunc) << record;
}

// A resumed campaign is the campaign it goes on with: its progress counts the
// whole grid from the points saved before, its plot starts with them, and
// its record and report count every point its files hold.
TEST_F(DuringCampaign, AResumedCampaignCountsAndPlotsItsWholeGrid)
{
    run_campaign(work_file("data"), stop_when_plotted(6));
    const fs::path dir = only_campaign_in(work_file("data"));
    as_a_crash_leaves(dir);
    const int saved = data_rows(dir);
    ASSERT_GE(saved, 6);

    shut_down();
    DiscardPanels();
    start();
    press(TOP, TOP_RESUME);
    ASSERT_NE(armed_resume(), nullptr);
    std::string atStart;
    run_campaign(work_file("unused"), [&] {
        if (!atStart.empty()) return;
        std::string point;
        GetCtrlVal(panel(TOP), TOP_POINT, point);
        atStart = point + ", plotted " + std::to_string(graph_points());
    });
    EXPECT_EQ(atStart, "Point " + std::to_string(saved) + " of " + std::to_string(CAMPAIGN_POINTS) + ", plotted " +
                           std::to_string(saved));
    std::string atEnd;
    GetCtrlVal(panel(TOP), TOP_POINT, atEnd);
    EXPECT_EQ(atEnd, "Point " + std::to_string(CAMPAIGN_POINTS) + " of " + std::to_string(CAMPAIGN_POINTS));
    EXPECT_EQ(graph_points(), CAMPAIGN_POINTS);
    EXPECT_EQ(data_rows(dir), CAMPAIGN_POINTS);
    EXPECT_THAT(read_text((dir / "campaign_record.txt").string()),
                testing::HasSubstr("\npoints " + std::to_string(CAMPAIGN_POINTS) + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsavedCampaign, testing::ValuesIn(unsavedCases),
                         [](const testing::TestParamInfo<UnsavedCase>& info) { return std::string(info.param.what); });

}  // namespace
