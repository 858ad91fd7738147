// The campaign record beside the data: its text form, its file, and the
// observer that writes it at Start and at the end of every saved campaign.
#include "campaign/campaign_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <random>

#include "campaign/result_files.h"
#include "campaign/resume.h"
#include "config/xml_file.h"
#include "instruments/port.h"
#include "toolkit/disk_sync.h"
#include "toolkit/log.h"

namespace {

// Written as the first line of every record. parse_line skips lines that start with '#'.
constexpr const char* RECORD_COMMENT = "# What this campaign measured, where, with what and how it ended.\n";
constexpr size_t MAX_RECORD_BYTES = 1 << 20;
constexpr const char* TIME_FORMAT = "%Y-%m-%dT%H:%M:%SZ";

// The text fields of a record, by key, in the order they are written.
struct TextField {
    const char* key;
    std::string CampaignRecord::*field;
};
constexpr TextField textFields[] = {
    {"id", &CampaignRecord::id},
    {"host", &CampaignRecord::host},
    {"program_version", &CampaignRecord::programVersion},
    {"started", &CampaignRecord::started},
    {"ended", &CampaignRecord::ended},
    {"end", &CampaignRecord::end},
    {"end_reason", &CampaignRecord::endReason},
    {"setpoints_fingerprint", &CampaignRecord::fingerprint},
};
struct DeviceField {
    const char* key;
    std::string DeviceUnderTest::*field;
};
constexpr DeviceField deviceFields[] = {
    {"device_name", &DeviceUnderTest::name},
    {"device_serial", &DeviceUnderTest::serial},
    {"device_revision", &DeviceUnderTest::revision},
    {"note", &DeviceUnderTest::note},
};
// An instrument line: "instrument <slot> <connected> <resource> <identity>", values escaped.
constexpr const char* INSTRUMENT_KEY = "instrument";

// The length of the UTF-8 sequence that starts at `at`, 0 when it is not one.
size_t utf8_length(std::string_view text, size_t at)
{
    // Lead bytes C0, C1 and F5 and above are refused. `lowest` rejects overlong 3- and 4-byte
    // forms, and surrogates are refused below. Example "é" = C3 A9: length 2, code = 0xC3 & 0x1F =
    // 3, then (3<<6)|0x29 = 0xE9 ≥ 0x80, so it returns 2.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    uint32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, lowest = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, lowest = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, lowest = 0x10000;
    else return 0;
    // A sequence cut off by the end of the text counts as invalid.
    if (at + length > text.size()) return 0;
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    uint32_t code = lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code >= lowest && code <= 0x10FFFF && !surrogate ? length : 0;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string time_text(std::time_t when)
{
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, TIME_FORMAT, &utc);
    return text;
}

std::string random_hex()
{
    std::random_device random;
    // Two 32-bit draws give 16 hex digits.
    return format_c("%08x%08x", random(), random());
}

// The next space-separated field of a line, unescaped; moves `rest` past it.
std::string next_field(std::string_view& rest)
{
    const size_t space = rest.find(' ');
    const std::string_view field = rest.substr(0, space);
    // The last field takes the rest of the line. Missing fields come back empty. Spaces inside
    // values are escaped as \s, so every raw space separates fields.
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return unescape_record_value(field);
}

RecordedInstrument parse_instrument(std::string_view rest)
{
    RecordedInstrument instrument;
    instrument.slot = next_field(rest);
    // Only "1" counts as connected.
    instrument.connected = next_field(rest) == "1";
    instrument.resource = next_field(rest);
    instrument.identity = next_field(rest);
    return instrument;
}

void parse_line(std::string_view line, CampaignRecord& record)
{
    const size_t space = line.find(' ');
    // Comment lines and lines with a key but no space are ignored.
    if (line.empty() || line[0] == '#' || space == std::string_view::npos) return;
    const std::string_view key = line.substr(0, space);
    const std::string_view value = line.substr(space + 1);
    // Unknown keys are ignored and a repeated key overwrites the earlier value, while each
    // instrument line adds one entry.
    for (const TextField& field : textFields)
        if (key == field.key) record.*field.field = unescape_record_value(value);
    for (const DeviceField& field : deviceFields)
        if (key == field.key) record.device.*field.field = unescape_record_value(value);
    const std::string number = unescape_record_value(value);
    if (key == "points") record.points = parse_int(number.c_str());
    if (key == "mode") record.mode = parse_int(number.c_str());
    if (key == "vin_min") record.vinMin = parse_double(number.c_str());
    if (key == "vin_max") record.vinMax = parse_double(number.c_str());
    if (key == INSTRUMENT_KEY) record.instruments.push_back(parse_instrument(value));
}

// State shared by the observer. nextDevice is set before a campaign and copied into the record at
// Start. programVersionText comes from keep_campaign_records.
DeviceUnderTest nextDevice;
CampaignRecord currentRecord;
bool recorded = false;  // the current campaign has a directory and a record
std::string programVersionText;

// Logged once per campaign: a record that cannot be written does not stop it.
void write_current_record()
{
    std::string failure;
    if (!write_campaign_record(currentRecord.dir, currentRecord, failure))
        save_LOGf("   ERROR Campaign record %s: %s", CAMPAIGN_RECORD_FILE, failure.c_str());
}

void start_record()
{
    // With no campaign directory, every later event is ignored until the next Start.
    recorded = campaignDir[0] != '\0';
    if (!recorded) return;
    CampaignRecord earlier;
    // The earlier record must be read before write_current_record replaces the file. An existing
    // readable record is what marks this Start as a resume.
    const bool resumed = read_campaign_record(campaignDir, earlier);
    currentRecord = record_at_start(campaignDir, benchConfig, consigne, nextDevice, programVersionText);
    if (resumed) {
        // A resume goes on with the same campaign: its identity, device and start stay.
        currentRecord.id = earlier.id;
        currentRecord.device = earlier.device;
        currentRecord.started = earlier.started;
        currentRecord.points = earlier.points;
    }
    // Its points are those its files hold: a crash left the record's count behind.
    if (const ResumePlan* plan = armed_resume()) currentRecord.points = plan->saved;
    write_current_record();
}

void follow(const CampaignEvent& event)
{
    switch (event.kind) {
    case CampaignEventKind::Started: start_record(); return;
    case CampaignEventKind::PointSaved:
        // The count changes only in memory; the file is rewritten at Ended.
        if (recorded) ++currentRecord.points;
        return;
    case CampaignEventKind::Ended:
        if (!recorded) return;
        currentRecord.ended = utc_now();
        currentRecord.end = end_name(event.end);
        currentRecord.endReason = event.reason;
        write_current_record();
        return;
    case CampaignEventKind::Ticked: return;  // the clock's ticks change nothing kept
    }
}

}  // namespace

const char* end_name(CampaignEnd end)
{
    switch (end) {
    case CampaignEnd::Completed: return "completed";
    case CampaignEnd::Stopped: return "stopped";
    case CampaignEnd::Failed: return "failed";
    }
    // Reached only for a value outside the enum's three cases.
    return END_RUNNING;
}

// Escapes the backslash, newline, tab, space, other control bytes and bytes that are not valid
// UTF-8, and copies valid multibyte sequences whole. Example: the value `a b` followed by a
// newline is written as `a\sb\n`.
std::string escape_record_value(std::string_view value)
{
    std::string text;
    for (size_t i = 0; i < value.size();) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '\\') text += "\\\\";
        else if (c == '\n') text += "\\n";
        else if (c == '\t') text += "\\t";
        else if (c == ' ') text += "\\s";  // fields of a line are separated by spaces
        else if (c < 0x20 || c == 0x7F) text += format_c("\\x%02X", c);
        else if (c < 0x80) text += char(c);
        else if (const size_t length = utf8_length(value, i)) {
            text.append(value.substr(i, length));
            i += length;
            continue;
        } else
            text += format_c("\\x%02X", c);
        ++i;
    }
    return text;
}

std::string shown_as_typed(std::string_view text)
{
    std::string shown;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Backslashes pass unchanged here, unlike escape_record_value, and newlines and tabs stay
        // as typed.
        const size_t length = c >= 0x80 ? utf8_length(text, i) : 1;
        const bool control = (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F;
        if (length == 0 || control) {
            shown += format_c("\\x%02X", c);
            ++i;
            continue;
        }
        shown.append(text.substr(i, length));
        i += length;
    }
    return shown;
}

std::string unescape_record_value(std::string_view text)
{
    std::string value;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end is kept as it stands.
        if (text[i] != '\\' || i + 1 == text.size()) {
            value += text[i];
            continue;
        }
        // An unknown escape, or \x without two hex digits, gives the character after the
        // backslash. For example, `\\` gives one backslash and `\q` gives `q`.
        const char code = text[++i];
        if (code == 'n') value += '\n';
        else if (code == 't') value += '\t';
        else if (code == 's') value += ' ';
        else if (code == 'x' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            value += char(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else
            value += code;
    }
    return value;
}

std::string record_text(const CampaignRecord& record)
{
    std::string text = RECORD_COMMENT;
    const auto line = [&](const char* key, const std::string& value) {
        text += std::string(key) + " " + escape_record_value(value) + "\n";
    };
    // The id comes first, then the device fields, then the other text fields in table order with
    // id skipped.
    line("id", record.id);
    for (const DeviceField& field : deviceFields) line(field.key, record.device.*field.field);
    for (const TextField& field : textFields)
        if (std::string_view(field.key) != "id") line(field.key, record.*field.field);
    line("points", std::to_string(record.points));
    line("mode", std::to_string(record.mode));
    // %.6g keeps six significant digits, so 12.3456789 is written and read back as 12.3457.
    line("vin_min", format_c("%.6g", record.vinMin));
    line("vin_max", format_c("%.6g", record.vinMax));
    for (const RecordedInstrument& instrument : record.instruments)
        text += std::string(INSTRUMENT_KEY) + " " + escape_record_value(instrument.slot) + " " +
                (instrument.connected ? "1 " : "0 ") + escape_record_value(instrument.resource) + " " +
                escape_record_value(instrument.identity) + "\n";
    return text;
}

CampaignRecord parse_record_text(std::string_view text)
{
    CampaignRecord record;
    // The end is cleared so that a text with no end line can be told apart; it then reads as
    // END_RUNNING.
    record.end.clear();
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Tolerates CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        parse_line(line, record);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    if (record.end.empty()) record.end = END_RUNNING;
    return record;
}

bool read_campaign_record(const std::string& dir, CampaignRecord& record)
{
    std::string text, failure;
    const std::string path = dir + "/" + CAMPAIGN_RECORD_FILE;
    if (!read_regular_file(path.c_str(), MAX_RECORD_BYTES, text, failure, true)) return false;
    record = parse_record_text(text);
    // The directory is not stored in the text, so it is set from the argument.
    record.dir = dir;
    return true;
}

bool write_campaign_record(const std::string& dir, const CampaignRecord& record, std::string& failure)
{
    const std::string path = dir + "/" + CAMPAIGN_RECORD_FILE;
    // The record is written to a side file and renamed over the real one, so the file name only
    // ever holds a complete record.
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        failure = std::strerror(errno);
        return false;
    }
    const std::string text = record_text(record);
    // A short write counts as failure. The data is synced before the rename, so the renamed file
    // holds what was written.
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size()) && sync_to_disk(fd, DiskSync::DATA) == 0;
    // Saved before close, which may change errno.
    const int error = errno;
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        // Reports the write or sync error when that step failed, and otherwise the error from
        // close or rename.
        failure = std::strerror(written ? errno : error);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string text_fingerprint(std::string_view text)
{
    // 64-bit FNV-1a over the bytes, printed as 16 hex digits.
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
    return format_c("%016llx", static_cast<unsigned long long>(hash));
}

std::string setpoints_fingerprint(const Consigne& setpoints) { return text_fingerprint(grid_text(setpoints)); }

std::string utc_now() { return time_text(std::time(nullptr)); }

CampaignRecord record_at_start(const std::string& dir, const BenchConfig& bench, const Consigne& setpoints,
                               const DeviceUnderTest& device, const std::string& programVersion)
{
    CampaignRecord record;
    record.dir = dir;
    record.device = device;
    char host[256] = {};
    // The zeroed buffer and the size minus one keep a terminating null even when the name is
    // truncated.
    gethostname(host, sizeof host - 1);
    record.host = host;
    record.programVersion = programVersion;
    record.started = utc_now();
    // The start time plus 16 random hex digits.
    record.id = record.started + "-" + random_hex();
    record.fingerprint = setpoints_fingerprint(setpoints);
    record.mode = setpoints.Mode_Iout;
    // Ordered with min and max, so the sweep's direction does not change the recorded range.
    record.vinMin = std::min(setpoints.Vin_START, setpoints.Vin_STOP);
    record.vinMax = std::max(setpoints.Vin_START, setpoints.Vin_STOP);
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        Instrument port = bench.instruments[slot];
        RecordedInstrument instrument;
        instrument.slot = slotKeyNames[slot];
        // build_resource_name works on the local copy `port`, so benchConfig is not changed. The
        // resource is recorded only when it returns 0 for a slot with typeCOM ≥ 0.
        if (port.typeCOM >= 0 && build_resource_name(port) == 0) instrument.resource = port.resource;
        instrument.connected = bench.instruments[slot].connected == 1;
        // Only connected slots get an identity, taken from the configured instrument's resource
        // field.
        if (instrument.connected) instrument.identity = bench.instruments[slot].resource;
        record.instruments.push_back(instrument);
    }
    return record;
}

void set_device_under_test(const DeviceUnderTest& device) { nextDevice = device; }
const DeviceUnderTest& device_under_test() { return nextDevice; }

void keep_campaign_records(const char* programVersion)
{
    // The observer is registered once; later calls only replace the version text used by the next
    // Start.
    static bool kept = false;
    programVersionText = programVersion;
    if (kept) return;
    kept = true;
    observe_campaign(follow);
}

const CampaignRecord& current_campaign_record() { return currentRecord; }
bool current_campaign_recorded() { return recorded; }
