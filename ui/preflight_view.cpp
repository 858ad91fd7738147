// The PREFLIGHT panel. It only shows: the check itself lives with the
// campaign and sends nothing to the instruments.
#include "ui/preflight_view.h"

#include "campaign/preflight.h"
#include "campaign/resume.h"
#include "model/bench.h"
#include "ui/dispatch.h"
#include "ui/setpoint_panel.h"
#include "toolkit/controls.h"

namespace {

// Title of the panel when it shows the set-point check.
constexpr const char* PREFLIGHT_TITLE = "Pre-flight";
constexpr const char* RESUME_TITLE = "Resume campaign";

// Stays -1 until the panel loads, and also when loading fails; show_preflight_text then drops
// every text it is given.
int preflightPanel = -1;

}  // namespace

int load_preflight_panel(int topPanel, const char* uirFile)
{
    preflightPanel = LoadPanel(topPanel, uirFile, FORM_PREFLIGHT);
    return preflightPanel < 0 ? -1 : 0;
}

int preflight_panel() { return preflightPanel; }

void show_preflight_text(const char* title, const std::string& text)
{
    if (preflightPanel < 0) return;
    SetPanelTitle(preflightPanel, title);
    ResetTextBox(preflightPanel, PREFLIGHT_TEXT, text.c_str());
    DisplayPanel(preflightPanel);
}

// The menu-bar argument is unused. The report is built from the current set-points and bench
// configuration each time.
void show_preflight(int) { show_preflight_text(PREFLIGHT_TITLE, preflight_report(consigne, benchConfig)); }

void apply_and_check(int panel)
{
    // Any armed resume is given up before the set-points are applied, so Start runs the set-points
    // applied here rather than a resume chosen earlier.
    disarm_resume();
    apply_setpoints(panel);
    show_preflight(panel);
}

void resume_campaign(int)
{
    std::string dir;
    // A zero return means no directory was chosen, and then nothing changes.
    if (DirSelectPopup(benchConfig.racine, RESUME_TITLE, true, false, dir) == 0) return;
    resume_campaign_in(dir);
}

void resume_campaign_in(const std::string& dir)
{
    // Disarmed first, so a plan that fails to read leaves no earlier resume armed.
    disarm_resume();
    ResumePlan plan;
    std::string failure;
    // On failure only the reason is shown; the set-points stay as they were.
    if (read_resume_plan(dir, benchConfig, plan, failure) != 0) {
        show_preflight_text(RESUME_TITLE, failure + "\n");
        return;
    }
    consigne = plan.setpoints;
    Set_panel_control();
    apply_setpoints(benchConfig.panels[CONTROL].handle);
    // A resume is armed only while something remains. For example, saved 12 of total 12 arms
    // nothing, yet the set-points stay applied.
    if (plan.saved < plan.total) arm_resume(plan, consigne);
    show_preflight_text(RESUME_TITLE, resume_report(plan) + "\n" + preflight_report(consigne, benchConfig));
}

void open_resume_of(const std::string& dir)
{
    // refused_during_campaign writes the refusal's log line itself.
    if (refused_during_campaign()) return;
    resume_campaign_in(dir);
}
