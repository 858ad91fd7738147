// Control values by kind, operator commits, labels, attributes, control
// arrays, menu items, the items of rings and list boxes, and deferred calls.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <thread>

#include "tests/toolkit/fixture.h"

namespace {

// Each test starts with the top panel and the KINDS child panel loaded and shown; pending events
// are processed and the records cleared, so that only the test's own actions are counted.
class ControlsTest : public ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        load_top();
        kinds = load_child("KINDS");
        DisplayPanel(kinds);
        QCoreApplication::processEvents();
        dispatched.clear();
    }
    int kinds = 0;
};

// Reads a control as a double; the sentinel -12345 stays if nothing is written, and a failing read
// also fails the test through EXPECT_EQ.
double number(int panel, Ctrl control)
{
    double value = -12345;
    EXPECT_EQ(GetCtrlVal(panel, control, value), 0) << control;
    return value;
}

TEST_F(ControlsTest, NumbersGoInAndOutOfEveryNumericKind)
{
    struct Case {
        Ctrl control;
        double set, expected;
    };
    // Each case sets a value and reads it back: the integer numeric rounds 7.6 to 8, and the
    // ring's value is its index plus an offset of 1, so value 1 is index 0.
    const Case cases[] = {
        {"KINDS_NUMBER", 12.345, 12.345},  // double numeric
        {"KINDS_COUNT", 7.6, 8},           // integer numeric rounds
        {"KINDS_SWITCH", 1, 1},
        {"KINDS_SWITCH", 0, 0},
        {"KINDS_RADIO_B", 1, 1},
        {"KINDS_RADIO_B", 0, 0},           // a selector can be cleared by the program
        {"KINDS_RING", 3, 3},              // value = index + valueOffset 1
        {"KINDS_RING", 1, 1},
        {"KINDS_TEXT", 2.5, 2.5},
        {"KINDS_DISPLAY", -4, -4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetCtrlVal(kinds, c.control, c.set), 0) << c.control;
        EXPECT_DOUBLE_EQ(number(kinds, c.control), c.expected) << c.control << " set to " << c.set;
    }
    // The last ring value set was 1, which is index 0 once the offset of 1 is taken off.
    EXPECT_EQ(qobject_cast<QComboBox*>(PanelControl(kinds, "KINDS_RING"))->currentIndex(), 0);
    int count = 0;
    // Read into an int, the integer numeric gives the rounded 8 as well.
    EXPECT_EQ(GetCtrlVal(kinds, "KINDS_COUNT", count), 0);
    EXPECT_EQ(count, 8);
    EXPECT_TRUE(actions().empty()) << "values set by the program never commit";
}

TEST_F(ControlsTest, BadValuesAndUnknownControlsAreRefused)
{
    // The ring is put at value 2 first, so the refused values can be seen to leave it unchanged: 4
    // lies past the last item, and 0 lies below the offset of 1.
    SetCtrlVal(kinds, "KINDS_RING", 2);
    EXPECT_LT(SetCtrlVal(kinds, "KINDS_RING", 4), 0);
    EXPECT_LT(SetCtrlVal(kinds, "KINDS_RING", 0), 0);
    EXPECT_DOUBLE_EQ(number(kinds, "KINDS_RING"), 2);
    double value = 0;
    EXPECT_LT(GetCtrlVal(kinds, "KINDS_NOPE", value), 0);
    EXPECT_LT(SetCtrlVal(kinds, "KINDS_NOPE", 1), 0);
    // A button holds no value, so setting one is refused.
    EXPECT_LT(SetCtrlVal(kinds, "KINDS_BUTTON", 1), 0);
    // No panel has handle 9999 here.
    EXPECT_LT(SetCtrlVal(9999, "KINDS_NUMBER", 1), 0);
    // The text control takes any text, but reading it as a number fails when the text does not
    // parse.
    SetCtrlVal(kinds, "KINDS_TEXT", "not a number");
    EXPECT_LT(GetCtrlVal(kinds, "KINDS_TEXT", value), 0);
}

TEST_F(ControlsTest, TextsAreSetAndATextBoxAppends)
{
    std::string text;
    SetCtrlVal(kinds, "KINDS_TEXT", "USB0::0x0957::INSTR");
    GetCtrlVal(kinds, "KINDS_TEXT", text);
    EXPECT_EQ(text, "USB0::0x0957::INSTR");
    SetCtrlVal(kinds, "KINDS_DISPLAY", "00:01:02");
    GetCtrlVal(kinds, "KINDS_DISPLAY", text);
    EXPECT_EQ(text, "00:01:02");

    // Setting a text box appends rather than replaces, and the "%s" shows that the text is not
    // treated as a format.
    SetCtrlVal(kinds, "KINDS_BOX", "\nfirst");
    SetCtrlVal(kinds, "KINDS_BOX", "\nsecond 100%s");
    GetCtrlVal(kinds, "KINDS_BOX", text);
    EXPECT_EQ(text, "\nfirst\nsecond 100%s");
    // ResetTextBox replaces the whole content instead of appending.
    ResetTextBox(kinds, "KINDS_BOX", "again");
    GetCtrlVal(kinds, "KINDS_BOX", text);
    EXPECT_EQ(text, "again");
}

TEST_F(ControlsTest, OperatorActionsCommitToTheBoundCallback)
{
    auto* spin = qobject_cast<QSpinBox*>(PanelControl(kinds, "KINDS_COUNT"));
    auto* ring = qobject_cast<QComboBox*>(PanelControl(kinds, "KINDS_RING"));
    auto* line = qobject_cast<QLineEdit*>(PanelControl(kinds, "KINDS_TEXT"));
    // Clicks and keys go through Qt as an operator's would, and each one commits through
    // fixture_control in the order it was made.
    QTest::mouseClick(PanelControl(kinds, "KINDS_BUTTON"), Qt::LeftButton);
    QTest::mouseClick(PanelControl(kinds, "KINDS_SWITCH"), Qt::LeftButton);
    QTest::mouseClick(PanelControl(kinds, "KINDS_RADIO_B"), Qt::LeftButton);
    QTest::keyClick(spin, Qt::Key_Up);
    ring->setFocus();
    // Key_Down moves the ring from index 0 to index 1, which reads back as value 2 with the
    // offset.
    QTest::keyClick(ring, Qt::Key_Down);
    line->setFocus();
    // Typing alone commits nothing; the Return that follows commits the text once.
    QTest::keyClicks(line, "42");
    QTest::keyClick(line, Qt::Key_Return);

    std::vector<std::string> roles;
    for (const Dispatched& entry : actions()) {
        EXPECT_EQ(entry.callback, "fixture_control");
        EXPECT_EQ(entry.event, EVENT_COMMIT);
        EXPECT_EQ(entry.handle, kinds);
        roles.push_back(entry.role);
    }
    const std::vector<std::string> expected = {"KINDS_BUTTON", "KINDS_SWITCH", "KINDS_RADIO_B",
                                               "KINDS_COUNT",  "KINDS_RING",   "KINDS_TEXT"};
    EXPECT_EQ(roles, expected);
    EXPECT_DOUBLE_EQ(number(kinds, "KINDS_SWITCH"), 1);
    // Clicking radio B cleared radio A, so the two act as one selector.
    EXPECT_DOUBLE_EQ(number(kinds, "KINDS_RADIO_A"), 0);
    EXPECT_DOUBLE_EQ(number(kinds, "KINDS_RING"), 2);
}

// Collects item texts from a ring (QComboBox) or a list box (QTreeWidget); column picks which
// tab-separated part of a list item is read, and any other control gives an empty list.
std::vector<std::string> items_of(int panel, Ctrl control, int column = 0)
{
    std::vector<std::string> items;
    if (auto* ring = qobject_cast<QComboBox*>(PanelControl(panel, control)))
        for (int i = 0; i < ring->count(); ++i) items.push_back(ring->itemText(i).toStdString());
    if (auto* list = qobject_cast<QTreeWidget*>(PanelControl(panel, control)))
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            items.push_back(list->topLevelItem(i)->text(column).toStdString());
    return items;
}

int index_of(int panel, Ctrl control)
{
    // The sentinel -99 shows up if GetCtrlIndex writes nothing.
    int index = -99;
    EXPECT_EQ(GetCtrlIndex(panel, control, index), 0) << control;
    return index;
}

TEST_F(ControlsTest, RingsAndListBoxesTakeItemsByIndexAndAListCommitsOnAClick)
{
    // After the ring is cleared, -1 appends and 0 inserts at the front, so "a" and then "b" give
    // b, a.
    EXPECT_EQ(ClearListCtrl(kinds, "KINDS_RING"), 0);
    InsertListItem(kinds, "KINDS_RING", -1, "a");
    InsertListItem(kinds, "KINDS_RING", 0, "b");
    EXPECT_EQ(items_of(kinds, "KINDS_RING"), (std::vector<std::string>{"b", "a"}));
    // The chosen item follows "a" when "b" is put before it, moving the index from 0 to 1.
    EXPECT_EQ(index_of(kinds, "KINDS_RING"), 1) << "the item chosen stays chosen";

    // The tab in each list item splits it into two columns.
    InsertListItem(kinds, "KINDS_LIST", -1, "x\t1");
    InsertListItem(kinds, "KINDS_LIST", -1, "y\t2");
    InsertListItem(kinds, "KINDS_LIST", 0, "w\t0");
    EXPECT_EQ(items_of(kinds, "KINDS_LIST"), (std::vector<std::string>{"w", "x", "y"}));
    EXPECT_EQ(items_of(kinds, "KINDS_LIST", 1), (std::vector<std::string>{"0", "1", "2"})) << "tabs part the columns";
    EXPECT_EQ(index_of(kinds, "KINDS_LIST"), -1) << "none chosen yet";
    EXPECT_TRUE(actions().empty()) << "items put in by the program commit nothing";

    auto* list = qobject_cast<QTreeWidget*>(PanelControl(kinds, "KINDS_LIST"));
    // Clicks the centre of the second row, which holds "x".
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(1)).center());
    // Only the click commits; the inserts before it recorded nothing.
    ASSERT_EQ(actions().size(), 1u);
    EXPECT_EQ(actions()[0].role, "KINDS_LIST");
    EXPECT_EQ(index_of(kinds, "KINDS_LIST"), 1);

    // Clearing a list also resets its chosen index to -1.
    EXPECT_EQ(ClearListCtrl(kinds, "KINDS_LIST"), 0);
    EXPECT_TRUE(items_of(kinds, "KINDS_LIST").empty());
    EXPECT_EQ(index_of(kinds, "KINDS_LIST"), -1);
    int index = 0;
    // A text control holds no items, so both calls return -1.
    EXPECT_EQ(InsertListItem(kinds, "KINDS_TEXT", -1, "z"), -1) << "a text holds no items";
    EXPECT_EQ(GetCtrlIndex(kinds, "KINDS_TEXT", index), -1);
}

// Another thread's items and calls reach the user-interface thread in the
// order they were handed over, once it processes its events.
TEST_F(ControlsTest, DeferredCallsRunOnTheUserInterfaceThreadAfterWhatWasQueuedBefore)
{
    // Seen carries the results to the callback through its void* argument; the callback is a
    // capture-free lambda, which is what lets it convert to a plain function pointer.
    struct Seen {
        bool onGuiThread = false;
        std::vector<std::string> items;
        int kinds = 0;
    } seen;
    seen.kinds = kinds;
    // The other thread's insert and call are both handed to the user-interface thread in this
    // order, so by the time the call runs the list already holds "late".
    std::thread other([&] {
        InsertListItem(kinds, "KINDS_LIST", -1, "late");
        PostDeferredCall(
            [](void* data) {
                auto* seen = static_cast<Seen*>(data);
                seen->onGuiThread = OnGuiThread();
                seen->items = items_of(seen->kinds, "KINDS_LIST");
            },
            &seen);
    });
    // Joining first ensures both hand-overs are queued before anything is checked.
    other.join();
    EXPECT_TRUE(items_of(kinds, "KINDS_LIST").empty()) << "nothing runs before the events are processed";
    QCoreApplication::processEvents();
    EXPECT_TRUE(seen.onGuiThread);
    EXPECT_EQ(seen.items, (std::vector<std::string>{"late"}));
    // A null function is refused with -1.
    EXPECT_EQ(PostDeferredCall(nullptr, nullptr), -1);
}

TEST_F(ControlsTest, LabelsAreTheBuddyOrTheControlsOwnText)
{
    // A numeric control's label is its buddy QLabel, named with _LABEL; a check box's label is its
    // own text.
    EXPECT_EQ(GetCtrlLabel(kinds, "KINDS_NUMBER"), "Number (V)");
    SetCtrlLabel(kinds, "KINDS_NUMBER", "SetPout (W)");
    EXPECT_EQ(qobject_cast<QLabel*>(PanelControl(kinds, "KINDS_NUMBER_LABEL"))->text(), "SetPout (W)");
    SetCtrlLabel(kinds, "KINDS_SWITCH", "V3");
    EXPECT_EQ(qobject_cast<QCheckBox*>(PanelControl(kinds, "KINDS_SWITCH"))->text(), "V3");
    EXPECT_EQ(GetCtrlLabel(kinds, "KINDS_SWITCH"), "V3");
}

TEST_F(ControlsTest, AttributesApplyToTheControlAndItsLabel)
{
    QWidget* label = PanelControl(kinds, "KINDS_NUMBER_LABEL");
    int value = -1;
    SetCtrlAttribute(kinds, "KINDS_NUMBER", ATTR_DIMMED, 1);
    EXPECT_FALSE(PanelControl(kinds, "KINDS_NUMBER")->isEnabled());
    // A label is dimmed in colour and stays enabled: a screen reader does not call it unavailable.
    EXPECT_TRUE(label->isEnabled());
    // The dimmed label takes the DIMMED_TEXT colour as its foreground.
    EXPECT_EQ(label->palette().color(label->foregroundRole()), QColor::fromRgb(QRgb(DIMMED_TEXT)));
    GetCtrlAttribute(kinds, "KINDS_NUMBER", ATTR_DIMMED, value);
    EXPECT_EQ(value, 1);
    // Hiding a control hides its buddy label as well.
    SetCtrlAttribute(kinds, "KINDS_NUMBER", ATTR_CTRL_VISIBLE, 0);
    EXPECT_TRUE(PanelControl(kinds, "KINDS_NUMBER")->isHidden());
    EXPECT_TRUE(label->isHidden());
    GetCtrlAttribute(kinds, "KINDS_NUMBER", ATTR_CTRL_VISIBLE, value);
    EXPECT_EQ(value, 0);

    HidePanel(kinds);  // a hidden panel keeps its controls' own visibility
    GetCtrlAttribute(kinds, "KINDS_SWITCH", ATTR_CTRL_VISIBLE, value);
    EXPECT_EQ(value, 1);

    // Height and width are set separately and together give the 195 by 90 size.
    SetCtrlAttribute(kinds, "KINDS_BOX", ATTR_CTRL_HEIGHT, 90);
    SetCtrlAttribute(kinds, "KINDS_BOX", ATTR_CTRL_WIDTH, 195);
    EXPECT_EQ(PanelControl(kinds, "KINDS_BOX")->size(), QSize(195, 90));
}

TEST_F(ControlsTest, ControlArraysActOnTheirMembersOnly)
{
    // A control array is found by its resource name: the same name gives the same handle, and an
    // unknown name a negative value.
    const int group = GetCtrlArrayFromResourceID(kinds, "KINDS_GROUP");
    const int other = GetCtrlArrayFromResourceID(kinds, "KINDS_OTHER");
    ASSERT_GT(group, 0);
    ASSERT_GT(other, 0);
    EXPECT_EQ(GetCtrlArrayFromResourceID(kinds, "KINDS_GROUP"), group);
    EXPECT_LT(GetCtrlArrayFromResourceID(kinds, "KINDS_NONE"), 0);
    // KINDS_GROUP holds NUMBER and COUNT but not SWITCH, and KINDS_OTHER holds COUNT but not
    // NUMBER, so one control can belong to two arrays.
    SetCtrlArrayAttribute(group, ATTR_DIMMED, 1);
    EXPECT_FALSE(PanelControl(kinds, "KINDS_NUMBER")->isEnabled());
    EXPECT_FALSE(PanelControl(kinds, "KINDS_COUNT")->isEnabled());
    EXPECT_TRUE(PanelControl(kinds, "KINDS_SWITCH")->isEnabled());
    SetCtrlArrayAttribute(other, ATTR_CTRL_VISIBLE, 0);
    EXPECT_TRUE(PanelControl(kinds, "KINDS_COUNT")->isHidden());
    EXPECT_FALSE(PanelControl(kinds, "KINDS_NUMBER")->isHidden());
}

TEST_F(ControlsTest, MenuItemsCheckDimAndCommit)
{
    int value = -1;
    SetMenuBarAttribute(menuBar, "MENU_VERBOSE_LOG", ATTR_CHECKED, 1);
    GetMenuBarAttribute(menuBar, "MENU_VERBOSE_LOG", ATTR_CHECKED, value);
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(MenuItemAction(menuBar, "MENU_VERBOSE_LOG")->isChecked());
    // Dimming disables the action; it is enabled again before the trigger below, because Qt
    // ignores a trigger on a disabled action.
    SetMenuBarAttribute(menuBar, "MENU_QUIT", ATTR_MENU_DIMMED, 1);
    EXPECT_FALSE(MenuItemAction(menuBar, "MENU_QUIT")->isEnabled());
    SetMenuBarAttribute(menuBar, "MENU_QUIT", ATTR_MENU_DIMMED, 0);
    EXPECT_LT(SetMenuBarAttribute(menuBar, "MENU_NOPE", ATTR_CHECKED, 1), 0);

    // A trigger commits as a menu click would, recording the menu bar handle and the item's name.
    MenuItemAction(menuBar, "MENU_QUIT")->trigger();
    const std::vector<Dispatched> menu = actions();
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].callback, "fixture_menu");
    EXPECT_EQ(menu[0].handle, menuBar);
    EXPECT_EQ(menu[0].role, "MENU_QUIT");
}

}  // namespace
