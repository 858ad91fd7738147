// A finished campaign read back, plotted and reported.
#include "campaign/results.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

#include "campaign/efficiency_map.h"
#include "campaign/plot.h"
#include "config/setpoint_file.h"
#include "config/xml_file.h"

namespace fs = std::filesystem;

namespace {

// read_campaign takes every regular file with this extension as a step, whether or not its name
// matches dataFileName.
constexpr const char* DATA_EXTENSION = ".dat";
constexpr const char* SETPOINT_FILE = "consigne.xml";
constexpr const char* LOG_FILE = "log.txt";
// Written into the campaign directory itself, replacing any report already there.
constexpr const char* REPORT_FILE = "report.html";

// "Ph_2_Vin12.0_Vout_5.0_C0.dat", "Ph_1_Vin24.0_ALPHA_40.0_C1_2.dat" (a second file of a name).
const std::regex dataFileName(R"(Ph_(\d+)_Vin(-?[0-9.]+)_(Vout|ALPHA)_(-?[0-9.]+)_C(\d+)(_\d+)?\.dat)");

// How the connection at start-up logs an instrument (instruments/port.cpp).
constexpr std::string_view INSTRUMENT_LINE = "INSTRUMENT ";
// After an INSTRUMENT line, the next message is either this marker, followed by one indented line
// per identity field, or FAIL_LINE.
constexpr std::string_view IDENTITY_LINE = "+++";
constexpr std::string_view FAIL_LINE = "  FAIL";
constexpr std::string_view FIELD_INDENT = "  ";
// A log line's message starts after the first space followed by a tab; a line without that pair is
// taken whole as its message.
constexpr std::string_view STAMP_END = " \t";

// Overlaid campaigns: a hue and a point style each, the steps from dark to light.
constexpr double familyHues[] = {215, 5, 130, 280, 30, 180};
// Families cycle through three styles and six hues, so family 3 shares family 0's style but not
// its hue.
constexpr PlotStyle familyStyles[] = {VAL_SOLID_SQUARE, VAL_SOLID_CIRCLE, VAL_CROSS};

// Both the size the PNG is drawn at and the size the img element declares.
constexpr int REPORT_PLOT_WIDTH = 860;
constexpr int REPORT_PLOT_HEIGHT = 520;
// A report lists at most this many rows of a file; the file has them all.
constexpr size_t REPORT_ROWS_PER_FILE = 1000;

// NaN when the text does not start with a number, e.g. ".", which the file-name pattern allows;
// otherwise from_chars reads the longest number at the front, so "1.2.3" gives 1.2.
double number_in(const std::string& text)
{
    double value = NAN;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// A file whose name does not match dataFileName keeps its data but stays unnamed, and it is shown
// by its file name.
CampaignStep read_step(const fs::path& path)
{
    CampaignStep step;
    step.file = path.filename().string();
    step.data = read_dat_file(path.string());
    std::smatch match;
    if (std::regex_match(step.file, match, dataFileName)) {
        step.named = true;
        step.phases = std::stoi(match[1].str());
        step.vin = number_in(match[2].str());
        step.duty = match[3].str() == "ALPHA";
        step.target = number_in(match[4].str());
        step.cycle = std::stoi(match[5].str());
    }
    return step;
}

// When the step began: its first row's time; steps without rows come last.
double start_time(const CampaignStep& step)
{
    const double time = step.data.value(0, DAT_TIME);
    // Mapping NaN to infinity keeps the comparison a strict weak ordering, which the sort needs; a
    // raw NaN compares false both ways.
    return std::isnan(time) ? INFINITY : time;
}

// The sweep's order: by the time of the first row, then by name.
void sort_steps(std::vector<CampaignStep>& steps)
{
    // Equal start times, including two steps without rows, fall back to the file name, so the
    // order does not depend on the order the directory lists its files in.
    std::stable_sort(steps.begin(), steps.end(), [](const CampaignStep& a, const CampaignStep& b) {
        const double ta = start_time(a), tb = start_time(b);
        return ta != tb ? ta < tb : a.file < b.file;
    });
}

// consigne.xml through the one reader there is, which fills the process-wide record.
bool read_setpoints(const fs::path& path, Consigne& setpoints)
{
    // load_consigne_xml overwrites the process-wide consigne, so it is saved first and restored
    // after, read or not. Reading a past campaign then leaves the live set-points as they were.
    // `setpoints` changes only on success.
    const Consigne current = consigne;
    const bool read = fs::is_regular_file(path) && load_consigne_xml(path.string().c_str()) == 0;
    if (read) setpoints = consigne;
    consigne = current;
    return read;
}

std::vector<std::string> lines_of(const fs::path& path)
{
    std::vector<std::string> lines;
    // Binary mode keeps a CRLF line's '\r', which is stripped by hand, so both line ends read
    // alike.
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string_view message_of(std::string_view line)
{
    const size_t stamp = line.find(STAMP_END);
    return stamp == std::string_view::npos ? line : line.substr(stamp + STAMP_END.size());
}

std::string trimmed(std::string_view text)
{
    // Only spaces are trimmed; tabs and other white space stay.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// ---- colours -----------------------------------------------------------------

int rgb_of_hsv(double hue, double saturation, double value)
{
    // The usual HSV formula per channel, with hue in degrees and the other two in 0..1. For hue 0,
    // saturation 1 and value 1, red (n=5) gives k=5 and min(5,-1,1)=-1, so 1; green (n=3) and blue
    // (n=1) give 0, so the result is 0xFF0000.
    auto channel = [&](double n) {
        const double k = std::fmod(n + hue / 60, 6);
        return value - value * saturation * std::max(0.0, std::min({k, 4 - k, 1.0}));
    };
    // Each channel is clamped to 0..1 and then rounded to 0..255.
    auto byte = [](double c) { return int(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
    return byte(channel(5)) << 16 | byte(channel(3)) << 8 | byte(channel(1));
}

int family_colour(int family, size_t step, size_t steps)
{
    // t runs from 0 on the first step to 1 on the last, so steps fade from saturated and darker to
    // pale and bright. With 3 steps, step 1 gets t=0.5, saturation 0.725 and value 0.85. A lone
    // step gets t=0.
    const double t = steps > 1 ? double(step) / double(steps - 1) : 0;
    const double hue = familyHues[size_t(family) % std::size(familyHues)];
    return rgb_of_hsv(hue, 1.0 - 0.55 * t, 0.7 + 0.3 * t);
}

// ---- axes --------------------------------------------------------------------

double x_of(const DatFile& data, size_t row, ResultX x)
{
    // Any value that is not listed falls through to Pin, like RESULT_X_PIN.
    switch (x) {
        case RESULT_X_POUT: return data.value(row, DAT_POUT);
        case RESULT_X_IOUT: return data.value(row, DAT_IOUT);
        case RESULT_X_PIN: break;
    }
    return data.value(row, DAT_PIN);
}

// The ordinate of a row with its two bounds.
void y_of(const DatFile& data, size_t row, ResultY y, double& value, double& low, double& high)
{
    if (y == RESULT_Y_EFFICIENCY) {
        value = data.value(row, DAT_EFFICIENCY);
        low = data.value(row, DAT_EFFICIENCY_MIN);
        high = data.value(row, DAT_EFFICIENCY_MAX);
        return;
    }
    // Losses, with the worst case of both power errors.
    value = data.value(row, DAT_PIN) - data.value(row, DAT_POUT);
    // The errors are added: Pin 100, Pout 90, errors 0.5 and 0.4 give losses of 10 between 9.1 and
    // 10.9.
    const double error = data.value(row, DAT_ERR_PIN) + data.value(row, DAT_ERR_POUT);
    low = value - error;
    high = value + error;
}

std::string step_curve_name(const CampaignStep& step)
{
    // A named step takes its control mode from the file name's field: ALPHA means PWM, and Vout
    // means the Iout-style curve name.
    if (!step.named) return step.file;
    return curve_name(step.duty ? MODE_PWM : MODE_IOUT, step.vin, step.target);
}

// ---- the report --------------------------------------------------------------

std::string html_escaped(std::string_view text)
{
    // Enough for element text and for double-quoted attribute values; a single quote passes
    // unchanged.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Standard base64 with '=' padding, four digits for each three bytes (or fewer at the end), so the
// reserve is exact. "ab" becomes "YWI=".
std::string base64(std::string_view bytes)
{
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t chunk = 0;
        // A short last group is packed with zero bytes, so its bits stay aligned to 18, 12, 6 and
        // 0.
        for (size_t k = 0; k < 3; ++k) chunk = chunk << 8 | (k < n ? uint8_t(bytes[i + k]) : 0);
        // n bytes fill n+1 digits; the rest of the four are '='.
        for (size_t k = 0; k < 4; ++k) out += k <= n ? digits[(chunk >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

// A missing value is shown as an en dash, and others to five significant digits, e.g. 12.345678 as
// "12.346".
std::string number_text(double value) { return std::isnan(value) ? "&ndash;" : format_c("%.5g", value); }

// PWM mode counts as amperes here, like Iout mode.
const char* inner_unit(const Consigne& c) { return c.Mode_Iout == MODE_POUT ? "W" : "A"; }

std::string setpoint_table(const Consigne& c)
{
    // Indexed by Mode_Iout; a value outside 0..2 is printed as its number.
    static const char* const modes[] = {"Iout", "Pout", "PWM"};
    const bool pwm = c.Mode_Iout == MODE_PWM;
    const std::string inner = std::string(c.Mode_Iout == MODE_POUT ? "Pout" : "Iout") + " (" + inner_unit(c) + ")";
    const std::string outer = pwm ? "Duty (%)" : "Vout (V)";
    auto row = [](const std::string& label, const std::string& a, const std::string& b, const std::string& d) {
        return "<tr><th>" + html_escaped(label) + "</th><td>" + a + "</td><td>" + b + "</td><td>" + d + "</td></tr>\n";
    };
    auto n = [](double v) { return number_text(v); };
    std::string html = "<table class=\"setpoints\">\n<tr><th></th><th>start</th><th>stop</th><th>step</th></tr>\n";
    html += row("Vin (V)", n(c.Vin_START), n(c.Vin_STOP), n(c.Vin_STEP));
    // The Pout_* fields hold the inner sweep in every mode; only the label and unit change.
    html += row(inner, n(c.Pout_START), n(c.Pout_STOP), n(c.Pout_STEP));
    html += row(outer, n(c.Vout_START), n(c.Vout_STOP), n(c.Vout_STEP));
    html += "</table>\n<table class=\"setpoints\">\n";
    auto pair = [](const std::string& label, const std::string& value) {
        return "<tr><th>" + html_escaped(label) + "</th><td>" + value + "</td></tr>\n";
    };
    const bool knownMode = c.Mode_Iout >= 0 && c.Mode_Iout < int(std::size(modes));
    html += pair("Control mode", knownMode ? modes[c.Mode_Iout] : format_c("%d", c.Mode_Iout));
    html += pair("Phases", format_c("%d", c.PHASE) + (c.INTERLEAVING ? ", interleaved" : ""));
    // FREQ is divided by 1000 for the kHz label, e.g. 100000 shows as 100.
    html += pair("Frequency (kHz)", n(c.FREQ / 1000));
    html += pair("Cycles", format_c("%d", c.NB_CYCLE));
    html += "</table>\n<table class=\"setpoints\">\n";
    html += pair("Kp (%/V)", n(c.Kp));
    html += pair("Ki (%/V)", n(c.Ki));
    html += pair("Accuracy (%)", n(c.ACCURACY));
    html += pair("Delay cal (s)", n(c.DELAY_CAL));
    html += pair("Delay (s)", format_c("%d", c.DELAY));
    html += "</table>\n<table class=\"setpoints\">\n";
    html += pair("Iin max (A)", n(c.Iin_MAX));
    html += pair("Vout max (V)", n(c.Vout_MAX));
    html += pair("PWM max (%)", n(c.PWM_MAX));
    return html + "</table>\n";
}

std::string instrument_table(const std::vector<InstrumentIdentity>& instruments, bool connectedNow)
{
    if (instruments.empty()) return "<p>log.txt names no instrument connection, and none is connected now.</p>\n";
    // The note appears only when the list came from the bench as it is now, not from the
    // campaign's own records.
    std::string html = connectedNow ? "<p>log.txt names no instrument connection; these are the instruments "
                                      "connected when the report was written.</p>\n"
                                    : "";
    html += "<table class=\"text\">\n<tr><th>Slot</th><th>Manufacturer</th><th>Model</th><th>Serial number</th><th>Firmware</th></tr>\n";
    for (const InstrumentIdentity& i : instruments) {
        html += "<tr><th>" + html_escaped(i.slot) + "</th>";
        // A failed connection fills one cell across the four identity columns.
        if (i.failed)
            html += "<td colspan=\"4\">connection failed</td>";
        else
            for (const std::string* field : {&i.manufacturer, &i.model, &i.serialNumber, &i.firmware})
                html += "<td>" + html_escaped(*field) + "</td>";
        html += "</tr>\n";
    }
    return html + "</table>\n";
}

std::string curves_image(const std::vector<GraphCurve>& curves, const char* xName, const char* yName)
{
    // The PNG is embedded as a data URI, so the report needs no file beside it; an empty result is
    // treated as a drawing that failed.
    const std::string png = GraphCurvesPng(curves, xName, yName, REPORT_PLOT_WIDTH, REPORT_PLOT_HEIGHT);
    if (png.empty()) return "<p>(no image could be drawn)</p>\n";
    return format_c("<img alt=\"%s against %s\" width=\"%d\" height=\"%d\" src=\"data:image/png;base64,", yName,
                    xName, REPORT_PLOT_WIDTH, REPORT_PLOT_HEIGHT) +
           base64(png) + "\">\n";
}

std::string plot_image(const CampaignResults& campaign, ResultX x, ResultY y)
{
    // Family 0 of 1 plots the campaign alone: palette colours, solid squares, and curve names
    // without the campaign's name.
    return curves_image(campaign_curves(campaign, x, y, 0, 1), result_x_name(x), result_y_name(y));
}

// The efficiency maps and the regulation plots, one section each.
std::string map_sections(const CampaignResults& campaign)
{
    std::string html;
    // map_views is given this campaign alone, and each view it returns becomes a titled image.
    for (const MapView& view : map_views({campaign}))
        html += "<h2>" + html_escaped(view.title) + "</h2>\n" + curves_image(view.curves, view.xName, view.yName);
    return html;
}

// The efficiency bounds' columns are named the other way round from what
// they hold: the report's table says what each holds, the file's name beside it.
struct ColumnLabel {
    std::string_view column;
    const char* label;
};
constexpr ColumnLabel boundLabels[] = {
    {DAT_EFFICIENCY_MIN, "Efficiency upper bound (%)"},
    {DAT_EFFICIENCY_MAX, "Efficiency lower bound (%)"},
};

// Only the two bound columns get a label with the file's name under it; any other column is shown
// by its name.
std::string column_heading(const std::string& column)
{
    for (const ColumnLabel& bound : boundLabels)
        if (column == bound.column)
            return html_escaped(bound.label) + "<br><span class=\"file\">" + html_escaped(column) + "</span>";
    return html_escaped(column);
}

// A row's settle time, "(cap)" after it when the point was acquired at the cap.
std::string settle_text(const std::vector<SettleTime>& settle, size_t row)
{
    // Rows beyond the settle times read get an empty cell.
    if (row >= settle.size()) return {};
    return format_c("%.1f", settle[row].seconds) + (settle[row].settled ? "" : " (cap)");
}

std::string points_table(const CampaignStep& step)
{
    const DatFile& data = step.data;
    std::string html = "<h3>" + html_escaped(step_curve_name(step)) + " <span class=\"file\">" +
                       html_escaped(step.file) + format_c(", %zu points", data.rows.size()) + "</span></h3>\n";
    // A step without rows gets its heading only, with no empty table.
    if (data.rows.empty()) return html;
    html += "<table class=\"points\">\n<tr>";
    for (const std::string& column : data.columns) html += "<th>" + column_heading(column) + "</th>";
    // The settle column appears only when settle times were read for this step, and then on every
    // row.
    if (!step.settle.empty()) html += "<th>Settle (s)</th>";
    html += "</tr>\n";
    for (size_t r = 0; r < std::min(data.rows.size(), REPORT_ROWS_PER_FILE); ++r) {
        html += "<tr>";
        for (double value : data.rows[r]) html += "<td>" + number_text(value) + "</td>";
        if (!step.settle.empty()) html += "<td>" + settle_text(step.settle, r) + "</td>";
        html += "</tr>\n";
    }
    html += "</table>\n";
    if (data.rows.size() > REPORT_ROWS_PER_FILE)
        html += format_c("<p>The first %zu of %zu rows; the file has them all.</p>\n", REPORT_ROWS_PER_FILE,
                         data.rows.size());
    return html;
}

// Inlined into the head, so the report is a single file; td.typed keeps the record's values as
// shown_as_typed renders them, line breaks and spaces included.
constexpr const char* REPORT_STYLE = R"(<style>
body { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 13px; margin: 24px; color: #222; }
h1 { font-size: 20px; margin-bottom: 4px; } h2 { font-size: 16px; margin-top: 28px; border-bottom: 1px solid #bbb; }
h3 { font-size: 13px; margin: 18px 0 4px; } .file { font-weight: normal; color: #666; }
table { border-collapse: collapse; margin: 6px 0; } th, td { border: 1px solid #ccc; padding: 2px 6px; }
th { background: #f0f0f0; text-align: left; font-weight: 600; } td { text-align: right; font-variant-numeric: tabular-nums; }
table.setpoints { display: inline-table; vertical-align: top; margin-right: 24px; }
table.points td, table.points th { font-size: 11px; } table.text td { text-align: left; } .skipped { color: #a00; }
td.typed { white-space: pre-wrap; text-align: left; }
</style>
)";

// The instruments a record names, their identification answers split into fields.
std::vector<InstrumentIdentity> recorded_identities(const CampaignRecord& record)
{
    std::vector<InstrumentIdentity> identities;
    for (const RecordedInstrument& instrument : record.instruments) {
        if (instrument.resource.empty()) continue;  // a slot not used
        InstrumentIdentity identity;
        identity.slot = instrument.slot;
        identity.failed = !instrument.connected;
        // The identity answer is split at commas into the four fields, each trimmed. "A, B, C, D"
        // fills all four; with fewer parts the rest stay empty, and anything after a fourth comma
        // is dropped.
        std::string* fields[] = {&identity.manufacturer, &identity.model, &identity.serialNumber, &identity.firmware};
        std::string_view rest = instrument.identity;
        for (std::string* field : fields) {
            const size_t comma = rest.find(',');
            *field = trimmed(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        identities.push_back(identity);
    }
    return identities;
}

// What the record says: the device, the bench, when and how the campaign ran.
std::string record_table(const CampaignRecord& r)
{
    // Every value goes through shown_as_typed and html_escaped in a pre-wrap cell, including the
    // point count.
    const std::pair<const char*, std::string> rows[] = {
        {"Device", r.device.name},      {"Serial number", r.device.serial}, {"Revision", r.device.revision},
        {"Note", r.device.note},        {"Bench", r.host},                  {"Program version", r.programVersion},
        {"Started (UTC)", r.started},   {"Ended (UTC)", r.ended},           {"How it ended", r.end},
        {"Why", r.endReason},           {"Points", std::to_string(r.points)}, {"Set-points' fingerprint", r.fingerprint},
    };
    std::string html = "<table>\n";
    for (const auto& [label, value] : rows)
        html += std::string("<tr><th>") + label + "</th><td class=\"typed\">" + html_escaped(shown_as_typed(value)) +
                "</td></tr>\n";
    html += "</table>\n<table>\n<tr><th>Slot</th><th>Resource</th><th>Identity at Start</th></tr>\n";
    // This table lists every recorded slot, including those without a resource that
    // recorded_identities skips.
    for (const RecordedInstrument& i : r.instruments)
        html += "<tr><td>" + html_escaped(i.slot) + "</td><td>" + html_escaped(shown_as_typed(i.resource)) +
                "</td><td>" + (i.connected ? html_escaped(shown_as_typed(i.identity)) : std::string("not connected")) +
                "</td></tr>\n";
    return html + "</table>\n";
}

}  // namespace

// Scans for "INSTRUMENT <slot>" messages. When the next message is FAIL_LINE, the slot is listed
// as failed. When it is "+++", the indented messages that follow fill manufacturer, model, serial
// number and firmware in that order, stopping at the first unindented line or the end. "INSTRUMENT
// Load", "+++", "  A", "  B" give slot Load, manufacturer A and model B, with the other two empty.
// An INSTRUMENT line on the log's last line is skipped.
std::vector<InstrumentIdentity> instrument_identities(const std::vector<std::string>& logLines)
{
    std::vector<InstrumentIdentity> instruments;
    for (size_t i = 0; i < logLines.size(); ++i) {
        const std::string_view message = message_of(logLines[i]);
        if (message.substr(0, INSTRUMENT_LINE.size()) != INSTRUMENT_LINE || i + 1 >= logLines.size()) continue;
        InstrumentIdentity identity;
        identity.slot = trimmed(message.substr(INSTRUMENT_LINE.size()));
        const std::string_view next = message_of(logLines[i + 1]);
        if (next == FAIL_LINE) {
            identity.failed = true;
        } else if (next == IDENTITY_LINE) {
            std::string* fields[] = {&identity.manufacturer, &identity.model, &identity.serialNumber, &identity.firmware};
            size_t line = i + 2;
            for (std::string* field : fields) {
                if (line >= logLines.size()) break;
                const std::string_view text = message_of(logLines[line]);
                if (text.substr(0, FIELD_INDENT.size()) != FIELD_INDENT) break;
                *field = trimmed(text);
                ++line;
            }
        } else {
            continue;  // a slot connected but not identified (another dialect): nothing to show
        }
        instruments.push_back(identity);
    }
    return instruments;
}

CampaignResults read_campaign(const std::string& dir)
{
    CampaignResults campaign;
    campaign.dir = dir;
    const fs::path path(dir);
    // A trailing separator leaves no filename, so the parent is used instead: "/runs/c1/" and
    // "/runs/c1" both name the campaign "c1".
    campaign.name = (path.has_filename() ? path : path.parent_path()).filename().string();
    std::error_code error;
    // With an error_code, a directory that cannot be opened yields no steps instead of throwing.
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
        if (!entry.is_regular_file(error) || entry.path().extension() != DATA_EXTENSION) continue;
        campaign.steps.push_back(read_step(entry.path()));
        const CampaignStep& step = campaign.steps.back();
        // A file that cannot be read stays a step without rows, so it still gets a heading in the
        // report, and it is also listed under Left out.
        if (!step.data.opened)
            campaign.skipped.push_back(step.file + ": cannot be read");
        else if (!step.data.skipped.empty())
            campaign.skipped.push_back(step.file + ": " + skipped_summary(step.data));
    }
    sort_steps(campaign.steps);
    std::sort(campaign.skipped.begin(), campaign.skipped.end());
    // Settle times are matched to steps by file name; a step without an entry keeps an empty list.
    const auto settle = read_settle_times(dir);
    for (CampaignStep& step : campaign.steps)
        if (const auto times = settle.find(step.file); times != settle.end()) step.settle = times->second;
    campaign.setpointsRead = read_setpoints(path / SETPOINT_FILE, campaign.setpoints);
    campaign.instruments = instrument_identities(lines_of(path / LOG_FILE));
    campaign.recorded = read_campaign_record(dir, campaign.record);
    // The instruments come from log.txt first, then from the campaign record, then from what is
    // connected now; only that last source sets instrumentsConnectedNow.
    if (campaign.instruments.empty() && campaign.recorded) campaign.instruments = recorded_identities(campaign.record);
    if (campaign.instruments.empty()) {
        campaign.instruments = connected_instruments(benchConfig);
        campaign.instrumentsConnectedNow = !campaign.instruments.empty();
    }
    return campaign;
}

std::vector<InstrumentIdentity> connected_instruments(const BenchConfig& bench)
{
    std::vector<InstrumentIdentity> instruments;
    // Only connected slots are listed, in slot order, and each is marked as not failed.
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        const Instrument& i = bench.instruments[slot];
        if (!i.connected) continue;
        instruments.push_back({slotKeyNames[slot], i.manufacturer, i.model, i.serialNumber, i.firmware, false});
    }
    return instruments;
}

const char* result_x_name(ResultX x)
{
    switch (x) {
        case RESULT_X_POUT: return "Pout (W)";
        case RESULT_X_IOUT: return "Iout (A)";
        case RESULT_X_PIN: break;
    }
    return "Pin (W)";
}

const char* result_y_name(ResultY y) { return y == RESULT_Y_LOSSES ? "Losses Pin - Pout (W)" : "Efficiency (%)"; }

std::vector<GraphCurve> campaign_curves(const CampaignResults& campaign, ResultX x, ResultY y, int family,
                                        int families)
{
    // Overlaid campaigns tell their steps apart by the campaign's hue fading step by step, and
    // their curve names carry the campaign name. A lone campaign uses the palette instead.
    const bool alone = families <= 1;
    std::vector<GraphCurve> curves;
    for (size_t s = 0; s < campaign.steps.size(); ++s) {
        const CampaignStep& step = campaign.steps[s];
        GraphCurve curve;
        curve.name = alone ? step_curve_name(step) : campaign.name + ": " + step_curve_name(step);
        // Palette colours repeat every CURVE_COLOURS steps.
        curve.colour = alone ? curvePalette[s % CURVE_COLOURS] : family_colour(family, s, campaign.steps.size());
        curve.style = alone ? VAL_SOLID_SQUARE : familyStyles[size_t(family) % std::size(familyStyles)];
        const DatFile& data = step.data;
        for (size_t r = 0; r < data.rows.size(); ++r) {
            double value, low, high;
            y_of(data, r, y, value, low, high);
            curve.x.push_back(x_of(data, r, x));
            curve.y.push_back(value);
            curve.low.push_back(low);
            curve.high.push_back(high);
        }
        // Without bound columns a curve has no error bars (an upper bound may be infinite, never both).
        const auto finite = [](double v) { return std::isfinite(v); };
        // Clearing both lists tells the plot to draw no error bars for this curve.
        if (std::none_of(curve.low.begin(), curve.low.end(), finite) &&
            std::none_of(curve.high.begin(), curve.high.end(), finite))
            curve.low.clear(), curve.high.clear();
        curves.push_back(std::move(curve));
    }
    return curves;
}

std::string campaign_report_html(const CampaignResults& campaign)
{
    // The total counts every row read, including rows beyond the report's per-file limit.
    size_t points = 0;
    for (const CampaignStep& step : campaign.steps) points += step.data.rows.size();
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Campaign " +
                       html_escaped(campaign.name) + "</title>\n" + REPORT_STYLE + "</head>\n<body>\n";
    html += "<h1>Campaign " + html_escaped(campaign.name) + "</h1>\n";
    html += "<p>" + html_escaped(campaign.dir) + format_c(": %zu data files, %zu points.</p>\n", campaign.steps.size(), points);
    if (campaign.recorded) html += "<h2>Campaign</h2>\n" + record_table(campaign.record);
    html += "<h2>Set-points</h2>\n";
    // The set-points section shows the consigne.xml read back, not the live set-points.
    html += campaign.setpointsRead ? setpoint_table(campaign.setpoints) : "<p>consigne.xml is missing or unreadable.</p>\n";
    html += "<h2>Instruments</h2>\n" + instrument_table(campaign.instruments, campaign.instrumentsConnectedNow);
    html += "<h2>Efficiency</h2>\n<p>One curve per input-voltage step; bars span each point's efficiency bounds.</p>\n";
    html += plot_image(campaign, RESULT_X_PIN, RESULT_Y_EFFICIENCY);
    html += "<h2>Losses</h2>\n<p>Pin &minus; Pout; bars span the sum of both power errors.</p>\n";
    html += plot_image(campaign, RESULT_X_POUT, RESULT_Y_LOSSES);
    // The map sections come after the two fixed plots, each under its own heading.
    html += map_sections(campaign);
    if (!campaign.skipped.empty()) {
        html += "<h2>Left out</h2>\n<ul class=\"skipped\">\n";
        for (const std::string& line : campaign.skipped) html += "<li>" + html_escaped(line) + "</li>\n";
        html += "</ul>\n";
    }
    html += "<h2>Points</h2>\n";
    // Steps appear in the same sorted order as the curves.
    for (const CampaignStep& step : campaign.steps) html += points_table(step);
    return html + "</body>\n</html>\n";
}

std::string write_campaign_report(const CampaignResults& campaign)
{
    const std::string path = (fs::path(campaign.dir) / REPORT_FILE).string();
    // trunc replaces any earlier report in full.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << campaign_report_html(campaign);
    out.close();
    // The stream is checked after close, so a failure to open, write or close all give an empty
    // path instead of the report's path.
    return out ? path : std::string();
}
