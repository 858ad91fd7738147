// The PREFLIGHT panel. It only shows: the check itself lives with the
// campaign and sends nothing to the instruments.
#include "ui/preflight_view.h"

#include "campaign/preflight.h"
#include "model/bench.h"
#include "ui/setpoint_panel.h"
#include "toolkit/controls.h"

namespace {

constexpr const char* PREFLIGHT_TITLE = "Pre-flight";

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

void show_preflight(int) { show_preflight_text(PREFLIGHT_TITLE, preflight_report(consigne, benchConfig)); }

void apply_and_check(int panel)
{
    apply_setpoints(panel);
    show_preflight(panel);
}
