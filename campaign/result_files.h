// The result files of a saved campaign: a time-stamped directory holding a
// copy of the set-points, the campaign's log.txt and one tab-separated data
// file per input-voltage step.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "campaign/measure_point.h"
#include "model/bench.h"

// The current campaign directory; empty when the campaign runs unsaved.
extern char campaignDir[PATH_SIZE];
// The data file of the current input-voltage step, or null.
extern FILE* dataFile;

// Asks the operator where to save and prepares the campaign directory.
// 0 when a directory was chosen and made; 1 when the campaign runs unsaved
// (dialog cancelled, or the directory could not be made).
int save_dir_init();
// A campaign run without an operator saves under this directory as if it had
// been chosen in the dialog; empty (the default) asks the operator.
void set_campaign_root(const std::string& directory);
// True while such a directory is set: a campaign that cannot save there must not run.
bool saving_without_dialog();
// Takes up an existing campaign directory again: its log.txt is continued,
// its consigne.xml left as it is. 0, or 1 when the directory cannot be used
// and the campaign runs unsaved.
int resume_dir_init(const std::string& directory);
// Opens the data file of the current input-voltage step and writes its
// header. 0, or -1 when the file cannot be created.
int save_mesure_init(int cycle);
// Opens the data file of a step that a resumed campaign goes on with, under
// the name the step was given: its whole rows are kept and new rows follow
// them; a last row cut short by the end of the program is dropped (and
// logged); a file not there yet is created with its header. 0, or -1.
int save_mesure_continue(const std::string& name);
// Writes the current point's row, with its error bounds. Always 0.
int save_mesure();
// True when the campaign's directory lacks a data file or a row it should
// hold: one could not be made, or a write failed (each logged).
bool campaign_files_failed();
// Closes the data file of the current step, if one is open.
void close_data_file();

// The name of a step's data file; a later step of the campaign whose values
// print alike (occurrence 2, 3...) gets a distinguishing suffix.
std::string data_file_name(int phases, int mode, double vin, double vout, int cycle, int occurrence = 1);
// The header line and one row of a data file, each ending with its line end.
std::string data_header(const BenchConfig& bench);
std::string data_row(int32_t elapsed, const MeasurePoint& point, const BenchConfig& bench);
