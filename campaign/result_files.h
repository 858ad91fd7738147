// The result files of a saved campaign: a time-stamped directory holding a
// copy of the set-points, the campaign's log.txt and one tab-separated data
// file per input-voltage step.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "campaign/measure_point.h"
#include "model/bench.h"

// The current campaign directory; empty when the campaign runs unsaved.
extern char campaignDir[PATH_SIZE];
// The data file of the current input-voltage step, or null.
extern FILE* dataFile;

// Asks the operator where to save and prepares the campaign directory: made
// only when every file of the campaign fits under it, locked for this
// program, with the set-points' copy and the grid they lay out beside the
// data. 0 when a directory was chosen and made; 1 when the campaign runs
// unsaved (dialog cancelled, or the directory could not be made: the reason
// is logged and given by campaign_dir_failure).
int save_dir_init();
// Whether every file of a campaign on these set-points fits under the
// directory a campaign would make in `chosen` now; false with the reason.
bool campaign_fits_under(const std::string& chosen, const Consigne& setpoints, std::string& failure);
// Why the last campaign directory could not be made or taken up; empty when it was.
std::string campaign_dir_failure();
// Locks a campaign directory for this program, which writes one at a time
// (a lock held on another is given up). True when it holds it now; false
// with the reason, e.g. "DIR is in use by process 1234".
bool hold_campaign_dir(const std::string& dir, std::string& failure);
// Gives up the lock of the campaign directory, if one is held.
void release_campaign_dir();
// How the set-points differ from the grid the campaign directory's files were
// laid out with, e.g. "Vin_STOP is 3.000E+01 in consigne.xml, 2.400E+01 when
// the campaign started"; empty when they match, or for a directory made before
// the grid was kept.
std::string grid_difference(const std::string& dir, const Consigne& setpoints);
// The set-points that lay out the campaign's files, as grid.txt holds them.
std::string grid_text(const Consigne& setpoints);
// Empty when the text of a step's file (or nothing) is a data file of the
// program that a resume may go on with; otherwise why it is not.
std::string data_file_problem(std::string_view text);
// A campaign run without an operator saves under this directory as if it had
// been chosen in the dialog; empty (the default) asks the operator.
void set_campaign_root(const std::string& directory);
// True while such a directory is set: a campaign that cannot save there must not run.
bool saving_without_dialog();
// Takes up an existing campaign directory again, locked for this program: its
// log.txt is continued, its consigne.xml left as it is. 0, or 1 when the
// directory cannot be used (the reason logged and in campaign_dir_failure).
int resume_dir_init(const std::string& directory);
// Opens the data file of the current input-voltage step and writes its
// header; the bench's channel switches as they are now fix its columns. 0,
// or -1 when the file cannot be created.
int save_mesure_init(int cycle);
// Opens the data file of a step that a resumed campaign goes on with, under
// the name the step was given, never through a symbolic link and only when
// it is a data file of the program: its whole rows are kept and new rows
// follow them with the columns of its header; a last row cut short by the end
// of the program is dropped (and logged); a file not there yet is created
// with its header. 0, or -1.
int save_mesure_continue(const std::string& name);
// Writes the current point's row, with its error bounds. Always 0.
int save_mesure();
// True when the campaign's directory lacks a data file or a row it should
// hold: one could not be made, or a write failed (each logged). The first
// such failure stops the campaign (stopRequested), as nothing more is saved.
bool campaign_files_failed();
// The name of the data file open now (or last open) in the campaign directory.
const std::string& data_file_in_use();
// Closes the data file of the current step, if one is open.
void close_data_file();

// The name of a step's data file; a later step of the campaign whose values
// print alike (occurrence 2, 3...) gets a distinguishing suffix.
std::string data_file_name(int phases, int mode, double vin, double vout, int cycle, int occurrence = 1);
// The header line and one row of a data file, each ending with its line end.
std::string data_header(const BenchConfig& bench);
std::string data_row(int32_t elapsed, const MeasurePoint& point, const BenchConfig& bench);
