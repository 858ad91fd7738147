// Reading a campaign's data file back: the header's column names and every
// row that is whole, whatever wrote the file.
//
// The program writes a header line starting "temps(s)", then one row per
// point: the time as an integer, then tab-separated numbers in scientific
// notation with an exponent of two or three digits. A file cut short by a
// crash, edited by hand (extra columns, CR LF line ends, comment lines) or
// not written by the program is read as far as it is sound: a row is kept
// only when it has a number in every column of the header, and the rest is
// counted in `skipped`. Reading never throws and never depends on the locale.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

// Header names (without their tab) of the columns the readers look up; the
// writer of the data files takes them from here too.
inline constexpr std::string_view DAT_TIME = "temps(s)";
inline constexpr std::string_view DAT_PIN = "Pin(W)";
inline constexpr std::string_view DAT_ERR_PIN = "ErrPin(W)";
inline constexpr std::string_view DAT_IOUT = "Iout(A)";
inline constexpr std::string_view DAT_POUT = "Pout(W)";
inline constexpr std::string_view DAT_ERR_POUT = "ErrPout(W)";
inline constexpr std::string_view DAT_EFFICIENCY = "Efficiency (%)";
inline constexpr std::string_view DAT_EFFICIENCY_MIN = "ErrMinEfficiency (%)";
inline constexpr std::string_view DAT_EFFICIENCY_MAX = "ErrMaxEfficiency (%)";
// The auxiliary channels, in the order they are written when switched on.
inline constexpr std::array<std::string_view, 6> DAT_OPTIONAL_COLUMNS = {
    "V3 (V)", "V4 (V)", "I3 (A)", "I4 (A)", "P3 (W)", "P4 (W)",
};

struct DatFile {
    bool opened = false;               // the file could be read at all
    bool ours = false;                 // its first line is the program's header
    std::vector<std::string> columns;  // header names in file order, "temps(s)" first
    std::vector<std::vector<double>> rows;  // the whole rows, each with columns.size() values

    // What was left out, one entry per line: comment lines, rows cut short,
    // rows with a field that is not a number, every line of a file that is
    // not the program's.
    struct Skip {
        int line;            // from 1
        std::string reason;  // e.g. "comment line", "row cut short"
    };
    std::vector<Skip> skipped;

    // The column's index, or -1 when the header has no such column.
    int column(std::string_view name) const;
    bool has(std::string_view name) const { return column(name) >= 0; }
    // A row's value in a named column; NaN when the column is missing.
    double value(size_t row, std::string_view name) const;
};

// Reads one data file. Never fails: an unreadable file gives opened false.
DatFile read_dat_file(const std::string& path);
// The same on the file's text.
DatFile parse_dat_text(std::string_view text);

// One line saying what a reading left out, e.g.
// "skipped 2 comment lines (1, 5); 1 row cut short (14)"; empty when nothing was.
std::string skipped_summary(const DatFile& file);
