// While a silent power meter keeps the user-interface thread waiting, the
// window is still painted and timers still fire, and the read still gives up
// within its time-outs.
#include <gtest/gtest.h>

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>

#include "instruments/pm.h"
#include "instruments/port.h"
#include "tests/instruments/fixture.h"
#include "toolkit/toolkit_qt.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST(InstrumentWait, ASilentMeterLeavesTheWindowPaintedAndTimersFiring)
{
    start_panels();
    SimBench bench({"--slots", "PM"});
    configure_slot(PM, bench.resource("PM"));
    ASSERT_EQ(connect_slot(PM, "PM"), 0);
    ASSERT_EQ(bench.control("SILENT PM 1"), "OK");

    QWidget* window = PanelWidget(benchConfig.panels[TOP].handle);
    ASSERT_NE(window, nullptr);
    DisplayPanel(benchConfig.panels[TOP].handle);
    PaintCounter counter;
    window->installEventFilter(&counter);
    std::vector<Clock::time_point> ticks;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ticks.push_back(Clock::now());
        window->update();
    });
    timer.start(20);

    const auto start = Clock::now();
    double volt = 0.0;
    read_PM_volt(volt);
    const auto end = Clock::now();
    timer.stop();
    window->removeEventFilter(&counter);
    disconnect_all();

    // Three tries of 500 ms each, and some room for a busy machine.
    EXPECT_LT(end - start, 2500ms);
    ASSERT_GE(ticks.size(), 5u);
    EXPECT_GE(counter.paints, 3);
    // Never a pause near a whole time-out between two ticks, nor before the first.
    ticks.insert(ticks.begin(), start);
    ticks.push_back(end);
    Clock::duration longest{};
    for (size_t i = 1; i < ticks.size(); ++i) longest = std::max(longest, ticks[i] - ticks[i - 1]);
    EXPECT_LT(longest, 250ms);
}

}  // namespace
