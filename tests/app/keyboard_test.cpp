// The keyboard on the real forms with benchsim's bench: Tab and Shift+Tab go
// round every control of every panel shown, panel after panel; Enter in a
// set-point field applies it as Apply does and starts nothing, and is held
// back, like any key, while the program waits.
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QTimer>
#include <gmock/gmock.h>

#include <algorithm>
#include <set>
#include <vector>

#include "campaign/campaign_run.h"
#include "tests/app/app_fixture.h"
#include "tests/app/operator_steps.h"
#include "tests/instruments/fixture.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit_qt.h"

using testing::Contains;
using testing::Not;

namespace {

class KeyboardTest : public BenchAppTest {
protected:
    void SetUp() override
    {
        BenchAppTest::SetUp();
        start();
        window()->activateWindow();
        QApplication::setActiveWindow(window());
    }
    QWidget* window() { return PanelWidget(panel(TOP)); }
    QLineEdit* field(Ctrl control) { return qobject_cast<QLineEdit*>(PanelControl(panel(CONTROL), control)); }
    // The panel a widget lies in; null for the main window's own controls.
    QMdiSubWindow* frame_of(const QWidget* widget)
    {
        for (; widget; widget = widget->parentWidget())
            if (auto* frame = qobject_cast<const QMdiSubWindow*>(widget)) return const_cast<QMdiSubWindow*>(frame);
        return nullptr;
    }
    // The widgets the focus visits, one key at a time, until it is back where it began.
    std::vector<QWidget*> round(Qt::Key key)
    {
        QWidget* first = QApplication::focusWidget();
        std::vector<QWidget*> visited{first};
        for (int press = 0; press < 500; ++press) {
            QTest::keyClick(QApplication::focusWidget(), key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            if (QApplication::focusWidget() == first) return visited;
            visited.push_back(QApplication::focusWidget());
        }
        return {};
    }
};

TEST_F(KeyboardTest, TabGoesRoundEveryControlOfEveryPanelShownAndShiftTabBack)
{
    field(CONTROL_VIN_START)->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), field(CONTROL_VIN_START));
    const std::vector<QWidget*> forward = round(Qt::Key_Tab);
    ASSERT_FALSE(forward.empty()) << "Tab never came back to where it began";

    // Each panel shown is one run of the round, in reading order, and the
    // main window's Quit button is in it too.
    std::vector<QMdiSubWindow*> runs;
    for (QWidget* widget : forward)
        if (runs.empty() || runs.back() != frame_of(widget)) runs.push_back(frame_of(widget));
    if (runs.size() > 1 && runs.front() == runs.back()) runs.pop_back();  // the round began inside a panel
    std::vector<QMdiSubWindow*> shown;
    auto* area = window()->findChild<QMdiArea*>();
    for (QMdiSubWindow* frame : area->subWindowList())
        if (frame->isVisible()) shown.push_back(frame);
    EXPECT_EQ(std::set<QMdiSubWindow*>(runs.begin(), runs.end()).size(), runs.size()) << "a panel was left and come back to";
    for (QMdiSubWindow* frame : shown) EXPECT_THAT(runs, Contains(frame)) << frame->windowTitle().toStdString();
    EXPECT_THAT(forward, Contains(PanelControl(panel(TOP), TOP_QUIT)));
    // Every control an operator works in reaches the focus.
    for (Ctrl control : {CONTROL_MODE, CONTROL_PHASE, CONTROL_VIN_START, CONTROL_NB_CYCLE, CONTROL_APPLY})
        EXPECT_THAT(forward, Contains(PanelControl(panel(CONTROL), control))) << control;
    EXPECT_THAT(forward, Contains(PanelControl(panel(MEASURE), MEASURE_STOP)));

    std::vector<QWidget*> backward = round(Qt::Key_Backtab);
    ASSERT_EQ(backward.size(), forward.size());
    std::reverse(backward.begin() + 1, backward.end());
    EXPECT_EQ(backward, forward) << "Shift+Tab is Tab's way back";
}

TEST_F(KeyboardTest, EnterInASetPointFieldAppliesItAndStartsNothing)
{
    ASSERT_TRUE(enter_campaign_setpoints());
    ASSERT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 1);
    bool started = false;
    const int observer = observe_campaign([&](const CampaignEvent&) { started = true; });
    QLineEdit* frequency = field(CONTROL_FREQ);
    frequency->setFocus(Qt::OtherFocusReason);
    frequency->selectAll();
    QTest::keyClicks(frequency, "125");
    QTest::keyClick(frequency, Qt::Key_Return);
    QTest::keyClick(frequency, Qt::Key_Enter);  // the keypad's Enter too
    forget_campaign_observer(observer);
    EXPECT_EQ(consigne.FREQ, 125000);
    EXPECT_EQ(attribute(MEASURE, MEASURE_START, ATTR_DIMMED), 0) << "applied as Apply does";
    EXPECT_FALSE(started);
    EXPECT_THAT(panel_log(), Not(Contains("START")));
}

TEST_F(KeyboardTest, EnterIsHeldWhileTheProgramWaitsAndAppliedAfter)
{
    ASSERT_TRUE(enter_campaign_setpoints());
    press(CONTROL, CONTROL_APPLY);
    QLineEdit* frequency = field(CONTROL_FREQ);
    frequency->selectAll();
    QTest::keyClicks(frequency, "150");
    double duringWait = -1;
    QTimer::singleShot(10, [&] {
        QTest::keyClick(frequency, Qt::Key_Return);
        duringWait = consigne.FREQ;
    });
    Delay(200 * FAST_CLOCK / 1000);  // a wait of 0.2 s
    EXPECT_EQ(duringWait, 125000) << "Enter went through the wait";
    QApplication::processEvents();
    EXPECT_EQ(consigne.FREQ, 150000) << "Enter was lost";
}

}  // namespace
