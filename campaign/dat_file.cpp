// Reading a data file back, row by row, keeping only what is whole.
#include "campaign/dat_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>

namespace {

// Larger files are read up to here: no campaign comes near it.
constexpr size_t MAX_FILE_BYTES = size_t(1) << 30;
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
constexpr char COMMENT = '#';
// Line numbers a summary names for one reason before it says "...".
constexpr size_t LINES_NAMED = 3;

constexpr const char* EMPTY_FILE = "empty file";
constexpr const char* NOT_OURS = "no \"temps(s)\" header, not a data file";
constexpr const char* COMMENT_LINE = "comment line";
constexpr const char* CUT_ROW = "row cut short";
constexpr const char* LONG_ROW = "row with more fields than the header";
constexpr const char* NOT_A_NUMBER = "field not a number";
constexpr const char* TOO_LARGE = "file beyond 1 GiB, rest not read";

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \r") - first + 1);
}

std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(trimmed(line.substr(start, tab == std::string_view::npos ? tab : tab - start)));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

// A whole field as a number, in the C locale's notation; false when any of it is not.
bool parse_number(std::string_view field, double& value)
{
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return false;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size();
}

// How many digits follow the E of a number in scientific notation (0 when none).
size_t exponent_digits(std::string_view field)
{
    const size_t e = field.find_last_of("eE");
    if (e == std::string_view::npos) return 0;
    size_t digits = 0;
    for (char c : field.substr(e + 1)) digits += c >= '0' && c <= '9';
    return digits;
}

// A last line without its line end may have been cut inside its last number:
// the program writes every number with one exponent width, so a shorter
// exponent there gives the cut away.
bool last_number_whole(const std::vector<std::string_view>& fields)
{
    if (fields.size() < 3) return true;
    return exponent_digits(fields.back()) == exponent_digits(fields[1]);
}

struct Line {
    std::string_view text;
    int number;
    bool ended;  // by a line feed
};

class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}
    bool next(Line& line)
    {
        if (position_ >= text_.size()) return false;
        const size_t end = text_.find('\n', position_);
        line.ended = end != std::string_view::npos;
        line.text = text_.substr(position_, line.ended ? end - position_ : std::string_view::npos);
        line.number = ++number_;
        position_ = line.ended ? end + 1 : text_.size();
        return true;
    }

private:
    std::string_view text_;
    size_t position_ = 0;
    int number_ = 0;
};

bool is_comment(std::string_view line) { return !line.empty() && line.front() == COMMENT; }

// Reads one row into the file, or says why it was left out.
void read_row(DatFile& file, const Line& line, std::string_view content)
{
    const std::vector<std::string_view> fields = fields_of(content);
    if (fields.size() > file.columns.size()) {
        file.skipped.push_back({line.number, LONG_ROW});
        return;
    }
    std::vector<double> row(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        if (parse_number(fields[i], row[i])) continue;
        // An empty or half-written field at the end is a row the crash cut.
        const bool atEnd = i + 1 == fields.size();
        file.skipped.push_back({line.number, atEnd && !line.ended ? CUT_ROW : NOT_A_NUMBER});
        return;
    }
    if (fields.size() < file.columns.size() || (!line.ended && !last_number_whole(fields))) {
        file.skipped.push_back({line.number, CUT_ROW});
        return;
    }
    file.rows.push_back(std::move(row));
}

void read_header(DatFile& file, std::string_view content)
{
    for (std::string_view name : fields_of(content)) file.columns.emplace_back(name);
}

}  // namespace

int DatFile::column(std::string_view name) const
{
    const auto found = std::find(columns.begin(), columns.end(), name);
    return found == columns.end() ? -1 : int(found - columns.begin());
}

double DatFile::value(size_t row, std::string_view name) const
{
    const int index = column(name);
    if (index < 0 || row >= rows.size()) return std::numeric_limits<double>::quiet_NaN();
    return rows[row][size_t(index)];
}

DatFile parse_dat_text(std::string_view text)
{
    DatFile file;
    file.opened = true;
    if (text.substr(0, UTF8_BOM.size()) == UTF8_BOM) text.remove_prefix(UTF8_BOM.size());
    LineReader lines(text);
    Line line;
    while (lines.next(line)) {
        const std::string_view content = trimmed(line.text);
        if (content.empty()) continue;
        if (is_comment(content)) {
            file.skipped.push_back({line.number, COMMENT_LINE});
        } else if (file.ours) {
            read_row(file, line, content);
        } else if (fields_of(content).front() == DAT_TIME) {
            file.ours = true;
            read_header(file, content);
        } else {
            // Not the program's file: nothing in it can be trusted as a row.
            file.skipped.push_back({line.number, NOT_OURS});
            return file;
        }
    }
    if (!file.ours && file.skipped.empty()) file.skipped.push_back({1, EMPTY_FILE});
    return file;
}

DatFile read_dat_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text;
    char buffer[1 << 16];
    bool tooLarge = false;
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, size_t(in.gcount()));
        if (text.size() >= MAX_FILE_BYTES) {
            tooLarge = true;
            break;
        }
    }
    if (in.bad()) return {};
    DatFile file = parse_dat_text(text);
    if (tooLarge) file.skipped.push_back({int(std::count(text.begin(), text.end(), '\n')) + 1, TOO_LARGE});
    return file;
}

std::string skipped_summary(const DatFile& file)
{
    std::vector<std::string> reasons;  // in order of first appearance
    for (const DatFile::Skip& skip : file.skipped)
        if (std::find(reasons.begin(), reasons.end(), skip.reason) == reasons.end()) reasons.push_back(skip.reason);
    std::string summary;
    for (const std::string& reason : reasons) {
        std::vector<int> lines;
        for (const DatFile::Skip& skip : file.skipped)
            if (skip.reason == reason) lines.push_back(skip.line);
        std::string named;
        for (size_t i = 0; i < std::min(lines.size(), LINES_NAMED); ++i)
            named += (i ? ", " : "") + std::to_string(lines[i]);
        if (lines.size() > LINES_NAMED) named += ", ...";
        summary += summary.empty() ? "skipped " : "; ";
        summary += lines.size() == 1 ? reason + " (line " + named + ")"
                                     : std::to_string(lines.size()) + " x " + reason + " (lines " + named + ")";
    }
    return summary;
}
