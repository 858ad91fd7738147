// The event loop, nested event processing, waiting for a commit, waits and
// the clock speed, and the dialogs.
#include <QElapsedTimer>
#include <QTimer>
#include <QPushButton>
#include <thread>

#include "tests/toolkit/fixture.h"

namespace {

class EventLoopTest : public ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        load_top();
        kinds = load_child("KINDS");
        DisplayPanel(kinds);
    }
    // An operator click that arrives once the event loop runs.
    void click_later(Ctrl control)
    {
        auto* button = qobject_cast<QAbstractButton*>(PanelControl(kinds, control));
        QTimer::singleShot(0, button, [button] { button->click(); });
    }
    int kinds = 0;
};

TEST_F(EventLoopTest, RunUserInterfaceEndsWhenACallbackQuits)
{
    onDispatch = [](const Dispatched& entry) {
        if (entry.role == "TOP_QUIT") QuitUserInterface(3);
    };
    auto* quit = qobject_cast<QPushButton*>(PanelControl(top, "TOP_QUIT"));
    QTimer::singleShot(0, quit, [quit] { quit->click(); });
    EXPECT_EQ(RunUserInterface(), 3);

    QuitUserInterface(0);  // a quit asked before the loop runs ends it at once
    EXPECT_EQ(RunUserInterface(), 0);
}

// A long callback that processes events lets the operator's other commands
// run inside it, as Stop does during a sweep.
TEST_F(EventLoopTest, CallbacksRunInsideACallbackThatProcessesEvents)
{
    bool stopRequested = false;
    int turns = 0;
    onDispatch = [&](const Dispatched& entry) {
        if (entry.role == "KINDS_SWITCH") stopRequested = true;
        if (entry.role != "KINDS_BUTTON") return;
        click_later("KINDS_SWITCH");
        while (!stopRequested && ++turns < 100000) ProcessSystemEvents();
        QuitUserInterface(0);
    };
    click_later("KINDS_BUTTON");
    RunUserInterface();
    EXPECT_TRUE(stopRequested);
    ASSERT_EQ(actions().size(), 2u);
    EXPECT_EQ(actions()[1].role, "KINDS_SWITCH");
}

TEST_F(EventLoopTest, GetUserEventReturnsTheNextCommitAfterItsCallback)
{
    click_later("KINDS_SWITCH");
    int panel = 0;
    std::string control;
    ASSERT_EQ(GetUserEvent(1, panel, control), EVENT_COMMIT);
    EXPECT_EQ(panel, kinds);
    EXPECT_EQ(control, "KINDS_SWITCH");
    ASSERT_EQ(actions().size(), 1u) << "the commit's callback ran as well";

    MenuItemAction(menuBar, "MENU_VERBOSE_LOG")->trigger();  // nothing is pending now
    EXPECT_EQ(GetUserEvent(0, panel, control), EVENT_NONE);
    QTimer::singleShot(0, [this] { MenuItemAction(menuBar, "MENU_VERBOSE_LOG")->trigger(); });
    ASSERT_EQ(GetUserEvent(1, panel, control), EVENT_COMMIT);
    EXPECT_EQ(panel, menuBar);
    EXPECT_EQ(control, "MENU_VERBOSE_LOG");
}

TEST_F(EventLoopTest, QuittingEndsAWaitForACommit)
{
    QTimer::singleShot(0, [] { QuitUserInterface(0); });
    int panel = 0;
    std::string control;
    EXPECT_EQ(GetUserEvent(1, panel, control), EVENT_NONE);
    EXPECT_EQ(RunUserInterface(), 0);  // takes the quit
}

TEST_F(EventLoopTest, DelayRunsAtTheClockSpeedAndKeepsTimersRunning)
{
    SetClockSpeed(50);
    bool timerRan = false;
    QTimer::singleShot(1, [&] { timerRan = true; });
    QElapsedTimer elapsed;
    elapsed.start();
    Delay(2.0);  // 40 ms of real time
    EXPECT_GE(elapsed.elapsed(), 39);
    EXPECT_LT(elapsed.elapsed(), 1500);
    EXPECT_TRUE(timerRan);

    // Off the user-interface thread a wait sleeps, at the clock speed as well.
    qint64 workerWait = -1;
    std::thread worker([&workerWait] {
        QElapsedTimer slept;
        slept.start();
        Delay(1.0);  // 20 ms of real time
        workerWait = slept.elapsed();
        ProcessSystemEvents();  // harmless off the user-interface thread
    });
    worker.join();
    EXPECT_GE(workerWait, 19);
    EXPECT_LT(workerWait, 500);
}

std::string answer_path(const char* title, const std::string&)
{
    return std::string(title) == "Load consigne" ? FIXTURE_BUNDLE : "/nonexistent/new.xml";
}

std::string answer_nothing(const char*, const std::string&) { return {}; }

TEST_F(EventLoopTest, DialogsAreAnsweredByTheResponder)
{
    std::string path;
    MessagePopup("Error", "bad UIR");  // offscreen: nothing waits for an operator
    EXPECT_EQ(FileSelectPopup("/tmp", "*.xml", "*.xml", "Load consigne", VAL_LOAD_BUTTON, true, false, false, path),
              0);

    SetDialogResponder(answer_path);
    EXPECT_EQ(FileSelectPopup("/tmp", "*.xml", "*.xml", "Load consigne", VAL_LOAD_BUTTON, true, false, false, path),
              1);
    EXPECT_EQ(path, FIXTURE_BUNDLE);
    EXPECT_EQ(FileSelectPopup("/tmp", "*.xml", "*.xml", "Save consigne", VAL_SAVE_BUTTON, true, false, true, path),
              2);
    EXPECT_EQ(DirSelectPopup("/tmp", "Result directory", true, true, path), 1);
    SetDialogResponder(answer_nothing);
    EXPECT_EQ(DirSelectPopup("/tmp", "Result directory", true, true, path), 0);
}

}  // namespace
