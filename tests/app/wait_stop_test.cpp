// A stop request reaches a campaign wherever it waits: every terminating
// signal in each kind of wait (the load's settling, DELAY_CAL, DELAY without
// regulation, the regulation's exchanges and its settling, the power meter's
// "no data" retries) and with each kind of dialog open (a file dialog, a message box,
// the PORT dialog) switches the bench off at once, and the program then shuts
// down; the operator's Stop and Escape end a long wait the way a Stop at a
// loop head does, while other input waits for the campaign's next check.
// Outside a campaign, a reconnect's start-up pause ends the same way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "campaign/campaign_record.h"
#include "campaign/catalogue.h"
#include "campaign/sweep.h"
#include "model/campaign_state.h"
#include "tests/app/operator_steps.h"
#include "tests/campaign/campaign_bench.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"
#include "toolkit/toolkit_qt.h"
#include "ui/dispatch.h"
#include "ui/port_panel.h"
#include "ui/reconnect.h"

using testing::Contains;
using Clock = std::chrono::steady_clock;

namespace {

// The clock speed of most rows: the set-up's calibration waits and the short
// waits of the campaign pass in milliseconds.
constexpr double FAST = 1000;

// How a campaign is made to wait, and when it is in that wait.
struct WaitKind {
    const char* name;
    void (*setpoints)(Consigne&);
    const char* simControl;  // sent to benchsim before the campaign, or null
    double clockSpeed;       // during the campaign
    std::function<bool(const CampaignBench&)> waiting;  // looked at every millisecond or so
};

bool supply_on(const CampaignBench& bench)
{
    const auto supply = bench.state()["supply"];
    return supply.size() == 3 && supply[2] == 1;
}

bool load_on_supply_off(const CampaignBench& bench)
{
    auto state = bench.state();
    const auto& load = state["load"];
    const auto& supply = state["supply"];
    return load.size() == 3 && load[2] == 1 && supply.size() == 3 && supply[2] == 0;
}

// True from a while after the supply was first seen on. What it has seen is
// its own: each run looks through a fresh copy (see run_waiting).
std::function<bool(const CampaignBench&)> supply_on_for(int milliseconds)
{
    return [since = Clock::time_point(), milliseconds](const CampaignBench& bench) mutable {
        if (since == Clock::time_point()) {
            if (!supply_on(bench)) return false;
            since = Clock::now();
        }
        return Clock::now() - since >= std::chrono::milliseconds(milliseconds);
    };
}

void no_change(Consigne&) {}
void long_delay_cal(Consigne& c) { c.DELAY_CAL = 1e300; }
void long_unregulated_delay(Consigne& c)
{
    c.PHASE = 0;
    c.DELAY = 2000000000;
}
// A negative DELAY, compared unsigned, settles until a stop.
void endless_settling(Consigne& c) { c.DELAY = -1; }
// Gains that take the regulation a couple of seconds to converge, every one
// of them spent in exchanges with the meter and the generators.
void slow_regulation(Consigne& c)
{
    c.Kp = 0.2;
    c.Ki = 0.005;
    c.ACCURACY = 0.1;
}

// True from 10 ms after the regulation sent a duty other than its first:
// the program then waits for the meter's next reading.
std::function<bool(const CampaignBench&)> regulation_stepped()
{
    return [first = 0.0, since = Clock::time_point()](const CampaignBench& bench) mutable {
        if (since == Clock::time_point()) {
            auto state = bench.state();
            const auto& duty = state["duty"];
            if (!supply_on(bench) || duty.empty() || duty[0] == 0) return false;
            if (first == 0) first = duty[0];
            if (duty[0] == first) return false;
            since = Clock::now();
        }
        return Clock::now() - since >= std::chrono::milliseconds(10);
    };
}

// Another bench writing the catalogue as the campaign starts: the
// campaign's first write waits for it. A catalogue of the test's own, so
// that no other test waits on the lock. The campaign's end writes it again
// once its stop is over, and waits for the other bench then (30 s at most,
// the bench off): the other bench lets go 100 ms after the request.
sqlite3* otherBench = nullptr;
std::unique_ptr<TempDir> otherBenchDir;

void catalogue_held_by_another_bench(Consigne&)
{
    keep_campaign_records("test");  // as the program does at start-up
    keep_campaign_catalogue();
    otherBenchDir = std::make_unique<TempDir>();
    const std::string file = (otherBenchDir->path() / "catalogue.sqlite").string();
    set_catalogue_target(file);
    sqlite3_open(file.c_str(), &otherBench);
    sqlite3_exec(otherBench, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
}

void let_the_catalogue_go()
{
    if (!otherBench) return;
    sqlite3_exec(otherBench, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(otherBench);
    otherBench = nullptr;
}

void release_the_catalogue()
{
    let_the_catalogue_go();
    set_catalogue_target("");
    otherBenchDir.reset();
}

// What the LOG panel shows.
QString log_text() { return PanelControl(benchConfig.panels[LOG].handle, LOG_TEXT)->property("plainText").toString(); }

bool waiting_for_the_catalogue(const CampaignBench&)
{
    return log_text().contains("is being written by another bench, waiting");
}

std::vector<WaitKind> wait_kinds()
{
    return {
        // At the real clock the load's half second is long enough to be caught in.
        {"LoadSettling", no_change, nullptr, 1, load_on_supply_off},
        {"DelayCal", long_delay_cal, nullptr, FAST, supply_on_for(0)},
        {"DelayUnregulated", long_unregulated_delay, nullptr, FAST, supply_on_for(0)},
        {"RegulationSettling", endless_settling, nullptr, FAST, supply_on_for(200)},
        // A meter slow to answer: the request comes while the program waits for a reading.
        {"Regulating", slow_regulation, "DELAY PM 60", FAST, regulation_stepped()},
        // 21 retries of half a second at the real clock: caught among them.
        {"MeterNoData", no_change, "NODATA 1000000", 1, supply_on_for(1200)},
        // Slices of 20 ms while the other bench holds the file (30 s at most).
        {"CatalogueBusy", catalogue_held_by_another_bench, nullptr, FAST, waiting_for_the_catalogue},
    };
}

struct SignalKind {
    const char* name;
    int number;
};
const SignalKind someSignals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP},
                                  {"SIGQUIT", SIGQUIT}, {"SIGPIPE", SIGPIPE}, {"SIGUSR1", SIGUSR1},
                                  {"SIGXFSZ", SIGXFSZ}, {"SIGALRM", SIGALRM}};
const SignalKind otherSignals[] = {{"SIGUSR2", SIGUSR2}, {"SIGXCPU", SIGXCPU}, {"SIGVTALRM", SIGVTALRM},
                                   {"SIGPROF", SIGPROF}};

// Sent as another process's kill() would be: not taken for the answer to a write of our own.
void send_signal(int number) { sigqueue(getpid(), number, sigval{}); }

long count_of(const std::vector<std::string>& lines, const std::string& line)
{
    return std::count(lines.begin(), lines.end(), line);
}

size_t saved_rows(const CampaignRun& run)
{
    size_t rows = 0;
    if (!run.dir.empty())
        for (const DataFile& file : data_files(run.dir)) rows += file.rows.size();
    return rows;
}

class WaitStopTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        start_panels();
        register_callbacks();
        static bool handled = false;  // each suite of rows comes here
        if (!handled) {
            // Whatever ran the tests may have had some of them ignored, which the program keeps.
            for (const auto& signal : someSignals) std::signal(signal.number, SIG_DFL);
            for (const auto& signal : otherSignals) std::signal(signal.number, SIG_DFL);
            ASSERT_EQ(QuitUserInterfaceOnSignals(), 0);
            handled = true;
        }
        QWidget* top = PanelWidget(benchConfig.panels[TOP].handle);
        SetPanelCloseCtrl(benchConfig.panels[TOP].handle, TOP_QUIT);  // as at start-up
        DisplayPanel(benchConfig.panels[TOP].handle);
        DisplayPanel(benchConfig.panels[MEASURE].handle);
        top->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
    }
    void SetUp() override
    {
        // A dialog of an earlier test may have taken the activation: the Stop key needs it.
        QWidget* top = PanelWidget(benchConfig.panels[TOP].handle);
        top->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
    }
    void TearDown() override
    {
        release_the_catalogue();
        SetClockSpeed(FAST);
        ShowDialogsOffscreen(false);
        // A quit asked during the test is taken here, as the program's event loop takes it.
        if (QuitRequested()) RunUserInterface();
    }

    // A bench set up for the kind of wait, its set-points in force; only what
    // the campaign sends is in the commands looked at afterwards.
    static std::unique_ptr<CampaignBench> bench_for(const WaitKind& kind)
    {
        Consigne setpoints = one_step_campaign(4);
        kind.setpoints(setpoints);
        auto bench = std::make_unique<CampaignBench>(setpoints);
        if (kind.simControl) {
            EXPECT_EQ(bench->sim.control(kind.simControl), "OK");
        }
        for (const char* slot : {"POWER", "LOAD", "AFG", "AFG_2"}) bench->sim.commands(slot);
        return bench;
    }

    // Runs the campaign and does `action` once it waits as `kind` says.
    CampaignRun run_waiting(const WaitKind& kind, CampaignBench& bench, std::function<void()> action)
    {
        SetClockSpeed(kind.clockSpeed);
        // A copy of the row's look-out, that starts from nothing seen.
        OnceWhen once([waiting = kind.waiting, &bench]() mutable { return waiting(bench); },
                      [&] {
                          linesAtRequest = bench.sim.sequence().size();
                          action();
                      });
        // A request that does not stop the campaign fails the test instead of hanging it.
        OnceWhen guard(after_ms(15000), [] {
            ADD_FAILURE() << "the campaign did not stop";
            press_stop();
        });
        std::optional<bool> offWhenLetGo;
        OnceWhen letGo(
            [this] {
                return otherBench && requested != Clock::time_point() &&
                       Clock::now() - requested >= std::chrono::milliseconds(100);
            },
            [&] {
                offWhenLetGo = bench.outputs_off();
                let_the_catalogue_go();
            });
        CampaignRun run = run_campaign(results.path());
        ended = Clock::now();
        if (offWhenLetGo) {
            EXPECT_TRUE(*offWhenLetGo) << "the bench was still on 100 ms after the request";
        }
        SetClockSpeed(FAST);
        EXPECT_TRUE(once.done()) << "the campaign never reached its wait";
        return run;
    }

    // The bench is off within a second of the request, and nothing of the
    // point in progress was saved: its set-points were never all sent.
    void expect_stopped_at_once(const WaitKind& kind, CampaignBench& bench, const CampaignRun& run)
    {
        ASSERT_NE(requested, Clock::time_point()) << "no stop was asked for";
        EXPECT_LT(ended - requested, std::chrono::seconds(1));
        expect_switched_off_last(bench);
        EXPECT_EQ(saved_rows(run), 0u);
        EXPECT_EQ(graph_points(), 0);
        if (std::string(kind.name) == "CatalogueBusy") {
            // The start's write gave up at the request, before the other bench let go.
            EXPECT_THAT(run.log, Contains(testing::HasSubstr("database is locked")));
        }
        if (std::string(kind.name) == "Regulating") {
            // The reading under way when the request came may end; no other is asked for.
            const std::vector<std::string> lines = bench.sim.sequence();
            EXPECT_LE(std::count(lines.begin() + std::min(linesAtRequest, lines.size()), lines.end(),
                                 "PM :NUMERIC:NORMAL:VALUE?"),
                      1)
                << "the regulation went on after the request";
        }
        if (std::string(kind.name) == "LoadSettling") {
            EXPECT_LT(bench.sim.time_of("POWER", "OUTP 1"), 0) << "the supply went on after the stop";
        }
        EXPECT_THAT(run.log, testing::Not(Contains(testing::StartsWith("STOP ERROR READ PM"))));
        EXPECT_EQ(last_campaign_result(), 1);
        ASSERT_FALSE(run.dir.empty());
        EXPECT_EQ(messages_in(run.dir / "log.txt").back(), "STOP");
    }

    void ask(std::function<void()> request)
    {
        requested = Clock::now();
        request();
    }

    TempDir results;
    Clock::time_point requested{}, ended{};
    size_t linesAtRequest = 0;  // benchsim's transcript when the request was made
};

std::string signal_line(const SignalKind& signal) { return std::string("SIGNAL ") + signal.name; }

struct SignalInWait {
    WaitKind wait;
    SignalKind signal;
};

class SignalInWaitTest : public WaitStopTest, public testing::WithParamInterface<SignalInWait> {};

TEST_P(SignalInWaitTest, SwitchesTheBenchOffAtOnceThenQuits)
{
    const auto& [kind, signal] = GetParam();
    auto bench = bench_for(kind);
    const CampaignRun run = run_waiting(kind, *bench, [&] { ask([&] { send_signal(signal.number); }); });

    expect_stopped_at_once(kind, *bench, run);
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(count_of(run.log, signal_line(signal)), 1);
    EXPECT_EQ(count_of(run.log, "STOP"), 1);
    const std::vector<std::string> campaignLog = messages_in(run.dir / "log.txt");
    EXPECT_THAT(campaignLog, Contains(signal_line(signal)));
}

std::vector<SignalInWait> signals_in_waits()
{
    std::vector<SignalInWait> rows;
    for (const WaitKind& kind : wait_kinds())
        for (const SignalKind& signal : someSignals) rows.push_back({kind, signal});
    for (const SignalKind& signal : otherSignals) rows.push_back({wait_kinds()[1], signal});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, SignalInWaitTest, testing::ValuesIn(signals_in_waits()), [](const auto& info) {
    return std::string(info.param.wait.name) + "_" + info.param.signal.name;
});

struct DialogKind {
    const char* name;
    void (*open)();
};

void open_file_dialog()
{
    std::string path;
    FileSelectPopup(GetDir(), "*.xml", "*.xml", "Load consigne", VAL_LOAD_BUTTON, true, true, false, path);
}
void open_message_box() { MessagePopup("Error", "a message nobody has read yet"); }
void open_the_port_dialog() { open_port_dialog(POWER); }

const DialogKind dialogKinds[] = {
    {"FileDialog", open_file_dialog}, {"MessageBox", open_message_box}, {"PortDialog", open_the_port_dialog}};

bool dialog_open()
{
    return QApplication::activeModalWidget() != nullptr || PanelWidget(benchConfig.panels[PORT].handle)->isVisible();
}

struct SignalWithDialog {
    DialogKind dialog;
    SignalKind signal;
};

class SignalWithDialogTest : public WaitStopTest, public testing::WithParamInterface<SignalWithDialog> {
protected:
    void TearDown() override
    {
        HidePanel(benchConfig.panels[PORT].handle);
        WaitStopTest::TearDown();
    }
};

// The dialog opens among the events the campaign processes, as one from the
// menu would; the signal comes while the operator has not answered it.
TEST_P(SignalWithDialogTest, ClosesTheDialogAndSwitchesTheBenchOffAtOnce)
{
    const auto& [dialog, signal] = GetParam();
    const WaitKind kind = wait_kinds()[1];
    auto bench = bench_for(kind);
    bool openAtTheSignal = false;
    const CampaignRun run = run_waiting(kind, *bench, [&] {
        SetDialogResponder(nullptr);
        ShowDialogsOffscreen(true);
        QTimer::singleShot(100, [&] {
            openAtTheSignal = dialog_open();
            ask([&] { send_signal(signal.number); });
        });
        dialog.open();
    });

    EXPECT_TRUE(openAtTheSignal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    expect_stopped_at_once(kind, *bench, run);
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(count_of(run.log, signal_line(signal)), 1);
}

std::vector<SignalWithDialog> signals_with_dialogs()
{
    std::vector<SignalWithDialog> rows;
    for (const DialogKind& dialog : dialogKinds)
        for (const SignalKind& signal : someSignals) rows.push_back({dialog, signal});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, SignalWithDialogTest, testing::ValuesIn(signals_with_dialogs()),
                         [](const auto& info) {
                             return std::string(info.param.dialog.name) + "_" + info.param.signal.name;
                         });

// The operator's Stop, by its button or its key.
struct StopKind {
    const char* name;
    void (*press)();
};

void click_stop() { QTest::mouseClick(PanelControl(benchConfig.panels[MEASURE].handle, MEASURE_STOP), Qt::LeftButton); }
void press_escape() { QTest::keyClick(PanelWidget(benchConfig.panels[TOP].handle), Qt::Key_Escape); }

// The click as the window system delivers it: to the main window, at the
// button, once the operator has brought MEASURE in front of the graph.
void click_stop_on_the_window()
{
    DisplayPanel(benchConfig.panels[MEASURE].handle);
    QWidget* stop = PanelControl(benchConfig.panels[MEASURE].handle, MEASURE_STOP);
    QWidget* top = stop->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, stop->mapTo(top, stop->rect().center()));
}

const StopKind stopKinds[] = {
    {"StopButton", click_stop}, {"StopOnTheWindow", click_stop_on_the_window}, {"Escape", press_escape}};

struct StopInWait {
    WaitKind wait;
    StopKind stop;
};

class StopInWaitTest : public WaitStopTest, public testing::WithParamInterface<StopInWait> {};

// As a Stop at a loop head: two "STOP" lines (the command's, the campaign's
// end), one in log.txt, and the point in progress not saved.
TEST_P(StopInWaitTest, EndsTheWaitAsAStopAtALoopHeadDoes)
{
    const auto& [kind, stop] = GetParam();
    auto bench = bench_for(kind);
    const CampaignRun run = run_waiting(kind, *bench, [&] { ask(stop.press); });

    expect_stopped_at_once(kind, *bench, run);
    EXPECT_FALSE(QuitRequested());
    EXPECT_EQ(count_of(run.log, "STOP"), 2);
    EXPECT_EQ(count_of(messages_in(run.dir / "log.txt"), "STOP"), 1);
}

std::vector<StopInWait> stops_in_waits()
{
    std::vector<StopInWait> rows;
    for (const WaitKind& kind : wait_kinds())
        for (const StopKind& stop : stopKinds) rows.push_back({kind, stop});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, StopInWaitTest, testing::ValuesIn(stops_in_waits()), [](const auto& info) {
    return std::string(info.param.wait.name) + "_" + info.param.stop.name;
});

// Closing the main window is no input held back: its question is answered
// at once, and a yes ends the wait, the bench goes off, and the event loop is
// then asked to end.
TEST_F(WaitStopTest, QuitByClosingTheMainWindowEndsALongWait)
{
    const WaitKind kind = wait_kinds()[1];
    auto bench = bench_for(kind);
    const int top = benchConfig.panels[TOP].handle;
    const CampaignRun run = run_waiting(kind, *bench, [&] {
        ask([top] {
            PanelWidget(top)->close();
            if (QMessageBox* question = open_question()) question->button(QMessageBox::Yes)->click();
        });
    });
    DisplayPanel(top);

    expect_stopped_at_once(kind, *bench, run);
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(count_of(run.log, "STOP"), 1);
}

// A click elsewhere during the wait is held back and handled at the
// campaign's next check, after the point: the wait does not run it.
int pointsAtTheClick = -1;
int spy_button(int panel, Ctrl control, int event, void* data, int eventData1, int eventData2)
{
    if (control == GRAPH_RESET_ZOOM && event == EVENT_COMMIT) pointsAtTheClick = graph_points();
    return CVI_button(panel, control, event, data, eventData1, eventData2);
}

TEST_F(WaitStopTest, OtherInputDuringAWaitWaitsForTheNextCheck)
{
    WaitKind kind = wait_kinds()[2];
    // Unregulated: nothing processes the operator's events between the wait and the next point.
    kind.setpoints = [](Consigne& c) {
        c.PHASE = 0;
        c.DELAY = 300;  // 0.3 s of real time
    };
    auto bench = bench_for(kind);
    RegisterControlCallback("CVI_button", spy_button);
    pointsAtTheClick = -1;
    // Clicked as the window system delivers it, to the main window at the button.
    const CampaignRun run = run_waiting(kind, *bench, [] {
        QWidget* button = PanelControl(benchConfig.panels[GRAPH].handle, GRAPH_RESET_ZOOM);
        QWidget* top = button->window();
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, button->mapTo(top, button->rect().center()));
    });
    RegisterControlCallback("CVI_button", CVI_button);

    EXPECT_EQ(saved_rows(run), 4u);
    EXPECT_GE(pointsAtTheClick, 1) << "the click ran inside the wait of the first point";
}

// A reconnect of a supply whose profile pauses after its reset, as a slow
// instrument needs: Stop, its key or a signal during that pause ends it at
// once, the steps after it are not run and the bench is off.
constexpr const char* PAUSE_LINE = "supply settling after its reset";
constexpr const char* AFTER_PAUSE_LINE = "supply ready";

struct RequestKind {
    const char* name;
    void (*ask)();
};
const RequestKind requestsInAPause[] = {
    {"StopButton", click_stop}, {"Escape", press_escape}, {"SIGTERM", [] { send_signal(SIGTERM); }}};

class StopInProfilePauseTest : public WaitStopTest, public testing::WithParamInterface<RequestKind> {
protected:
    void TearDown() override
    {
        copy_text(benchConfig.racine, racineBefore.c_str());
        WaitStopTest::TearDown();
    }

    // benchsim plays the supply from the shipped profile with the pause
    // added, and the bench's root directory, where the program looks for
    // profiles, holds that copy.
    std::vector<std::string> paused_supply_options()
    {
        const std::string example = std::string(std::getenv("TV_SOURCE_DIR")) + "/share/profiles/dc-supply-e364x.profile";
        const std::filesystem::path profile = root.path() / "paused-supply.profile", bench = root.path() / "bench.ini";
        std::ofstream(profile) << std::ifstream(example).rdbuf() << "startup log " << PAUSE_LINE << "\nstartup pause 30\n"
                               << "startup log " << AFTER_PAUSE_LINE << "\n";
        std::ofstream(bench) << "[POWER]\nprofile = " << profile.string() << "\n";
        return {"--noise", "0", "--bench", bench.string()};
    }

    TempDir root;
    std::string racineBefore = benchConfig.racine;
};

TEST_P(StopInProfilePauseTest, EndsThePauseAndItsLaterSteps)
{
    CampaignBench bench(one_step_campaign(4), paused_supply_options());
    copy_text(benchConfig.racine, root.path().c_str());
    SetClockSpeed(1);  // the pause at its own length
    OnceWhen once([] { return log_text().contains(PAUSE_LINE); }, [this] { ask(GetParam().ask); });
    reconnect_slot(POWER);
    const auto ended = Clock::now();

    ASSERT_TRUE(once.done()) << "the supply's pause never began";
    EXPECT_LT(ended - requested, std::chrono::milliseconds(100));
    EXPECT_TRUE(bench.outputs_off());
    EXPECT_FALSE(log_text().contains(AFTER_PAUSE_LINE));
    EXPECT_TRUE(log_text().contains("   STOP POWER start-up: the steps after this one not run"));
    EXPECT_EQ(QuitRequested(), std::string(GetParam().name) == "SIGTERM");
    EXPECT_FALSE(StopRequestPending() && !QuitRequested()) << "the Stop outlived the reconnect";
}

INSTANTIATE_TEST_SUITE_P(Rows, StopInProfilePauseTest, testing::ValuesIn(requestsInAPause),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
