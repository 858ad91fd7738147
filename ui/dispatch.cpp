#include "ui/dispatch.h"

#include "campaign/campaign_run.h"
#include "campaign/sweep.h"
#include "config/factory.h"
#include "driver/watchdog_link.h"
#include "instruments/pm_range.h"
#include "instruments/slot_setup.h"
#include "model/campaign_state.h"
#include "ui/port_panel.h"
#include "ui/preflight_view.h"
#include "ui/reconnect.h"
#include "ui/results_view.h"
#include "ui/setpoint_panel.h"
#include "ui/status_strip.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

int startOverride = 0;

namespace {

// The text box of the LOG panel keeps this margin inside the panel.
constexpr int LOG_TEXT_HEIGHT_MARGIN = 10;
constexpr int LOG_TEXT_WIDTH_MARGIN = 5;

int panel_handle(PanelKey key) { return benchConfig.panels[key].handle; }

void quit_now() { QuitUserInterface(0); }

// The question's follower: a campaign that ends while the question is open
// leaves nothing to ask about.
int questionObserver = 0;

void forget_question_observer()
{
    if (questionObserver) forget_campaign_observer(questionObserver);
    questionObserver = 0;
}

void dismiss_question_at_end(const CampaignEvent& event)
{
    if (event.kind != CampaignEventKind::Ended) return;
    DismissQuestion();
    forget_question_observer();
}

// Quitting during a campaign asks first, without holding the campaign up:
// it runs on while the question is open, and Yes stops it (the stop sequence,
// as a quit request always runs it) and quits. At rest it quits at once.
void quit_unless_declined()
{
    if (!campaign_running()) {
        quit_now();
        return;
    }
    if (!questionObserver) questionObserver = observe_campaign(dismiss_question_at_end);
    AskQuestion("Quit Tarvolen",
                "A campaign is running. Quit stops it (supply, generator outputs and load off) and ends the "
                "program. Quit?",
                quit_now);
}

void quit(int) { quit_unless_declined(); }
void show_log(int) { DisplayPanel(panel_handle(LOG)); }
void show_about(int) { DisplayPanel(panel_handle(ABOUT)); }
// A closed panel is only hidden: its View item brings it back.
template <PanelKey key>
void show_panel(int)
{
    DisplayPanel(panel_handle(key));
}
void reset_panels(int) { init_reset_panel(); }
void set_power_meter_ranges(int) { init_PM_CAL(); }
// The menu items that would change the set-points or the plan under a
// running sweep: unavailable while it runs.
constexpr MenuItem campaignLockedItems[] = {MENU_LOAD_SETPOINTS,  MENU_RESUME_CAMPAIGN,   MENU_RECONNECT_POWER,
                                            MENU_RECONNECT_LOAD,  MENU_RECONNECT_AFG,     MENU_RECONNECT_AFG_2,
                                            MENU_RECONNECT_PM};

void lock_campaign_items(bool locked)
{
    for (MenuItem item : campaignLockedItems) SetMenuBarAttribute(benchConfig.menuBar, item, ATTR_MENU_DIMMED, locked);
}

// The route of a locked item, refused with a log line if it is reached while a campaign runs.
template <void (*action)(int menuBar)>
void unless_campaign_runs(int menuBar)
{
    if (!refused_during_campaign()) action(menuBar);
}

// The end of a campaign undims the CONTROL lock group, which overlaps the
// groups the control mode and the phase count dim: their dimming is put back.
void start_campaign(int)
{
    if (std::string why; !watchdog_lets_start(WATCHDOG_START_WAIT_MS, why)) {
        save_LOGf("   ERROR Start refused: %s", why.c_str());
        return;
    }
    lock_campaign_items(true);
    fnct_start();
    lock_campaign_items(false);
    show_mode_and_phase_dimming();
}

// Runs nested inside the sweep: the outputs go off at once, and the sweep
// returns at its next check. With no campaign it still sends the stop
// sequence, and Start stays as it was: dimmed after an edit or a refused
// Apply, so no campaign runs on set-points the panel does not show.
void stop_campaign(int)
{
    const int measure = panel_handle(MEASURE);
    int startDimmed = 1;
    GetCtrlAttribute(measure, MEASURE_START, ATTR_DIMMED, startDimmed);
    note_campaign_stop(StopReason::Operator, "the operator");
    // A slot's set-up (a reconnect) may be waiting on its profile's start-up steps.
    if (slot_set_up_running()) RequestStop();
    fnct_stop();
    if (!campaign_running()) SetCtrlAttribute(measure, MEASURE_START, ATTR_DIMMED, startDimmed);
    show_mode_and_phase_dimming();
}

void toggle_verbose_log(int menuBar)
{
    verboseLog = !verboseLog;
    SetMenuBarAttribute(menuBar, MENU_VERBOSE_LOG, ATTR_CHECKED, verboseLog);
}

// Switching the override off hides its indicator but leaves Start as it is.
void toggle_start_override(int menuBar)
{
    startOverride = !startOverride;
    SetMenuBarAttribute(menuBar, MENU_RUN_WITHOUT_ALL, ATTR_CHECKED, startOverride);
    SetCtrlAttribute(panel_handle(MEASURE), MEASURE_OVERRIDE, ATTR_CTRL_VISIBLE, startOverride);
    if (startOverride) SetCtrlAttribute(panel_handle(MEASURE), MEASURE_START, ATTR_CTRL_VISIBLE, 1);
    show_connections();
}

template <typename Key, typename Action>
struct Route {
    Key key;
    Action action;  // null: a route whose action is not built yet
};

using MenuRoute = Route<MenuItem, void (*)(int menuBar)>;
using ControlRoute = Route<Ctrl, void (*)(int panel)>;

// Menu items in menu order.
const MenuRoute menuRoutes[] = {
    {MENU_SAVE_SETPOINTS, save_setpoints_to_file},
    {MENU_LOAD_SETPOINTS, unless_campaign_runs<load_setpoints_from_file>},
    {MENU_RESUME_CAMPAIGN, unless_campaign_runs<resume_campaign>},
    {MENU_OPEN_CAMPAIGN, open_campaign},
    {MENU_OVERLAY_CAMPAIGN, overlay_campaign},
    {MENU_CAMPAIGN_REPORT, campaign_report},
    {MENU_QUIT, quit},
    {MENU_SETPOINTS, show_setpoint_panel},
    {MENU_RUN_WITHOUT_ALL, toggle_start_override},
    {MENU_CONFIG_POWER, open_port_dialog<POWER>},
    {MENU_CONFIG_LOAD, open_port_dialog<LOAD>},
    {MENU_CONFIG_AFG, open_port_dialog<AFG>},
    {MENU_CONFIG_AFG_2, open_port_dialog<AFG_2>},
    {MENU_CONFIG_PM, open_port_dialog<PM>},
    {MENU_RECONNECT_POWER, reconnect_route<POWER>},
    {MENU_RECONNECT_LOAD, reconnect_route<LOAD>},
    {MENU_RECONNECT_AFG, reconnect_route<AFG>},
    {MENU_RECONNECT_AFG_2, reconnect_route<AFG_2>},
    {MENU_RECONNECT_PM, reconnect_route<PM>},
    {MENU_PM_RANGES, set_power_meter_ranges},
    {MENU_RESET_PANELS, reset_panels},
    {MENU_VERBOSE_LOG, toggle_verbose_log},
    {MENU_MEASURE, show_panel<MEASURE>},
    {MENU_GRAPH, show_panel<GRAPH>},
    {MENU_LOG, show_log},
    {MENU_PREFLIGHT, show_preflight},
    {MENU_ABOUT, show_about},
};

const ControlRoute buttonRoutes[] = {
    {PORT_RS232, choose_port_type<0>},
    {PORT_GPIB, choose_port_type<1>},
    {PORT_USB, choose_port_type<2>},
    {PORT_ETH, choose_port_type<3>},
    {PORT_OK, accept_port_settings},
    {PORT_FIND, find_instruments},
    {PORT_FIND_LIST, choose_found_instrument},
    {CONTROL_REFRESH, refresh_setpoints},
    {CONTROL_MODE, change_control_mode},
    {CONTROL_V3, switch_channel_route<CHANNEL_V3>},
    {CONTROL_V4, switch_channel_route<CHANNEL_V4>},
    {CONTROL_I3, switch_channel_route<CHANNEL_I3>},
    {CONTROL_I4, switch_channel_route<CHANNEL_I4>},
    {CONTROL_P3, switch_channel_route<CHANNEL_P3>},
    {CONTROL_P4, switch_channel_route<CHANNEL_P4>},
    {CONTROL_APPLY, apply_and_check},
    {MEASURE_START, start_campaign},
    {MEASURE_STOP, stop_campaign},
    {TOP_STOP, stop_campaign},
    {TOP_ACKNOWLEDGE, acknowledge_alarm},
    {TOP_RESUME, resume_interrupted_campaign},
    {GRAPH_RESET_ZOOM, reset_live_zoom},
    {GRAPH_EXPORT, export_live_plot},
    {RESULTS_OPEN, open_campaign},
    {RESULTS_OVERLAY, overlay_campaign},
    {RESULTS_REPORT, write_reports},
    {RESULTS_EXPORT, export_results_plot},
    {RESULTS_RESET_ZOOM, reset_results_zoom},
};

const ControlRoute ringRoutes[] = {
    {CONTROL_PHASE, change_phase_count},
    {RESULTS_Y, change_results_axes},
    {RESULTS_X, change_results_axes},
};

template <typename Routes, typename Key>
auto route_of(const Routes& routes, Key key) -> decltype(routes[0].action)
{
    for (const auto& route : routes)
        if (route.key == key) return route.action;
    return nullptr;
}

template <size_t N>
int route_control(const ControlRoute (&routes)[N], int panel, Ctrl control, int event)
{
    if (event != EVENT_COMMIT) return 0;
    if (auto action = route_of(routes, control)) action(panel);
    return 0;
}

}  // namespace

bool refused_during_campaign()
{
    if (campaign_running()) save_LOG("   ERROR not while a campaign runs: Stop it first");
    return campaign_running();
}

void register_callbacks()
{
    RegisterMenuCallback("CVI_menu", CVI_menu);
    RegisterControlCallback("CVI_button", CVI_button);
    RegisterControlCallback("CVI_ring", CVI_ring);
    RegisterControlCallback("CVI_close", CVI_close);
    RegisterControlCallback("fnct_ctrl", fnct_ctrl);
    RegisterPanelCallback("CVI_panel_size", CVI_panel_size);
}

void read_panel_placement(PanelKey key)
{
    PanelPlacement& placement = benchConfig.panels[key];
    for (const PanelGeometryField& geometry : panelGeometry)
        GetPanelAttribute(placement.handle, geometry.attribute, placement.*geometry.field);
}

void CVI_menu(int menuBar, MenuItem item, void*, int)
{
    if (auto action = route_of(menuRoutes, item)) action(menuBar);
}

int CVI_button(int panel, Ctrl control, int event, void*, int, int)
{
    return route_control(buttonRoutes, panel, control, event);
}

int CVI_ring(int panel, Ctrl control, int event, void*, int, int)
{
    return route_control(ringRoutes, panel, control, event);
}

int CVI_close(int panel, Ctrl, int event, void*, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    if (panel == panel_handle(TOP))
        quit_unless_declined();
    else
        HidePanel(panel);
    return 0;
}

int CVI_panel_size(int panel, int event, void*, int, int)
{
    if (event != EVENT_PANEL_SIZE || panel != panel_handle(LOG)) return 0;
    read_panel_placement(LOG);
    const PanelPlacement& placement = benchConfig.panels[LOG];
    SetCtrlAttribute(panel, LOG_TEXT, ATTR_CTRL_HEIGHT, placement.height - LOG_TEXT_HEIGHT_MARGIN);
    SetCtrlAttribute(panel, LOG_TEXT, ATTR_CTRL_WIDTH, placement.width - LOG_TEXT_WIDTH_MARGIN);
    return 0;
}
