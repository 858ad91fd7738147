// The PREFLIGHT panel: Apply shows the check of what was just applied, the
// View item shows it again, and its Close button hides it.
#include <QAction>
#include <QPlainTextEdit>
#include <QTest>

#include "tests/app/app_fixture.h"
#include "tests/app/operator_steps.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit_qt.h"
#include "ui/preflight_view.h"

namespace {

class PreflightViewTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        start();
    }
    QWidget* text_box() const { return PanelControl(preflight_panel(), PREFLIGHT_TEXT); }
    void close() const { QTest::mouseClick(PanelControl(preflight_panel(), PREFLIGHT_CLOSE), Qt::LeftButton); }
    std::string shown() const { return qobject_cast<QPlainTextEdit*>(text_box())->toPlainText().toStdString(); }
    // isVisibleTo asks whether the box would be visible were the TOP panel's widget shown, so the
    // answer does not depend on the top window itself being on screen.
    bool shown_on_screen() const { return text_box()->isVisibleTo(PanelWidget(panel(TOP))); }
};

TEST_F(PreflightViewTest, ApplyShowsTheCheckOfTheAppliedSetpointsAndTheViewItemShowsItAgain)
{
    ASSERT_NE(text_box(), nullptr);
    EXPECT_FALSE(shown_on_screen());

    ASSERT_TRUE(enter_campaign_setpoints());
    // An input-current maximum of 0 gives the check a finding to report; the 10 typed later gives
    // a check with nothing to report.
    ASSERT_TRUE(type_setpoint(CONTROL_IIN_MAX, "0"));
    press(CONTROL, CONTROL_APPLY);
    EXPECT_TRUE(shown_on_screen());
    // Each search prints the whole check text on failure, so a wording change shows what was
    // actually produced.
    EXPECT_NE(shown().find("= 48\n"), std::string::npos) << shown();
    EXPECT_NE(shown().find("- Iin_MAX is 0 A: every point would reach the input-current limit"), std::string::npos)
        << shown();

    close();
    EXPECT_FALSE(shown_on_screen());
    ASSERT_TRUE(type_setpoint(CONTROL_IIN_MAX, "10"));
    press(CONTROL, CONTROL_APPLY);
    EXPECT_NE(shown().find("Nothing to report."), std::string::npos) << shown();

    close();
    // Triggering the menu item's action does what the operator's View item does: it shows the last
    // check again after Close hid it.
    MenuItemAction(benchConfig.menuBar, MENU_PREFLIGHT)->trigger();
    EXPECT_TRUE(shown_on_screen());
}

}  // namespace
