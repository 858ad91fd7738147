// The PREFLIGHT panel: the check of the set-points before a campaign, shown
// by Apply and by its View item, and the account of a campaign to resume.
#pragma once

#include <string>

// Loads the panel inside the main window, hidden; 0, or -1 when the
// resource file has no such form.
int load_preflight_panel(int topPanel, const char* uirFile);
// The panel's handle; negative until it is loaded.
int preflight_panel();

// Shows a text in the panel under a title, replacing what it showed.
void show_preflight_text(const char* title, const std::string& text);

// Routes: the check of the current set-points (View menu), and Apply
// followed by it (Apply also gives up a resume chosen before: the campaign
// Start runs is then the one applied).
void show_preflight(int menuBar);
void apply_and_check(int panel);
// File > Resume campaign: a campaign directory chosen, its set-points applied,
// what it holds and what remains shown; the next Start runs only what remains.
void resume_campaign(int menuBar);
// The same with the directory already chosen (what the dialog would give).
void resume_campaign_in(const std::string& dir);
// The one-click way to it, e.g. for an interrupted campaign named at start-up
// (campaign/interrupted.h): File > Resume campaign with that directory
// chosen. Refused, with the log line of the menu's refusal, while a campaign runs.
void open_resume_of(const std::string& dir);
