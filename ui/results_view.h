// Results: finished campaigns reopened from their directories and plotted
// on a choice of axes, several overlaid, their reports written; and the
// export and zoom buttons of the live plot.
#pragma once

#include <string>
#include <vector>

// Loads the RESULTS panel inside the main window, hidden; 0, or -1 when the
// resource file has no such form.
int load_results_panel(int topPanel, const char* uirFile);
// The panel's handle; negative until it is loaded.
int results_panel();

// Shows these campaign directories on the RESULTS panel, in place of what it
// showed (overlaid when there are several), and the panel itself.
void show_campaigns(const std::vector<std::string>& dirs);
// Adds one campaign directory over those shown.
void overlay_campaign_dir(const std::string& dir);
// Shows a campaign rebuilt from the catalogue, in place of what was shown or over it.
struct CampaignResults;
void show_catalogued_results(const CampaignResults& campaign, bool overlay);
// Writes report.html in each campaign directory shown; gives the paths written.
std::vector<std::string> write_shown_reports();

// Routes of the menu bar (the argument is the menu bar) and of the RESULTS
// panel's buttons and rings (the panel).
void open_campaign(int);
void overlay_campaign(int);
void campaign_report(int menuBar);
void write_reports(int panel);
void change_results_axes(int panel);
void export_results_plot(int panel);
void reset_results_zoom(int panel);
// Routes of the GRAPH panel's buttons.
void export_live_plot(int panel);
void reset_live_zoom(int panel);

// A resumed campaign's live plot starts with the points its files hold
// already, read back from them, each on the curve of its input-voltage step.
void follow_resumed_campaigns();
