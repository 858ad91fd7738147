// Loading panels from the resource bundle, and refusing every bundle that is
// not sound without reading outside it.
#include <QFile>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <qcustomplot.h>

#include "tests/toolkit/fixture.h"

namespace {

// An open failure is recorded as a test failure and leaves the returned bytes empty.
QByteArray fixture_bytes()
{
    QFile file(QString::fromStdString(fixture_bundle()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

using ResourceTest = ToolkitTest;

TEST_F(ResourceTest, LoadsTheFormsOfTheBundleIntoTopAndItsMdiArea)
{
    load_top();
    const int kinds = load_child("KINDS");
    // TOP is a main window whose MDI area is named TOP_MDI in the form, and KINDS is placed there
    // in a subwindow.
    EXPECT_TRUE(qobject_cast<QMainWindow*>(PanelWidget(top)));
    ASSERT_TRUE(PanelFrame(kinds));
    EXPECT_EQ(PanelFrame(kinds)->mdiArea()->objectName(), "TOP_MDI");
    EXPECT_TRUE(qobject_cast<QCustomPlot*>(PanelControl(kinds, "KINDS_PLOT"))) << "the promoted plot is the real one";
    EXPECT_TRUE(MenuItemAction(menuBar, "MENU_QUIT"));
    EXPECT_EQ(MenuItemAction(menuBar, "MENU_QUIT")->shortcut(), QKeySequence("Ctrl+Q"));
}

TEST_F(ResourceTest, AMissingOrUnreadableFormGivesANegativeHandle)
{
    load_top();
    // Each refusal gives a negative handle: an absent form name, a form that fails to parse, and a
    // menu bar asked of a form that has none.
    EXPECT_LT(LoadPanel(top, fixture_bundle(), "NOPE"), 0);
    EXPECT_LT(LoadPanel(top, fixture_bundle(), "BROKEN"), 0) << "a form that is not well-formed";
    EXPECT_LT(LoadMenuBar(top, fixture_bundle(), "KINDS"), 0) << "a form without a menu bar";
    const int kinds = load_child("KINDS");
    // KINDS has no MDI area to take LOG, and a menu bar needs a panel that is a main window.
    EXPECT_LT(LoadPanel(kinds, fixture_bundle(), "LOG"), 0) << "a parent without an MDI area";
    EXPECT_LT(LoadMenuBar(kinds, fixture_bundle(), "MENUBAR"), 0) << "a panel that is no main window";
}

TEST_F(ResourceTest, UnusableBundlesGiveANegativeHandle)
{
    const std::string dir = temp_dir();
    const QByteArray good = fixture_bytes();
    QByteArray wrongVersion = good;
    // Only the bytes at 7 and 8 differ from the good bundle, giving the "wrong version" and "tree
    // outside" cases.
    wrongVersion[7] = 9;
    QByteArray treeOutside = good;
    treeOutside[8] = char(0x7f);
    const std::vector<std::pair<const char*, QByteArray>> bundles = {
        {"empty", QByteArray()},
        {"text", QByteArray("this is not a resource bundle\n")},
        {"header only", good.left(20)},
        {"half", good.left(good.size() / 2)},
        {"last byte cut", good.left(good.size() - 1)},
        {"wrong version", wrongVersion},
        {"tree outside", treeOutside},
    };
    // Each case gets its own file and is loaded as a top-level panel (parent 0); its name is
    // streamed with a failure so the failing case shows, and an absent file is refused too.
    for (const auto& [name, bytes] : bundles) {
        const std::string path = dir + "/" + name + ".uir";
        write_file(path, bytes);
        EXPECT_LT(LoadPanel(0, path, "TOP"), 0) << name;
    }
    EXPECT_LT(LoadPanel(0, dir + "/absent.uir", "TOP"), 0);
}

// Every cut of the bundle is refused, and no damaged byte makes the loader read
// outside the bundle or crash: the sanitizer builds run this too.
TEST_F(ResourceTest, DamagedBundlesNeverCrashTheLoader)
{
    const QByteArray good = fixture_bytes();
    // The whole bundle passes, then every shorter prefix, from 0 bytes up to one byte short, must
    // fail.
    ASSERT_TRUE(ValidResourceBundle(good));
    for (qsizetype length = 0; length < good.size(); ++length)
        EXPECT_FALSE(ValidResourceBundle(good.left(length))) << "cut at " << length;

    // Damage that keeps the structure sound (a name, a payload) may load or not.
    const std::string dir = temp_dir();
    load_top();
    // Every byte of the first 512 is damaged, then one byte in 37, which keeps the run short; XOR
    // with 0x5a always changes the byte. Only bundles the check passes are loaded, and the test
    // asks only that loading returns, whatever handle it gives.
    for (qsizetype at = 0; at < good.size(); at += (at < 512 ? 1 : 37)) {
        QByteArray damaged = good;
        damaged[at] = char(damaged[at] ^ 0x5a);
        if (!ValidResourceBundle(damaged)) continue;
        const std::string path = dir + "/damaged" + std::to_string(at) + ".uir";
        write_file(path, damaged);
        LoadPanel(top, path, "KINDS");
    }
}

}  // namespace
