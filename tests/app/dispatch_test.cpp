// The operator's commands that are routed today, driven through the real
// forms as an operator would: menu items, close and quit controls, the LOG
// panel's resizing and a set-point edit.
#include <QAction>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "config/factory.h"
#include "tests/app/app_fixture.h"
#include "tests/app/operator_steps.h"
#include "ui/dispatch.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"
#include "toolkit/toolkit_qt.h"

namespace {

// Each test starts the application once the base set-up has run, so helpers can use panel() and
// benchConfig.menuBar. The getters below start from -1, so a getter that writes nothing shows as
// -1 rather than as a plausible 0 or 1.
class DispatchTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        start();
    }
    // Triggering the item's QAction goes through the same route as the operator's click on the
    // menu.
    void choose(MenuItem item) { MenuItemAction(benchConfig.menuBar, item)->trigger(); }
    int checked(MenuItem item)
    {
        int value = -1;
        GetMenuBarAttribute(benchConfig.menuBar, item, ATTR_CHECKED, value);
        return value;
    }
    int control_visible(PanelKey key, Ctrl control)
    {
        int value = -1;
        GetCtrlAttribute(panel(key), control, ATTR_CTRL_VISIBLE, value);
        return value;
    }
};

// The flag and the menu's check mark must move together: the first trigger sets both to 1, the
// second sets both back to 0.
TEST_F(DispatchTest, VerboseLogTogglesWithItsCheckMark)
{
    choose(MENU_VERBOSE_LOG);
    EXPECT_EQ(verboseLog, 1);
    EXPECT_EQ(checked(MENU_VERBOSE_LOG), 1);
    choose(MENU_VERBOSE_LOG);
    EXPECT_EQ(verboseLog, 0);
    EXPECT_EQ(checked(MENU_VERBOSE_LOG), 0);
}

// The override indicator starts hidden. Switching on shows it and Start; switching off hides only
// the indicator.
TEST_F(DispatchTest, RunWithoutAllInstrumentsRevealsStartAndShowsItsIndicator)
{
    EXPECT_EQ(control_visible(MEASURE, MEASURE_OVERRIDE), 0);
    choose(MENU_RUN_WITHOUT_ALL);
    EXPECT_EQ(startOverride, 1);
    EXPECT_EQ(checked(MENU_RUN_WITHOUT_ALL), 1);
    EXPECT_EQ(control_visible(MEASURE, MEASURE_OVERRIDE), 1);
    EXPECT_EQ(control_visible(MEASURE, MEASURE_START), 1);
    choose(MENU_RUN_WITHOUT_ALL);
    EXPECT_EQ(startOverride, 0);
    EXPECT_EQ(checked(MENU_RUN_WITHOUT_ALL), 0);
    EXPECT_EQ(control_visible(MEASURE, MEASURE_OVERRIDE), 0);
    EXPECT_EQ(control_visible(MEASURE, MEASURE_START), 1) << "switching off hides nothing";
}

TEST_F(DispatchTest, LogAndAboutShowTheirPanels)
{
    choose(MENU_LOG);
    EXPECT_TRUE(visible(LOG));
    choose(MENU_ABOUT);
    EXPECT_TRUE(visible(ABOUT));
}

// The factory placements, in panel key order: top, left, height, width.
constexpr int factoryPlacements[PANEL_COUNT][4] = {
    {30, 15, 858, 936},   // TOP
    {271, 413, 275, 375}, // ABOUT
    {754, 3, 100, 930},   // LOG
    {45, 93, 356, 755},   // PORT
    {325, 3, 402, 930},   // MEASURE
    {46, 3, 253, 611},    // CONTROL
    {46, 621, 253, 311},  // GRAPH
    {300, 3, 100, 930},   // INFO
};

// Each field is first set 2 below its factory value (LOG's top, 754, becomes 752), so a reset that
// left any field alone would fail.
TEST_F(DispatchTest, ResetPanelsPutsEveryPanelBackInItsFactoryPlace)
{
    // Every panel moved and resized away from its factory place first.
    for (int key = 0; key < PANEL_COUNT; ++key)
        for (int field = 0; field < 4; ++field)
            SetPanelAttribute(panel(PanelKey(key)), panelGeometry[field].attribute, factoryPlacements[key][field] - 2);
    choose(MENU_RESET_PANELS);
    for (int key = 0; key < PANEL_COUNT; ++key)
        for (int field = 0; field < 4; ++field) {
            const PanelGeometryField& geometry = panelGeometry[field];
            int value = -1;
            GetPanelAttribute(panel(PanelKey(key)), geometry.attribute, value);
            EXPECT_EQ(value, factoryPlacements[key][field]) << panelKeyNames[key] << " " << geometry.name;
            // The placement is checked both on the live panel and in benchConfig, reached through
            // the pointer-to-member in panelGeometry.
            EXPECT_EQ(benchConfig.panels[key].*geometry.field, factoryPlacements[key][field])
                << panelKeyNames[key] << " " << geometry.name << " in the configuration";
        }
}

TEST_F(DispatchTest, ResizingTheLogPanelFitsItsTextBoxAndKeepsThePlacement)
{
    choose(MENU_LOG);
    SetPanelAttribute(panel(LOG), ATTR_HEIGHT, 400);
    SetPanelAttribute(panel(LOG), ATTR_WIDTH, 600);
    QCoreApplication::processEvents();
    // A 600 by 400 panel gives a 595 by 390 text box: 5 off the width and 10 off the height. The
    // same margins hold after the drag below, where 650 by 430 gives 645 by 420.
    EXPECT_EQ(PanelControl(panel(LOG), LOG_TEXT)->size(), QSize(595, 390));
    EXPECT_EQ(benchConfig.panels[LOG].height, 400);
    EXPECT_EQ(benchConfig.panels[LOG].width, 600);

    // As the operator drags the subwindow's corner.
    PanelFrame(panel(LOG))->resize(PanelFrame(panel(LOG))->size() + QSize(50, 30));
    // Events are processed so the frame's resize reaches the panel and the configuration before
    // they are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(benchConfig.panels[LOG].height, 430);
    EXPECT_EQ(benchConfig.panels[LOG].width, 650);
    EXPECT_EQ(PanelControl(panel(LOG), LOG_TEXT)->size(), QSize(645, 420));
}

TEST_F(DispatchTest, ClosingAnyPanelButTopHidesIt)
{
    choose(MENU_LOG);
    choose(MENU_ABOUT);
    DisplayPanel(panel(PORT));
    // Three different routes are used: the subwindow's own close, About's close button and Port's
    // cancel button.
    PanelFrame(panel(LOG))->close();
    QTest::mouseClick(PanelControl(panel(ABOUT), ABOUT_CLOSE), Qt::LeftButton);
    QTest::mouseClick(PanelControl(panel(PORT), PORT_CANCEL), Qt::LeftButton);
    for (PanelKey key : {LOG, ABOUT, PORT}) EXPECT_FALSE(visible(key)) << panelKeyNames[key];
    EXPECT_TRUE(visible(TOP));
}

TEST_F(DispatchTest, EachQuitCommandEndsTheEventLoop)
{
    const std::vector<std::pair<const char*, std::function<void()>>> quits = {
        {"menu", [this] { choose(MENU_QUIT); }},
        {"quit button", [this] { qobject_cast<QPushButton*>(PanelControl(panel(TOP), TOP_QUIT))->click(); }},
        {"main window closed", [this] { PanelWidget(panel(TOP))->close(); }},
        {"Ctrl+Q", [this] { QTest::keyClick(PanelWidget(panel(TOP)), Qt::Key_Q, Qt::ControlModifier); }},
    };
    // Ctrl+Q is sent to the top widget, so that window must be active first or the shortcut would
    // not fire.
    QWidget* top = PanelWidget(panel(TOP));
    top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(top));
    for (const auto& [name, quit] : quits) {
        // A quit still pending from the previous route would end this loop at once and hide a
        // route that does nothing.
        ASSERT_FALSE(QuitRequested()) << "no quit left over before " << name;
        bool askedToQuit = false;
        // The command runs only once RunUserInterface has started its loop. QuitRequested is read
        // straight afterwards, so the quit is credited to this command.
        QTimer::singleShot(0, [&] {
            quit();
            askedToQuit = QuitRequested();
        });
        QTimer failed;  // a command that does not quit ends the loop this way
        failed.setSingleShot(true);
        // Any exit code other than 0 marks the timeout, so the check on RunUserInterface below
        // fails instead of the test hanging.
        QObject::connect(&failed, &QTimer::timeout, [] { QuitUserInterface(-7); });
        failed.start(5000);
        EXPECT_EQ(RunUserInterface(), 0) << name;
        EXPECT_TRUE(askedToQuit) << name;
    }
}

TEST_F(DispatchTest, ASetPointEditWithholdsStart)
{
    QWidget* edited = nullptr;
    // The line edit carrying the fnct_ctrl callback is taken as the set-point input. If several
    // match, the last one found is used.
    for (QWidget* control : PanelWidget(panel(CONTROL))->findChildren<QLineEdit*>())
        if (control->property("callback").toString() == "fnct_ctrl") edited = control;
    ASSERT_TRUE(edited) << "a set-point input carries fnct_ctrl";
    // Start is undimmed first, so its dimming afterwards can only come from the edit.
    SetCtrlAttribute(panel(MEASURE), MEASURE_START, ATTR_DIMMED, 0);
    QTest::keyClicks(edited, "1");
    // The check follows leaving the field, as the operator does after typing.
    leave_field(edited);
    int dimmed = 0;
    GetCtrlAttribute(panel(MEASURE), MEASURE_START, ATTR_DIMMED, dimmed);
    EXPECT_EQ(dimmed, 1);
}

}  // namespace
