// The watchdog's silence on the window: a watchdog stopped (SIGSTOP) is an
// alarm on the status strip and a log line, Start is refused while it does not
// answer, and its answer again is logged. The test program lives beside
// tarvolen-watchdog, where the program looks for it.
#include <gmock/gmock.h>
#include <signal.h>

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "app/watchdog.h"
#include "driver/watchdog_link.h"
#include "tests/app/app_fixture.h"
#include "tests/app/operator_steps.h"
#include "toolkit/controls.h"

using namespace std::chrono_literals;
using testing::Contains;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

class WatchdogAlarm : public BenchAppTest {
protected:
    void SetUp() override
    {
        BenchAppTest::SetUp();
        start();
        ASSERT_TRUE(apply_campaign_setpoints());
        start_watchdog();
        watchdog = watchdog_pid();
        ASSERT_GT(watchdog, 0) << testing::PrintToString(file_log());
    }
    void TearDown() override
    {
        if (watchdog > 0) kill(watchdog, SIGCONT);
        stop_watchdog();
        BenchAppTest::TearDown();
    }

    // Processes the program's events until the condition holds, or the time has passed.
    bool events_until(const std::function<bool()>& condition, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    bool logged(const std::string& line) const
    {
        const std::vector<std::string> lines = file_log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string alarm_text() const
    {
        std::string text;
        GetCtrlVal(panel(TOP), TOP_ALARM, text);
        return text;
    }

    pid_t watchdog = -1;
};

TEST_F(WatchdogAlarm, AStoppedWatchdogIsAnAlarmAndStartIsRefusedUntilItAnswers)
{
    ASSERT_TRUE(events_until([] { return watchdog_unanswered_ms() == 0; }, 5s)) << "the watchdog never answered";
    EXPECT_EQ(attribute(TOP, TOP_ALARM, ATTR_CTRL_VISIBLE), 0);

    kill(watchdog, SIGSTOP);
    ASSERT_TRUE(events_until([&] { return attribute(TOP, TOP_ALARM, ATTR_CTRL_VISIBLE) == 1; }, 8s));
    EXPECT_THAT(alarm_text(), testing::AllOf(StartsWith("ALARM "), HasSubstr("watchdog silent")));
    EXPECT_THAT(file_log(), Contains(StartsWith("WATCHDOG SILENT: no answer for ")));

    bench.commands("LOAD");
    press(MEASURE, MEASURE_START);
    EXPECT_TRUE(logged("   ERROR Start refused: the watchdog does not answer (TARVOLEN_WATCHDOG=off runs without one)"));
    EXPECT_FALSE(logged("START"));
    EXPECT_THAT(bench.commands("LOAD"), testing::Not(Contains("INP 1"))) << "the refused Start switched the load on";

    kill(watchdog, SIGCONT);
    EXPECT_TRUE(events_until([&] { return logged("WATCHDOG ANSWERS"); }, 3s));
    std::string why;
    EXPECT_TRUE(watchdog_lets_start(1000, why)) << why;
}

}  // namespace
