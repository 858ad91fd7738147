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
// Opens the data file of the current input-voltage step and writes its
// header. 0, or -1 when the file cannot be created.
int save_mesure_init(int cycle);
// Writes the current point's row, with its error bounds. Always 0.
int save_mesure();
// Closes the data file of the current step, if one is open.
void close_data_file();

// The name of a step's data file.
std::string data_file_name(int phases, int mode, double vin, double vout, int cycle);
// The header line and one row of a data file, each ending with its line end.
std::string data_header(const BenchConfig& bench);
std::string data_row(int32_t elapsed, const MeasurePoint& point, const BenchConfig& bench);
