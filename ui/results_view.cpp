// The RESULTS panel and the export of plots. What is read and drawn comes
// from the campaign layer; this file only asks, shows and routes.
#include "ui/results_view.h"

#include "campaign/result_files.h"
#include "campaign/efficiency_map.h"
#include "campaign/results.h"
#include "campaign/resume.h"
#include "campaign/campaign_run.h"
#include "config/xml_file.h"
#include "model/bench.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"
#include "toolkit/screen_room.h"

namespace {

constexpr const char* OPEN_TITLE = "Open campaign";
constexpr const char* OVERLAY_TITLE = "Overlay campaign";
constexpr const char* REPORT_TITLE = "Campaign report";
constexpr const char* EXPORT_TITLE = "Export plot";
constexpr const char* EXPORT_TYPES = "Images (*.png *.svg *.pdf)";
// Filter and fallback extension of the export dialog; with_extension adds the fallback.
constexpr const char* EXPORT_PATTERN = "*.png";
constexpr const char* DEFAULT_EXTENSION = ".png";

// The panel's size the first time it is shown; the operator's own after that.
constexpr int FIRST_TOP = 0, FIRST_LEFT = 0, FIRST_WIDTH = 900, FIRST_HEIGHT = 560;

// Stays -1 until the panel loads; redraw does nothing while it is negative.
int resultsPanel = -1;
// Only the first display sets the FIRST_ placement; later displays keep whatever size and position
// the operator gave the panel.
bool shownBefore = false;
// The campaigns plotted, in order. Each one's index and their count go to campaign_curves, and
// every map view is built from all of them.
std::vector<CampaignResults> shown;

// Where the dialogs start: the campaign just run, or the bench's root directory.
std::string dialog_start() { return campaignDir[0] != '\0' ? std::string(campaignDir) : std::string(benchConfig.racine); }

// True only when the dialog gave a directory.
bool choose_dir(const char* title, std::string& dir) { return DirSelectPopup(dialog_start(), title, true, false, dir) != 0; }

int ring_value(Ctrl ring)
{
    int value = 0;
    GetCtrlVal(resultsPanel, ring, value);
    return value;
}

// The ring values are cast straight to the enums, so the rings' items must follow the enums'
// order.
ResultX chosen_x() { return ResultX(ring_value(RESULTS_X)); }
ResultY chosen_y() { return ResultY(ring_value(RESULTS_Y)); }

// Points are the data rows summed over the steps. For example, steps of 10, 12 and 8 rows give
// "name: 3 data files, 30 points", followed by each skipped line indented.
std::string account_of(const CampaignResults& campaign)
{
    size_t points = 0;
    for (const CampaignStep& step : campaign.steps) points += step.data.rows.size();
    std::string text = format_c("%s: %zu data files, %zu points\n", campaign.name.c_str(), campaign.steps.size(), points);
    for (const std::string& line : campaign.skipped) text += "  " + line + "\n";
    return text;
}

void show_panel()
{
    if (!shownBefore) {
        shownBefore = true;
        SetPanelAttribute(resultsPanel, ATTR_TOP, FIRST_TOP);
        SetPanelAttribute(resultsPanel, ATTR_LEFT, FIRST_LEFT);
        SetPanelAttribute(resultsPanel, ATTR_WIDTH, FIRST_WIDTH);
        SetPanelAttribute(resultsPanel, ATTR_HEIGHT, FIRST_HEIGHT);
    }
    DisplayPanel(resultsPanel);
}

// The Y ring's views after the curves of each campaign: the maps and the regulation plots of all shown.
constexpr int FIRST_MAP_VIEW = RESULT_Y_LOSSES + 1;

// The views are rebuilt from every shown campaign on each draw. An index past the last view leaves
// the already cleared graph empty.
void draw_map_view(size_t view)
{
    const std::vector<MapView> views = map_views(shown);
    if (view >= views.size()) return;
    SetGraphAxisNames(resultsPanel, RESULTS_PLOT, views[view].xName, views[view].yName);
    SetGraphTitle(resultsPanel, RESULTS_PLOT, views[view].title.c_str());
    for (const GraphCurve& curve : views[view].curves) PlotCurve(resultsPanel, RESULTS_PLOT, curve);
}

void redraw()
{
    if (resultsPanel < 0) return;
    DeleteGraphPlot(resultsPanel, RESULTS_PLOT, false);
    // A Y value at or past FIRST_MAP_VIEW picks a map view and ignores the X ring. For example,
    // RESULT_Y_LOSSES + 3 draws view 2.
    if (const int view = ring_value(RESULTS_Y); view >= FIRST_MAP_VIEW) {
        draw_map_view(size_t(view - FIRST_MAP_VIEW));
        std::string account;
        for (const CampaignResults& campaign : shown) account += account_of(campaign);
        ResetTextBox(resultsPanel, RESULTS_TEXT, account.c_str());
        show_panel();
        return;
    }
    const ResultX x = chosen_x();
    const ResultY y = chosen_y();
    SetGraphAxisNames(resultsPanel, RESULTS_PLOT, result_x_name(x), result_y_name(y));
    SetGraphTitle(resultsPanel, RESULTS_PLOT, "");
    std::string account;
    for (size_t c = 0; c < shown.size(); ++c) {
        for (const GraphCurve& curve : campaign_curves(shown[c], x, y, int(c), int(shown.size())))
            PlotCurve(resultsPanel, RESULTS_PLOT, curve);
        account += account_of(shown[c]);
    }
    ResetTextBox(resultsPanel, RESULTS_TEXT, account.c_str());
    show_panel();
}

// The extension picks the format; a name without one is written as PNG.
std::string with_extension(std::string path)
{
    // A dot before the last slash belongs to a directory. For example, "/data/run.1/plot" becomes
    // "/data/run.1/plot.png", while "plot.svg" is kept as it is.
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) path += DEFAULT_EXTENSION;
    return path;
}

void export_plot(int panel, Ctrl graph)
{
    std::string path;
    if (FileSelectPopup(dialog_start(), EXPORT_PATTERN, EXPORT_TYPES, EXPORT_TITLE, VAL_SAVE_BUTTON, false, true, true,
                        path) == 0)
        return;
    path = with_extension(path);
    save_LOG(EXPORT_TITLE);
    save_LOGf("  %s", path.c_str());
    // The log holds the title and path even when the save fails; only a nonzero return adds FAIL.
    if (SaveGraphImage(panel, graph, path) != 0) save_LOG("    FAIL");
}

void log_report(const std::string& path, const std::string& dir)
{
    save_LOG(REPORT_TITLE);
    // An empty path means no report was written, so the campaign directory is logged instead,
    // followed by FAIL.
    save_LOGf("  %s", path.empty() ? dir.c_str() : path.c_str());
    if (path.empty()) save_LOG("    FAIL");
}

}  // namespace

int load_results_panel(int topPanel, const char* uirFile)
{
    resultsPanel = LoadPanel(topPanel, uirFile, FORM_RESULTS);
    return resultsPanel < 0 ? -1 : 0;
}

int results_panel() { return resultsPanel; }

void show_campaigns(const std::vector<std::string>& dirs)
{
    shown.clear();
    for (const std::string& dir : dirs) shown.push_back(read_campaign(dir));
    // The zoom is reset because the campaigns are replaced; overlay_campaign_dir keeps the zoom so
    // the added curves land in the current view.
    ResetGraphZoom(resultsPanel, RESULTS_PLOT);
    redraw();
}

void overlay_campaign_dir(const std::string& dir)
{
    shown.push_back(read_campaign(dir));
    redraw();
}

void show_catalogued_results(const CampaignResults& campaign, bool overlay)
{
    if (!overlay) {
        shown.clear();
        ResetGraphZoom(resultsPanel, RESULTS_PLOT);
    }
    shown.push_back(campaign);
    redraw();
}

std::vector<std::string> write_shown_reports()
{
    std::vector<std::string> paths;
    for (const CampaignResults& campaign : shown) {
        const std::string path = write_campaign_report(campaign);
        log_report(path, campaign.dir);
        // Each campaign is logged whether or not its report was written, but only written paths
        // are returned.
        if (!path.empty()) paths.push_back(path);
    }
    return paths;
}

void open_campaign(int)
{
    std::string dir;
    if (choose_dir(OPEN_TITLE, dir)) show_campaigns({dir});
}

void overlay_campaign(int)
{
    std::string dir;
    if (choose_dir(OVERLAY_TITLE, dir)) overlay_campaign_dir(dir);
}

void campaign_report(int)
{
    std::string dir;
    if (!choose_dir(REPORT_TITLE, dir)) return;
    // Reads a directory that need not be shown and leaves the panel as it is.
    log_report(write_campaign_report(read_campaign(dir)), dir);
}

void write_reports(int)
{
    std::string text;
    // The text box is replaced by the written paths only: failures appear in the log alone, and an
    // empty box means none was written.
    for (const std::string& path : write_shown_reports()) text += "Report written: " + path + "\n";
    SetCtrlVal(resultsPanel, RESULTS_TEXT, text.c_str());
}

void follow_resumed_campaigns()
{
    // Kept across calls so that calling again replaces the earlier observer instead of adding a
    // second.
    static int observer = 0;
    if (observer) forget_campaign_observer(observer);
    observer = observe_campaign([](const CampaignEvent& event) {
        // Acts only when a campaign starts while a resume is armed. It then draws the resumed
        // directory's points as efficiency against input power, as campaign 0 of 1, on the live
        // GRAPH plot.
        const ResumePlan* resumed = event.kind == CampaignEventKind::Started ? armed_resume() : nullptr;
        if (!resumed) return;
        const int graph = benchConfig.panels[GRAPH].handle;
        for (const GraphCurve& curve : campaign_curves(read_campaign(resumed->dir), RESULT_X_PIN, RESULT_Y_EFFICIENCY, 0, 1))
            PlotCurve(graph, GRAPH_PLOT, curve);
    });
}

// Any change of either ring redraws everything.
void change_results_axes(int) { redraw(); }
void export_results_plot(int panel) { export_plot(panel, RESULTS_PLOT); }
void reset_results_zoom(int panel) { ResetGraphZoom(panel, RESULTS_PLOT); }
void export_live_plot(int panel) { export_plot(panel, GRAPH_PLOT); }
void reset_live_zoom(int panel) { ResetGraphZoom(panel, GRAPH_PLOT); }
