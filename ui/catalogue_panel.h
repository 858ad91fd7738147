// The CATALOGUE panel: the device under test and a note for the next Start,
// and the campaigns of the catalogue found by device, serial, note (a part of
// each, in either case), revision, bench, date, input voltage and how they
// ended, opened or overlaid in the Results panel from the catalogue alone
// (their folders may be on another bench), or their points exported as CSV.
#pragma once

#include <string>

// Loads the panel inside the main window, hidden, and takes up its routes
// and the menu item that shows it; 0, or -1 when the resource file has no such form.
int load_catalogue_panel(int topPanel, const char* uirFile);
int catalogue_panel();
void show_catalogue_panel();
// The campaigns found with the panel's filters now; their number, or -1 (the reason on the panel).
int find_catalogued_campaigns();
// Opens (or overlays) the campaign in that row of the list in the Results panel; false when it cannot.
bool open_catalogued_campaign(int row, bool overlay);
// Writes the points of the campaigns the panel's filters find to `path` as
// CSV (what tarvolen --query --points writes), as the Export button does
// once a file is chosen; false when it cannot (the reason on the panel).
bool export_catalogued_points(const std::string& path);
