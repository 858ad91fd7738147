// Whatever placement the bench file stores, the panels start where the
// operator sees them: Start and Stop in the shown part of the work area and
// uncovered, the main window on its screen; and a scroll of the work area is
// not saved as a move of the panels.
#include <QFile>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <initializer_list>
#include <regex>
#include <utility>

#include "tests/app/app_fixture.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit_qt.h"

namespace {

struct Placement {
    int top, left, height, width;
};

class PlacementTest : public AppTest {
protected:
    std::string config() const { return work_file("config_Korvex.xml"); }

    // The bench file a first run saved, with the placements given replaced.
    void store(std::initializer_list<std::pair<PanelKey, Placement>> placements)
    {
        start();
        shut_down();
        DiscardPanels();
        std::string text = read_text(config());
        for (const auto& [key, placement] : placements) {
            const std::string name = panelKeyNames[key];
            const std::string element = "<" + name + " top=\"" + std::to_string(placement.top) + "\" left=\"" +
                                        std::to_string(placement.left) + "\" height=\"" +
                                        std::to_string(placement.height) + "\" width=\"" +
                                        std::to_string(placement.width) + "\"/>";
            text = std::regex_replace(text, std::regex("<" + name + " [^>]*/>"), element);
            ASSERT_NE(text.find(element), std::string::npos) << "no " << name << " element in the bench file";
        }
        QFile file(QString::fromStdString(config()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(text));
    }

    QMdiArea* work_area() const { return PanelWidget(panel(TOP))->findChild<QMdiArea*>(); }

    // Seen: inside the shown part of the work area, with no other panel over it.
    void expect_seen(Ctrl control, const std::string& context)
    {
        QWidget* button = PanelControl(panel(MEASURE), control);
        ASSERT_NE(button, nullptr) << control;
        QWidget* viewport = work_area()->viewport();
        const QRect inViewport(button->mapTo(viewport, QPoint(0, 0)), button->size());
        EXPECT_TRUE(viewport->rect().contains(inViewport))
            << context << ": " << control << " at " << inViewport.x() << "," << inViewport.y() << " "
            << inViewport.width() << "x" << inViewport.height() << " outside the shown " << viewport->width() << "x"
            << viewport->height();
        // Start is hidden while an instrument is missing: its place on the panel must still be uncovered.
        QWidget* atCentre = viewport->childAt(inViewport.center());
        QWidget* measure = PanelWidget(panel(MEASURE));
        EXPECT_TRUE(atCentre == measure || measure->isAncestorOf(atCentre))
            << context << ": " << control << " covered by " << (atCentre ? atCentre->objectName().toStdString() : "nothing");
    }

    void expect_window_on_screen(const std::string& context)
    {
        QWidget* window = PanelWidget(panel(TOP));
        const QRect screen = window->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(window->frameGeometry()))
            << context << ": window " << window->frameGeometry().width() << "x" << window->frameGeometry().height()
            << " at " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " on a screen of "
            << screen.width() << "x" << screen.height();
    }
};

struct StoredCase {
    const char* name;
    PanelKey key;
    Placement placement;
};

// The factory placements are MEASURE {325, 3, 402, 930} and CONTROL {46, 3, 253, 611}.
const StoredCase storedCases[] = {
    {"measure_above_the_area", MEASURE, {-105, 3, 402, 930}},
    {"measure_far_below", MEASURE, {5000, 3, 402, 930}},
    {"measure_at_the_bottom", MEASURE, {700, 3, 402, 930}},
    {"measure_far_right", MEASURE, {325, 5000, 402, 930}},
    {"measure_far_left_and_huge", MEASURE, {-5000, -5000, 5000, 5000}},
    {"setpoints_above_the_area", CONTROL, {-105, 3, 253, 611}},
    {"setpoints_far_below", CONTROL, {5000, 5000, 253, 611}},
};

TEST_F(PlacementTest, AStoredPlacementOffTheWorkAreaKeepsStartAndStopInSight)
{
    for (const StoredCase& stored : storedCases) {
        SCOPED_TRACE(stored.name);
        // The main window stored taller and wider than the screen, as a larger screen left it.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        store({{TOP, {30, 15, screen.height() + 400, screen.width() + 400}}, {stored.key, stored.placement}});
        start();
        ASSERT_TRUE(visible(MEASURE));
        DisplayPanel(panel(MEASURE));  // raised above the panels shown before it, as start-up leaves it
        QCoreApplication::processEvents();
        for (Ctrl control : {MEASURE_START, MEASURE_STOP}) expect_seen(control, stored.name);
        expect_window_on_screen(stored.name);
        shut_down();
        DiscardPanels();
    }
}

TEST_F(PlacementTest, AMainWindowStoredLargerThanTheScreenFitsIt)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (Placement top : {Placement{30, 15, screen.height() + 300, screen.width() + 300},
                          Placement{-105, -400, 858, 936}, Placement{5000, 5000, 5000, 5000}}) {
        const std::string context = std::to_string(top.width) + "x" + std::to_string(top.height) + " at " +
                                    std::to_string(top.left) + "," + std::to_string(top.top);
        store({{TOP, top}});
        start();
        QCoreApplication::processEvents();
        expect_window_on_screen(context);
        for (Ctrl control : {MEASURE_START, MEASURE_STOP}) expect_seen(control, context);
        shut_down();
        DiscardPanels();
    }
}

TEST_F(PlacementTest, AScrollBeforeQuittingSavesThePanelsWhereTheyAreInTheWorkArea)
{
    start();
    QCoreApplication::processEvents();
    int controlTop = 0, controlLeft = 0;
    GetPanelAttribute(panel(CONTROL), ATTR_TOP, controlTop);
    GetPanelAttribute(panel(CONTROL), ATTR_LEFT, controlLeft);
    // The operator drags the log past the bottom right corner, and scrolls there.
    DisplayPanel(panel(LOG));
    QMdiSubWindow* log = PanelFrame(panel(LOG));
    QWidget* viewport = work_area()->viewport();
    log->move(viewport->width() - 40, viewport->height() - 20);
    QCoreApplication::processEvents();
    QScrollBar* vertical = work_area()->verticalScrollBar();
    QScrollBar* horizontal = work_area()->horizontalScrollBar();
    ASSERT_GT(vertical->maximum(), 0) << "the work area does not scroll";
    vertical->setValue(vertical->maximum());
    horizontal->setValue(horizontal->maximum());
    QCoreApplication::processEvents();
    ASSERT_LT(PanelFrame(panel(CONTROL))->y(), 0) << "the scroll did not move the panels in the viewport";
    shut_down();

    const std::string saved = read_text(config());
    static const std::regex placement(R"re(<(\w+) top="(-?\d+)" left="(-?\d+)")re");
    int placed = 0;
    for (auto match = std::sregex_iterator(saved.begin(), saved.end(), placement); match != std::sregex_iterator();
         ++match, ++placed) {
        EXPECT_GE(std::stoi((*match)[2]), 0) << (*match)[0];
        EXPECT_GE(std::stoi((*match)[3]), 0) << (*match)[0];
    }
    EXPECT_EQ(placed, PANEL_COUNT) << saved;
    const std::string control = "<CONTROL top=\"" + std::to_string(controlTop) + "\" left=\"" +
                                std::to_string(controlLeft) + "\"";
    EXPECT_NE(saved.find(control), std::string::npos) << "the set-points panel moved with the scroll:\n" << saved;
}

}  // namespace
