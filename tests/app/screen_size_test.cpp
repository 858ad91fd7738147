// The main window on the screen it is run on (the test program runs once per
// screen size, offscreen with that screen): the window fits it, the status
// strip's texts are whole or whole in their tooltips whatever the bench's
// state, the window does not widen by itself at a campaign's end, and,
// maximised, the efficiency plot takes the width that is free.
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "tests/app/app_fixture.h"
#include "tests/app/operator_steps.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit_qt.h"

namespace {

class ScreenSize : public BenchAppTest {
protected:
    void SetUp() override
    {
        BenchAppTest::SetUp();
        start();
        ASSERT_TRUE(apply_campaign_setpoints());
        QCoreApplication::processEvents();
    }
    QWidget* window() const { return PanelWidget(panel(TOP)); }
    std::string screen_size() const
    {
        const QSize size = window()->screen()->size();
        return std::to_string(size.width()) + "x" + std::to_string(size.height());
    }
    void expect_window_on_screen(const std::string& when)
    {
        const QRect screen = window()->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(window()->frameGeometry()))
            << screen_size() << " " << when << ": window " << window()->frameGeometry().width() << "x"
            << window()->frameGeometry().height();
    }
};

// A label shows all its text: on one line as wide as its room, or wrapped within its height.
bool shows_whole(const QLabel* label)
{
    if (label->wordWrap()) return label->heightForWidth(label->width()) <= label->height();
    return label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
}

// The strip's texts cut short with no tooltip holding them whole, and
// those that may never be cut (the state, the count) cut at all.
std::vector<std::string> cut_texts(QWidget* window, const char* when)
{
    std::vector<std::string> cut;
    QWidget* strip = window->findChild<QWidget*>("statusStrip");
    for (QLabel* label : strip->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || shows_whole(label)) continue;
        const std::string what = std::string(when) + " " + label->objectName().toStdString() + " \"" +
                                 label->text().toStdString() + "\" in " + std::to_string(label->width()) + " px";
        const bool neverCut = label->objectName() == "TOP_STATE" || label->objectName() == "TOP_POINT";
        if (neverCut || label->toolTip() != label->text()) cut.push_back(what);
    }
    return cut;
}

TEST_F(ScreenSize, EveryStripTextIsWholeOrWholeInItsTooltip)
{
    expect_window_on_screen("at start-up");
    const int widthAtRest = window()->width();
    std::vector<std::string> cut = cut_texts(window(), "idle");
    bool looked = false;
    run_campaign(work_file("data"), stop_when_plotted(3, [&] {
        looked = true;
        for (const std::string& text : cut_texts(window(), "running")) cut.push_back(text);
    }));
    QCoreApplication::processEvents();
    for (const std::string& text : cut_texts(window(), "stopped")) cut.push_back(text);
    EXPECT_TRUE(looked);
    EXPECT_THAT(cut, testing::IsEmpty()) << screen_size();
    EXPECT_EQ(window()->width(), widthAtRest) << screen_size() << ": the window widened by itself";
    expect_window_on_screen("after the campaign");
}

TEST_F(ScreenSize, MaximisedThePlotTakesAtLeastHalfTheWindowsWidth)
{
    DisplayPanel(panel(GRAPH));  // as the program shows it before its event loop starts
    window()->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window()->isMaximized(); }));
    QTest::qWait(50);
    QWidget* plot = PanelControl(panel(GRAPH), GRAPH_PLOT);
    ASSERT_NE(plot, nullptr);
    EXPECT_GE(plot->width() * 2, window()->width()) << screen_size() << ": plot " << plot->width() << " px";
    // Its placement stays the stored one: the plot is given the room, not placed anew.
    int width = 0;
    GetPanelAttribute(panel(GRAPH), ATTR_WIDTH, width);
    EXPECT_EQ(width, 311);
}

}  // namespace
