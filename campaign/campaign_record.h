// The record of a saved campaign, written beside its data as
// campaign_record.txt: what was measured (the device and the operator's
// note), where and with what (the bench's host, the instruments' resources
// and identities at Start, the program's version), when, how it ended, and
// the fingerprint of the grid its set-points lay out. Written at Start and
// again at the end; the report and the catalogue read it.
//
// One "key value" line per field. Values are kept byte for byte as typed:
// a backslash, a line end, a tab, other control bytes and bytes that are not
// UTF-8 are written as \\, \n, \t, \xHH, so any text reads back the same.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "campaign/campaign_run.h"
#include "model/bench.h"

inline constexpr const char* CAMPAIGN_RECORD_FILE = "campaign_record.txt";

// The device under test and the operator's note, as given before Start.
struct DeviceUnderTest {
    std::string name, serial, revision, note;
};

// One instrument slot as it was at Start.
struct RecordedInstrument {
    std::string slot;      // POWER, LOAD, AFG, AFG_2, PM
    std::string resource;  // the resource name its port settings make; empty for a slot not used
    std::string identity;  // its answer to the identification query; empty when not connected
    bool connected = false;
};

// How a campaign ended, as the record and the catalogue name it.
inline constexpr const char* END_RUNNING = "running";  // no end written (yet, or the program died)
const char* end_name(CampaignEnd end);                  // "completed", "stopped", "failed"

struct CampaignRecord {
    std::string id;   // unique: made at the first Start, kept by a resume
    std::string dir;  // the campaign directory
    DeviceUnderTest device;
    std::string host;            // the bench's host name
    std::string programVersion;
    std::vector<RecordedInstrument> instruments;
    std::string started, ended;  // UTC, "2026-12-15T14:05:09Z"; ended empty while running
    std::string end = END_RUNNING;
    std::string endReason;       // why it stopped or failed, when said
    long points = 0;             // points saved
    std::string fingerprint;     // of the grid the set-points lay out (grid.txt)
    int mode = 0;                // control mode, as Mode_Iout
    double vinMin = 0, vinMax = 0;
};

// The text of a record and back. Parsing never fails: unknown keys and
// broken lines are left out, missing fields keep their defaults.
std::string record_text(const CampaignRecord& record);
CampaignRecord parse_record_text(std::string_view text);

// A value as the record writes it, and back.
std::string escape_record_value(std::string_view value);
std::string unescape_record_value(std::string_view text);

// A text as a widget or the report shows it: UTF-8 characters, tabs and line
// ends as they are, any other byte (not UTF-8, a control character) as
// \xHH, so that the operator sees what was typed where a replacement
// character would hide it. Never for a field that is edited and read back.
std::string shown_as_typed(std::string_view text);

// The record of a directory; false when it has none (or it cannot be read).
bool read_campaign_record(const std::string& dir, CampaignRecord& record);
// Writes it there, replacing the old one as a whole; false with the reason.
bool write_campaign_record(const std::string& dir, const CampaignRecord& record, std::string& failure);

// A fingerprint of any text: 16 hexadecimal digits (FNV-1a, 64 bits).
std::string text_fingerprint(std::string_view text);
// The fingerprint of the grid of a set-point record: 16 hexadecimal digits.
std::string setpoints_fingerprint(const Consigne& setpoints);
// The time now, as records write it.
std::string utc_now();

// The record of a campaign starting now in `dir` on this bench.
CampaignRecord record_at_start(const std::string& dir, const BenchConfig& bench, const Consigne& setpoints,
                               const DeviceUnderTest& device, const std::string& programVersion);

// What the next Start records about the device; kept until changed.
void set_device_under_test(const DeviceUnderTest& device);
const DeviceUnderTest& device_under_test();

// From now on every saved campaign writes its record at Start and at its
// end. The record of the campaign running (or last run) is there for those
// who follow it later in the same event, the catalogue among them.
void keep_campaign_records(const char* programVersion);
const CampaignRecord& current_campaign_record();
// True while the current campaign has a directory, and so a record.
bool current_campaign_recorded();
