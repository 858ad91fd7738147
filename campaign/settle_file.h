// The settle times of a campaign run in settle mode: a side file of the
// campaign directory, "settle.txt", beside the data files (whose format does
// not change). One line per saved point, in the order the points were saved:
// the data file's name, the seconds the point took to settle, and whether it
// settled before the cap; the n-th line of a data file's name is its n-th row.
#pragma once

#include <map>
#include <string>
#include <vector>

inline constexpr const char* SETTLE_FILE_NAME = "settle.txt";

struct SettleTime {
    double seconds;
    bool settled;  // false: acquired at the cap
};

// Appends the point just saved to the side file of `dir`; nothing for a
// campaign run unsaved or a point that did not wait in settle mode (NaN).
// False, with the reason, when the line could not be written.
bool record_settle_time(const std::string& dir, const std::string& dataFile, const SettleTime& time, std::string& failure);
// After a point is saved: its settle time to the side file of the campaign
// directory, a line that cannot be written logged. Nothing without settle mode.
void save_settle_time();
// The side file's line for one point, with its line end.
std::string settle_line(const std::string& dataFile, const SettleTime& time);
// The settle times of a campaign directory by data file name, row by row;
// empty without a side file. Lines that do not read are skipped.
std::map<std::string, std::vector<SettleTime>> read_settle_times(const std::string& dir);
