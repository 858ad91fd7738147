// The asynchronous timer: ticks on its own thread only while enabled, at the
// clock speed, and may update displays from there.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>

#include "tests/toolkit/fixture.h"

namespace {

// Shared between the test and the timer thread: ticks and onGuiThread are atomic because the
// callback writes them off the user-interface thread while the test reads them.
struct TickLog {
    std::atomic<int> ticks{0};
    std::atomic<bool> onGuiThread{false};
    int panel = 0;  // set before the timer is enabled
};

// Only EVENT_TIMER_TICK counts. With a panel, tick n shows "n s" and the number n, and adds one
// "+" to the box, so after n ticks the box holds n pluses.
int count_tick(int, int, int event, void* data, int, int)
{
    auto* log = static_cast<TickLog*>(data);
    if (event != EVENT_TIMER_TICK) return 0;
    if (OnGuiThread()) log->onGuiThread = true;
    const int tick = ++log->ticks;
    if (log->panel) {
        char text[32];
        std::snprintf(text, sizeof text, "%d s", tick);
        SetCtrlVal(log->panel, "KINDS_DISPLAY", text);
        SetCtrlVal(log->panel, "KINDS_NUMBER", double(tick));
        SetCtrlVal(log->panel, "KINDS_BOX", "+");
        ProcessSystemEvents();
    }
    return 0;
}

// Processes events until the condition holds or a generous limit passes.
template <typename Condition>
bool wait_until(Condition condition)
{
    QElapsedTimer waited;
    waited.start();
    // Gives the event loop up to 5 ms a turn, so that updates queued from the timer thread run;
    // after 5000 ms it stops and returns whatever the condition gives then.
    while (!condition() && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return condition();
}

using TimerTest = ToolkitTest;

TEST_F(TimerTest, TicksOnlyWhileEnabled)
{
    // At speed 100 a 1.0 s interval is 10 ms of real time, and Delay(5.0) is 50 ms, five intervals
    // in which no tick may come.
    SetClockSpeed(100);  // 10 ms ticks
    TickLog log;
    // Count -1 and enabled 0: the timer runs without end but starts disabled; a positive handle
    // means it was created.
    const int timer = NewAsyncTimer(1.0, -1, 0, count_tick, &log);
    ASSERT_GT(timer, 0);
    int enabled = -1;
    GetAsyncTimerAttribute(timer, ASYNC_ATTR_ENABLED, enabled);
    EXPECT_EQ(enabled, 0);
    Delay(5.0);
    EXPECT_EQ(log.ticks, 0) << "created disabled";

    SetAsyncTimerAttribute(timer, ASYNC_ATTR_ENABLED, 1);
    EXPECT_TRUE(wait_until([&] { return log.ticks >= 3; }));
    SetAsyncTimerAttribute(timer, ASYNC_ATTR_ENABLED, 0);
    GetAsyncTimerAttribute(timer, ASYNC_ATTR_ENABLED, enabled);
    EXPECT_EQ(enabled, 0);
    // 10 ms of real time; log.ticks is read after it, and the next 50 ms must add none.
    Delay(1.0);  // a tick under way when disabled may still land
    const int stopped = log.ticks;
    Delay(5.0);
    EXPECT_EQ(log.ticks, stopped);
    EXPECT_FALSE(log.onGuiThread);

    // timer + 100 and 0 name no timer, so both calls return a negative code.
    EXPECT_LT(SetAsyncTimerAttribute(timer + 100, ASYNC_ATTR_ENABLED, 1), 0);
    EXPECT_LT(GetAsyncTimerAttribute(0, ASYNC_ATTR_ENABLED, enabled), 0);
}

TEST_F(TimerTest, ACountedTimerStopsAfterItsTicks)
{
    SetClockSpeed(200);
    TickLog log;
    // Count 3 and enabled 1: the timer starts at once and turns itself off after three ticks,
    // which wait_until sees as ASYNC_ATTR_ENABLED reading 0.
    const int timer = NewAsyncTimer(1.0, 3, 1, count_tick, &log);
    EXPECT_TRUE(wait_until([&] {
        int enabled = 1;
        GetAsyncTimerAttribute(timer, ASYNC_ATTR_ENABLED, enabled);
        return enabled == 0;
    }));
    EXPECT_EQ(log.ticks, 3);
}

// The campaign clock updates the elapsed and remaining displays from the timer thread.
TEST_F(TimerTest, TicksUpdateDisplaysFromTheTimerThread)
{
    load_top();
    const int kinds = load_child("KINDS");
    DisplayPanel(kinds);
    SetClockSpeed(200);
    TickLog log;
    log.panel = kinds;
    const int timer = NewAsyncTimer(1.0, -1, 0, count_tick, &log);
    SetAsyncTimerAttribute(timer, ASYNC_ATTR_ENABLED, 1);
    // 20 ticks at speed 200 take 100 ms of real time; after disabling, Delay and processEvents let
    // the last queued updates reach the controls before they are read.
    ASSERT_TRUE(wait_until([&] { return log.ticks >= 20; }));
    SetAsyncTimerAttribute(timer, ASYNC_ATTR_ENABLED, 0);
    Delay(2.0);
    QCoreApplication::processEvents();

    const int ticks = log.ticks;
    std::string text;
    GetCtrlVal(kinds, "KINDS_DISPLAY", text);
    EXPECT_EQ(text, std::to_string(ticks) + " s") << "the last tick's text is shown";
    double number = 0;
    GetCtrlVal(kinds, "KINDS_NUMBER", number);
    EXPECT_EQ(number, ticks);
    GetCtrlVal(kinds, "KINDS_BOX", text);
    EXPECT_EQ(text, std::string(size_t(ticks), '+')) << "every update arrives, in order";
    // Values set by the program never commit, so none of the updates adds an action to dispatched.
    EXPECT_TRUE(actions().empty()) << "updates from the timer never commit";
}

}  // namespace
