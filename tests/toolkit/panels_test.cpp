// Child panels in TOP's MDI area: placement, showing, titles, closing, resizing.
#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "tests/toolkit/fixture.h"

namespace {

using PanelsTest = ToolkitTest;

// Returns -1 when the attribute cannot be read, with the failed call recorded by EXPECT_EQ.
int attribute(int panel, PanelAttribute which)
{
    int value = -1;
    EXPECT_EQ(GetPanelAttribute(panel, which, value), 0);
    return value;
}

TEST_F(PanelsTest, ChildPlacementIsItsClientAreaInsideTheMdiArea)
{
    load_top();
    const int kinds = load_child("KINDS");
    // Attributes set while the panel is hidden must survive DisplayPanel: the four reads after it
    // give back the same numbers.
    SetPanelAttribute(kinds, ATTR_TOP, 40);  // placed while hidden, as at start-up
    SetPanelAttribute(kinds, ATTR_LEFT, 30);
    SetPanelAttribute(kinds, ATTR_HEIGHT, 300);
    SetPanelAttribute(kinds, ATTR_WIDTH, 350);
    DisplayPanel(kinds);
    EXPECT_EQ(attribute(kinds, ATTR_TOP), 40);
    EXPECT_EQ(attribute(kinds, ATTR_LEFT), 30);
    EXPECT_EQ(attribute(kinds, ATTR_HEIGHT), 300);
    EXPECT_EQ(attribute(kinds, ATTR_WIDTH), 350);

    // The attributes describe the client widget, not the subwindow frame: once processEvents has
    // laid it out, the client is 350 by 300 and its corner maps to (30, 40) in the MDI area's
    // viewport, so the frame's title bar and borders lie outside those numbers.
    QWidget* client = PanelWidget(kinds);
    QCoreApplication::processEvents();
    EXPECT_EQ(client->size(), QSize(350, 300));
    const QPoint inArea = client->mapTo(PanelFrame(kinds)->mdiArea()->viewport(), QPoint(0, 0));
    EXPECT_EQ(inArea, QPoint(30, 40));
}

TEST_F(PanelsTest, TopIsPlacedOnTheScreenAndSizedByItsMdiArea)
{
    // Loaded by hand instead of through load_top, which shows TOP at once, so that its placement
    // is set before it is first shown.
    top = LoadPanel(0, fixture_bundle(), "TOP");
    menuBar = LoadMenuBar(top, fixture_bundle(), "MENUBAR");
    SetPanelAttribute(top, ATTR_TOP, 30);  // before it is first shown, as at start-up
    SetPanelAttribute(top, ATTR_LEFT, 15);
    SetPanelAttribute(top, ATTR_HEIGHT, 500);
    SetPanelAttribute(top, ATTR_WIDTH, 640);
    DisplayPanel(top);
    QCoreApplication::processEvents();
    // For TOP, left and top place the window on the screen, while height and width size its MDI
    // area, not the whole window, and read back as set.
    EXPECT_EQ(PanelWidget(top)->geometry().topLeft(), QPoint(15, 30));
    EXPECT_EQ(PanelWidget(top)->findChild<QMdiArea*>()->size(), QSize(640, 500));
    EXPECT_EQ(attribute(top, ATTR_HEIGHT), 500);
    EXPECT_EQ(attribute(top, ATTR_WIDTH), 640);
}

TEST_F(PanelsTest, ChildPanelsStartHiddenAndFollowDisplayAndHide)
{
    load_top();
    const int kinds = load_child("KINDS");
    EXPECT_EQ(attribute(kinds, ATTR_VISIBLE), 0);
    DisplayPanel(kinds);
    EXPECT_EQ(attribute(kinds, ATTR_VISIBLE), 1);
    EXPECT_TRUE(PanelFrame(kinds)->isVisible());
    HidePanel(kinds);
    EXPECT_EQ(attribute(kinds, ATTR_VISIBLE), 0);
    // Hiding the child leaves TOP visible; 9999 names no panel, so DisplayPanel returns a negative
    // code.
    EXPECT_EQ(attribute(top, ATTR_VISIBLE), 1);
    EXPECT_LT(DisplayPanel(9999), 0);
}

TEST_F(PanelsTest, TitleIsShownOnTheSubwindow)
{
    load_top();
    const int kinds = load_child("KINDS");
    SetPanelTitle(kinds, "Config POWER");
    EXPECT_EQ(GetPanelTitle(kinds), "Config POWER");
    EXPECT_EQ(PanelFrame(kinds)->windowTitle(), "Config POWER");
}

TEST_F(PanelsTest, ClosingAChildHidesItAndOperatesItsCloseControl)
{
    load_top();
    const int kinds = load_child("KINDS");
    DisplayPanel(kinds);
    // Closing the frame first sends EVENT_CLOSE to the panel callback, then a commit of the form's
    // close control KINDS_CLOSE; the panel is only hidden.
    PanelFrame(kinds)->close();
    EXPECT_EQ(attribute(kinds, ATTR_VISIBLE), 0);
    EXPECT_TRUE(PanelWidget(kinds)) << "closing never destroys a panel";
    const std::vector<Dispatched> closed = actions();
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].callback, "fixture_panel");
    EXPECT_EQ(closed[0].event, EVENT_CLOSE);
    EXPECT_EQ(closed[1].callback, "fixture_close");
    EXPECT_EQ(closed[1].role, "KINDS_CLOSE");
    EXPECT_EQ(closed[1].event, EVENT_COMMIT);

    DisplayPanel(kinds);
    // The close now operates KINDS_BUTTON; dispatched is cleared so that only the second close's
    // events are looked at.
    ASSERT_EQ(SetPanelCloseCtrl(kinds, "KINDS_BUTTON"), 0);
    dispatched.clear();
    PanelFrame(kinds)->close();
    EXPECT_EQ(actions().back().role, "KINDS_BUTTON");
}

TEST_F(PanelsTest, ClosingTopOnlyOperatesItsCloseControl)
{
    load_top();
    // TOP stays visible: closing it only sends EVENT_CLOSE and a commit of TOP_QUIT.
    PanelWidget(top)->close();
    EXPECT_TRUE(PanelWidget(top)->isVisible());
    const std::vector<Dispatched> closed = actions();
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].event, EVENT_CLOSE);
    EXPECT_EQ(closed[1].callback, "fixture_close");
    EXPECT_EQ(closed[1].role, "TOP_QUIT");
}

TEST_F(PanelsTest, ResizingASubwindowSendsPanelSizeWithTheNewSize)
{
    load_top();
    const int kinds = load_child("KINDS");
    DisplayPanel(kinds);
    QCoreApplication::processEvents();
    int height = 0, width = 0;
    // onDispatch runs at the moment of dispatch, so the size read here is the one the callback
    // sees, not one read later.
    onDispatch = [&](const Dispatched& entry) {
        if (entry.event != EVENT_PANEL_SIZE) return;
        GetPanelAttribute(entry.handle, ATTR_HEIGHT, height);
        GetPanelAttribute(entry.handle, ATTR_WIDTH, width);
    };
    dispatched.clear();
    // The frame itself ends up 500 by 420, while the size read during EVENT_PANEL_SIZE must equal
    // the client widget's size.
    PanelFrame(kinds)->resize(500, 420);  // as the operator drags its corner
    QCoreApplication::processEvents();
    ASSERT_FALSE(dispatched.empty());
    EXPECT_EQ(dispatched.back().callback, "fixture_panel");
    EXPECT_EQ(dispatched.back().handle, kinds);
    EXPECT_EQ(QSize(width, height), PanelWidget(kinds)->size());
    EXPECT_EQ(PanelFrame(kinds)->size(), QSize(500, 420));
}

}  // namespace
