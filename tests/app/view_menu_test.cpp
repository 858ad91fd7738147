// Closing a panel only hides it; the View menu (or Help, for About) brings
// every closable panel back, and closing the main window quits. The main
// window shows the program's own icon, and each Close button names its panel.
#include <QAction>
#include <QIcon>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/app/app_fixture.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit_qt.h"

namespace {

class ViewMenuTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        start();
    }
    void choose(MenuItem item) { MenuItemAction(benchConfig.menuBar, item)->trigger(); }
};

struct ClosablePanel {
    PanelKey key;
    MenuItem item;  // the item that shows it again
    Ctrl closeButton;  // empty: closed only by its title bar
};

const ClosablePanel closablePanels[] = {
    {CONTROL, MENU_SETPOINTS, CONTROL_CLOSE},
    {MEASURE, MENU_MEASURE, ""},
    {GRAPH, MENU_GRAPH, GRAPH_CLOSE},
    {LOG, MENU_LOG, LOG_CLOSE},
    {ABOUT, MENU_ABOUT, ABOUT_CLOSE},
};

TEST_F(ViewMenuTest, EveryClosedPanelComesBackFromItsMenuItem)
{
    for (const ClosablePanel& closable : closablePanels) {
        const char* name = panelKeyNames[closable.key];
        choose(closable.item);
        ASSERT_TRUE(visible(closable.key)) << name << " shown by its item";

        PanelFrame(panel(closable.key))->close();  // the title bar's close button
        EXPECT_FALSE(visible(closable.key)) << name << " closed by its title bar";
        EXPECT_TRUE(visible(TOP)) << name;
        choose(closable.item);
        EXPECT_TRUE(visible(closable.key)) << name << " back after its title bar closed it";

        if (closable.closeButton.empty()) continue;
        QTest::mouseClick(PanelControl(panel(closable.key), closable.closeButton), Qt::LeftButton);
        EXPECT_FALSE(visible(closable.key)) << name << " closed by its Close button";
        choose(closable.item);
        EXPECT_TRUE(visible(closable.key)) << name << " back after its Close button";
    }
}

TEST_F(ViewMenuTest, EachCloseButtonNamesItsPanel)
{
    for (const ClosablePanel& closable : closablePanels) {
        if (closable.closeButton.empty()) continue;
        const QString name = PanelControl(panel(closable.key), closable.closeButton)->accessibleName();
        EXPECT_TRUE(name.startsWith("Close ") && name.size() > 6) << panelKeyNames[closable.key] << ": " << name.toStdString();
    }
}

TEST_F(ViewMenuTest, TheMainWindowShowsTheProgramsIcon)
{
    const QIcon icon = PanelWidget(panel(TOP))->windowIcon();
    EXPECT_FALSE(icon.pixmap(32).isNull()) << "no icon set: the window would show none or the toolkit's";
}

TEST_F(ViewMenuTest, ClosingTheMainWindowQuits)
{
    bool askedToQuit = false;
    QTimer::singleShot(0, [&] {
        PanelWidget(panel(TOP))->close();
        askedToQuit = QuitRequested();
    });
    QTimer failed;  // a close that does not quit ends the loop this way
    failed.setSingleShot(true);
    QObject::connect(&failed, &QTimer::timeout, [] { QuitUserInterface(-7); });
    failed.start(5000);
    EXPECT_EQ(RunUserInterface(), 0);
    EXPECT_TRUE(askedToQuit);
}

}  // namespace
