// The catalogue's common part: the statements both engines run, importing a
// campaign directory, queries, the pending list, and the observer that
// follows every saved campaign into the catalogue.
#include "campaign/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <charconv>
#include <clocale>
#include <ctime>
#include <langinfo.h>
#include <filesystem>
#include <fstream>
#include <utility>

#include "campaign/results.h"
#include "campaign/sweep.h"
#include "config/bench_file.h"
#include "config/xml_file.h"
#include "model/campaign_state.h"
#include "toolkit/log.h"

namespace {

constexpr const char* CATALOGUE_FILE = "catalogue.sqlite";
constexpr const char* PENDING_FILE = "catalogue.pending";
// An environment variable naming the catalogue; catalogue_target consults it only when no target
// was set explicitly.
constexpr const char* TARGET_VARIABLE = "TARVOLEN_CATALOGUE";
// The end state given by record_from_files, where the files cannot tell how the campaign ended.
constexpr const char* END_UNKNOWN = "unknown";  // a directory made before records were kept

// record_of, campaign_fields and the two column constants below index rows by this order: id is 0,
// mode 14, phases 18, frequency_hz 19 and interleaving 20. Reordering it means changing all of
// them.
constexpr const char* CAMPAIGN_COLUMNS =
    "id, dir, device_name, device_serial, device_revision, note, host, program_version, started, ended, end_state, "
    "end_reason, points, fingerprint, mode, vin_min, vin_max, instruments, phases, frequency_hz, interleaving";
constexpr size_t CAMPAIGN_MODE_COLUMN = 14;    // in CAMPAIGN_COLUMNS
constexpr size_t CAMPAIGN_PHASES_COLUMN = 18;  // then frequency_hz, interleaving
// An upsert keyed on id. A second save of the same campaign replaces every field, except that a
// NULL phases, frequency_hz or interleaving keeps the stored value. A save made without
// set-points, such as an import whose consigne could not be read, therefore does not wipe values
// saved earlier. The 21 placeholders follow the parameter order of catalogue_save_campaign.
constexpr const char* SAVE_CAMPAIGN =
    "INSERT INTO campaigns (id, dir, device_name, device_serial, device_revision, note, host, program_version, "
    "started, ended, end_state, end_reason, points, fingerprint, mode, vin_min, vin_max, instruments, phases, "
    "frequency_hz, interleaving) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (id) DO UPDATE SET dir = excluded.dir, device_name = excluded.device_name, "
    "device_serial = excluded.device_serial, device_revision = excluded.device_revision, note = excluded.note, "
    "host = excluded.host, program_version = excluded.program_version, started = excluded.started, "
    "ended = excluded.ended, end_state = excluded.end_state, end_reason = excluded.end_reason, "
    "points = excluded.points, fingerprint = excluded.fingerprint, mode = excluded.mode, "
    "vin_min = excluded.vin_min, vin_max = excluded.vin_max, instruments = excluded.instruments, "
    "phases = COALESCE(excluded.phases, campaigns.phases), "
    "frequency_hz = COALESCE(excluded.frequency_hz, campaigns.frequency_hz), "
    "interleaving = COALESCE(excluded.interleaving, campaigns.interleaving)";
// Run inside an import before the points are added again, so rows beyond the files' new count do
// not linger.
constexpr const char* DROP_POINTS = "DELETE FROM points WHERE campaign = ?";

// A point's values after its index and set-points: the column that holds
// each and the name the per-point export gives it, its unit in the name.
struct PointColumn {
    // The SQL column name, used for CREATE, INSERT, SELECT and the migration alike.
    const char* column;
    // A pointer to member, so that point_of, catalogue_add_point and points_of read and write
    // every value through this one table.
    double CataloguePoint::*field;
    // nullptr leaves the value out of the per-point export header and lines; only load_set has
    // none, because point_line places it by mode.
    const char* exported;
    std::string_view dat;  // its column in a data file; empty when the files keep it elsewhere
};
// The data files name the bounds the other way round: ErrMinEfficiency
// holds the upper one, ErrMaxEfficiency the lower.
constexpr PointColumn pointColumns[] = {
    {"load_set", &CataloguePoint::loadSet, nullptr, {}},  // exported as the mode's quantity
    {"vin", &CataloguePoint::vin, "vin_V", "Vin(V)"},
    {"err_vin", &CataloguePoint::errVin, "err_vin_V", "ErrVin(V)"},
    {"iin", &CataloguePoint::iin, "iin_A", "Iin(A)"},
    {"err_iin", &CataloguePoint::errIin, "err_iin_A", "ErrIin(A)"},
    {"pin", &CataloguePoint::pin, "pin_W", DAT_PIN},
    {"err_pin", &CataloguePoint::errPin, "err_pin_W", DAT_ERR_PIN},
    {"vout", &CataloguePoint::vout, "vout_V", "Vout(V)"},
    {"err_vout", &CataloguePoint::errVout, "err_vout_V", "ErrVout(V)"},
    {"iout", &CataloguePoint::iout, "iout_A", DAT_IOUT},
    {"err_iout", &CataloguePoint::errIout, "err_iout_A", "ErrIout(A)"},
    {"pout", &CataloguePoint::pout, "pout_W", DAT_POUT},
    {"err_pout", &CataloguePoint::errPout, "err_pout_W", DAT_ERR_POUT},
    {"efficiency", &CataloguePoint::efficiency, "efficiency_pct", DAT_EFFICIENCY},
    {"efficiency_lower_pct", &CataloguePoint::efficiencyLower, "efficiency_lower_pct", DAT_EFFICIENCY_MAX},
    {"efficiency_upper_pct", &CataloguePoint::efficiencyUpper, "efficiency_upper_pct", DAT_EFFICIENCY_MIN},
    {"v3", &CataloguePoint::v3, "v3_V", DAT_OPTIONAL_COLUMNS[0]},
    {"i3", &CataloguePoint::i3, "i3_A", DAT_OPTIONAL_COLUMNS[2]},
    {"p3", &CataloguePoint::p3, "p3_W", DAT_OPTIONAL_COLUMNS[4]},
    {"v4", &CataloguePoint::v4, "v4_V", DAT_OPTIONAL_COLUMNS[1]},
    {"i4", &CataloguePoint::i4, "i4_A", DAT_OPTIONAL_COLUMNS[3]},
    {"p4", &CataloguePoint::p4, "p4_W", DAT_OPTIONAL_COLUMNS[5]},
    {"settle_s", &CataloguePoint::settleSeconds, "settle_s", {}},  // from settle.txt
    {"settled", &CataloguePoint::settled, "settled", {}},
};
// Columns of version 1 the migration adds: all but the bounds, which it renames.
constexpr const char* VERSION_1_POINT_COLUMNS[] = {"vin", "iin", "pin", "vout", "iout", "pout", "efficiency",
                                                   "efficiency_lower_pct", "efficiency_upper_pct"};

// The values' columns, "vin, err_vin, ...", each with a prefix when given.
std::string point_value_columns(const std::string& prefix = {})
{
    std::string columns;
    // The table's order is the column order everywhere: here, in the placeholders of add_point_sql
    // and in the reads of point_of. With the prefix "p." this gives "p.load_set, p.vin, ...", and
    // the first name gets no comma.
    for (const PointColumn& value : pointColumns) columns += (columns.empty() ? "" : ", ") + prefix + value.column;
    return columns;
}

const std::string& add_point_sql()
{
    // Built once on first use. It has five fixed placeholders plus one per entry of pointColumns,
    // 29 in all. Re-adding an existing (campaign, idx) overwrites every value of that row instead
    // of failing on the key.
    static const std::string sql = [] {
        std::string text = "INSERT INTO points (campaign, idx, cycle, vin_set, target, " + point_value_columns() +
                           ") VALUES (?, ?, ?, ?, ?";
        for (size_t i = 0; i < std::size(pointColumns); ++i) text += ", ?";
        text += ") ON CONFLICT (campaign, idx) DO UPDATE SET cycle = excluded.cycle, vin_set = excluded.vin_set, "
                "target = excluded.target";
        for (const PointColumn& value : pointColumns)
            text += std::string(", ") + value.column + " = excluded." + value.column;
        return text;
    }();
    return sql;
}

// A number bound as it is, or as no value when it is none (NaN).
SqlValue sql_number(double value) { return std::isnan(value) ? SqlValue{} : sql_real(value); }

// Set by set_catalogue_target; while empty, catalogue_target falls back to the environment, the
// configured server and then the SQLite file.
std::string catalogueTarget;

// The server the bench configuration names, as a libpq URI whose query
// carries every setting given, each byte but the unreserved ones
// percent-encoded: "postgresql://?host=db.lab&dbname=catalogue".
std::string server_target(const CatalogueServer& server)
{
    // The password joins only when passwordUsable; its null pointer is skipped in the same way as
    // an empty setting.
    const std::pair<const char*, const std::string*> settings[] = {
        {"host", &server.host}, {"port", &server.port},       {"dbname", &server.dbname},
        {"user", &server.user}, {"sslmode", &server.sslmode},
        {"password", server.passwordUsable ? &server.password : nullptr},
    };
    std::string target = "postgresql://";
    char separator = '?';
    // Settings that are empty are left out entirely. The first one given is joined with '?' and
    // each later one with '&'.
    for (const auto& [key, value] : settings) {
        if (!value || value->empty()) continue;
        target += separator + std::string(key) + "=";
        separator = '&';
        // Anything outside letters, digits and "-._~" becomes %HH, so a user "a b" is written as
        // user=a%20b.
        for (const unsigned char c : *value)
            target += std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ? std::string(1, char(c))
                                                                                    : format_c("%%%02X", c);
    }
    return target;
}

// A file of the bench's root directory; of the working directory while no root is set.
std::string in_root_directory(const char* name)
{
    // racine is a C string, so an empty root is tested by its first byte.
    return benchConfig.racine[0] ? std::string(benchConfig.racine) + "/" + name : std::string(name);
}

std::string text_of(const SqlValue& value)
{
    if (value.kind == SqlValue::TEXT) return value.text;
    if (value.kind == SqlValue::INTEGER) return std::to_string(value.integer);
    // %.17g gives enough digits for a double to read back unchanged; NONE gives an empty text.
    if (value.kind == SqlValue::REAL) return format_c("%.17g", value.real);
    return {};
}
double real_of(const SqlValue& value)
{
    if (value.kind == SqlValue::REAL) return value.real;
    if (value.kind == SqlValue::INTEGER) return double(value.integer);
    return parse_double(value.text.c_str());
}
long long integer_of(const SqlValue& value)
{
    if (value.kind == SqlValue::INTEGER) return value.integer;
    // A real is truncated toward zero, and text goes through atoll, which yields 0 for text that
    // is not a number.
    if (value.kind == SqlValue::REAL) return (long long)value.real;
    return std::atoll(value.text.c_str());
}

// The instruments of a record in one column, a line each as the record writes them.
std::string instruments_text(const std::vector<RecordedInstrument>& instruments)
{
    // Reuses record_text on an otherwise default record and keeps only its instrument lines. The
    // column thus holds the same escaped form that parse_record_text reads back in record_of.
    CampaignRecord only;
    only.instruments = instruments;
    std::string text;
    const std::string all = record_text(only);
    // Only instrument lines preceded by a line end are found. Each piece taken keeps its own
    // trailing line end, and a last line without one is taken to the end of the text.
    for (size_t at = all.find("\ninstrument "); at != std::string::npos; at = all.find("\ninstrument ", at + 1))
        text += all.substr(at + 1, all.find('\n', at + 1) - at);
    return text;
}

// The columns of a point as point_of reads them.
std::string point_columns() { return "idx, cycle, vin_set, target, " + point_value_columns(); }

// A number read back; NaN for no value.
double number_of(const SqlValue& value) { return value.kind == SqlValue::NONE ? NAN : real_of(value); }

// Reads a row in the order of point_columns(): idx, cycle, vin_set and target, then the value
// columns. Only the value columns go through number_of, which turns NULL into NaN.
CataloguePoint point_of(const SqlRow& row)
{
    CataloguePoint point;
    point.index = long(integer_of(row[0]));
    point.cycle = int(integer_of(row[1]));
    point.vinSet = real_of(row[2]);
    point.target = real_of(row[3]);
    size_t column = 4;
    for (const PointColumn& value : pointColumns) point.*value.field = number_of(row[column++]);
    return point;
}

// Reads a row in CAMPAIGN_COLUMNS order: the twelve text fields are columns 0 to 11, then points,
// fingerprint, mode, vin_min, vin_max and instruments. phases, frequency_hz and interleaving are
// not part of a CampaignRecord and are left unread here.
CampaignRecord record_of(const SqlRow& row)
{
    CampaignRecord record;
    std::string* texts[] = {&record.id,     &record.dir,     &record.device.name, &record.device.serial,
                            &record.device.revision, &record.device.note, &record.host, &record.programVersion,
                            &record.started, &record.ended, &record.end, &record.endReason};
    size_t column = 0;
    for (std::string* text : texts) *text = text_of(row[column++]);
    record.points = long(integer_of(row[column++]));
    record.fingerprint = text_of(row[column++]);
    record.mode = int(integer_of(row[column++]));
    record.vinMin = real_of(row[column++]);
    record.vinMax = real_of(row[column++]);
    record.instruments = parse_record_text(text_of(row[column])).instruments;
    return record;
}

// The start of a campaign from its directory's name, 2015_11_30-14h05m09s in
// local time; empty when the name is not one.
std::string started_from_name(const std::string& name)
{
    std::tm local{};
    char rest = 0;
    // Six fields are needed. Any character after the seconds is read into rest and ignored, so a
    // suffix on the name does not stop the date from being read.
    if (std::sscanf(name.c_str(), "%d_%d_%d-%dh%dm%ds%c", &local.tm_year, &local.tm_mon, &local.tm_mday,
                    &local.tm_hour, &local.tm_min, &local.tm_sec, &rest) < 6)
        return {};
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    // -1 lets mktime decide from the local zone whether summer time applied. For example,
    // 2015_11_30-14h05m09s read in UTC+1 gives "2015-11-30T13:05:09Z".
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    if (when == std::time_t(-1)) return {};
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The record of a directory made before records were kept, from what it holds.
CampaignRecord record_from_files(const CampaignResults& campaign, const std::string& dir)
{
    CampaignRecord record;
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(dir, error).lexically_normal().string();
    record.dir = absolute;
    // The id comes from the fingerprint of the absolute, normalised path. Importing the same
    // directory again therefore updates one row instead of adding another.
    record.id = "dir-" + text_fingerprint(absolute);
    record.started = started_from_name(campaign.name);
    record.end = END_UNKNOWN;
    record.mode = campaign.setpoints.Mode_Iout;
    // The fingerprint and Vin bounds are set only when consigne.xml was read. min and max are
    // taken because the sweep may run downward, from a higher START to a lower STOP.
    if (campaign.setpointsRead) {
        record.fingerprint = setpoints_fingerprint(campaign.setpoints);
        record.vinMin = std::min(campaign.setpoints.Vin_START, campaign.setpoints.Vin_STOP);
        record.vinMax = std::max(campaign.setpoints.Vin_START, campaign.setpoints.Vin_STOP);
    }
    // Identities are turned into instrument entries only when instrumentsConnectedNow is false.
    // The resource is left empty, the identity joins manufacturer, model, serial number and
    // firmware with commas, and a failed identity gives empty text with connected false.
    if (!campaign.instrumentsConnectedNow)
        for (const InstrumentIdentity& identity : campaign.instruments)
            record.instruments.push_back({identity.slot, "",
                                          identity.failed ? "" : identity.manufacturer + "," + identity.model + "," +
                                                                     identity.serialNumber + "," + identity.firmware,
                                          !identity.failed});
    return record;
}

// The load's step of each row of a step's data file: the load sweep from
// its start, one step a row, as the campaign made it (a resumed step's rows
// follow on in the same file); NaN without the set-points.
std::vector<double> load_steps(const CampaignResults& campaign, size_t rows)
{
    // Every row starts as NaN. Rows are filled in sweep order from Pout_START, advanced by
    // next_step, and those after next_step reports the end of the sweep keep NaN.
    std::vector<double> steps(rows, NAN);
    if (!campaign.setpointsRead) return steps;
    const Consigne& setpoints = campaign.setpoints;
    double x = setpoints.Pout_START;
    for (size_t row = 0; row < rows; ++row) {
        steps[row] = x;
        if (!next_step(x, setpoints.Pout_STEP, setpoints.Pout_STOP)) break;  // rows beyond the sweep: not known
    }
    return steps;
}

std::vector<CataloguePoint> points_of(const CampaignResults& campaign)
{
    std::vector<CataloguePoint> points;
    for (const CampaignStep& step : campaign.steps) {
        const DatFile& data = step.data;
        const std::vector<double> loads = load_steps(campaign, data.rows.size());
        for (size_t row = 0; row < data.rows.size(); ++row) {
            CataloguePoint point;
            // Indices run from 0 across all steps in the order of steps and rows, so each is
            // unique within the campaign, as the points table's key (campaign, idx) needs.
            point.index = long(points.size());
            point.cycle = step.cycle;
            // A step named for its Vin gives that value; otherwise each row's own Vin(V) column is
            // used.
            point.vinSet = step.named ? step.vin : data.value(row, "Vin(V)");
            point.target = step.target;
            for (const PointColumn& value : pointColumns)
                if (!value.dat.empty()) point.*value.field = data.value(row, value.dat);
            point.loadSet = loads[row];
            // Settle data covers only as many rows as settle.txt gave; later rows keep the point's
            // defaults.
            if (row < step.settle.size()) {
                point.settleSeconds = step.settle[row].seconds;
                point.settled = step.settle[row].settled ? 1 : 0;
            }
            points.push_back(point);
        }
    }
    return points;
}

bool in_transaction(const Catalogue& catalogue, std::string& failure, const auto& work)
{
    if (!catalogue.run("BEGIN", {}, failure)) return false;
    if (work()) return catalogue.run("COMMIT", {}, failure);
    std::string ignored;
    // The ROLLBACK's own failure goes to a throwaway string, so failure still holds the work's
    // reason. A failed COMMIT returns false with its own reason.
    catalogue.run("ROLLBACK", {}, ignored);
    return false;
}

void write_pending(const std::vector<std::string>& dirs)
{
    const std::string path = pending_list_path();
    // An empty list removes the file instead of leaving an empty one, so pending_campaigns then
    // finds nothing.
    if (dirs.empty()) {
        std::remove(path.c_str());
        return;
    }
    // The whole list is rewritten, truncating the file each time.
    std::ofstream out(path, std::ios::trunc);
    for (const std::string& dir : dirs) out << dir << '\n';
}

void add_pending(const std::string& dir)
{
    std::vector<std::string> dirs = pending_campaigns();
    // Compared as exact path strings, so a directory is listed at most once.
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    write_pending(dirs);
}

// The catalogue as the running campaign sees it.
struct Following {
    Catalogue catalogue;
    bool open = false;     // reachable so far in this campaign
    bool pending = false;  // this campaign waits in the pending list
};
// One for the whole program; campaign_started and campaign_ended reset it so nothing carries over
// between campaigns.
Following following;

// One line per campaign when the catalogue fails it; it then waits in the list.
void catalogue_failed(const std::string& failure)
{
    // Logged only on the first failure of a campaign; later failures of the same campaign stay
    // silent. The engine name comes from the open catalogue, or from the target when the open
    // itself failed and no engine was set.
    if (!following.pending)
        save_LOGf("   ERROR Catalogue %s: %s; the campaign is added when it is back", following.catalogue.engine
                      ? following.catalogue.engine->name : catalogue_engine_for(catalogue_target()).name,
                  failure.c_str());
    following.open = false;
    // Dropping the connection and clearing open makes point_saved skip the rest of the campaign's
    // points.
    following.catalogue = Catalogue{};
    // Added to the pending list once; the list is imported from the files later, by campaign_ended
    // or by the next Start.
    if (!following.pending) add_pending(current_campaign_record().dir);
    following.pending = true;
}

void campaign_started()
{
    following = Following{};
    const CatalogueSetpoints setpoints = catalogue_setpoints(consigne);
    std::string failure;
    // Campaigns still waiting are flushed first, so they go in before this one. A failure there
    // does not stop this campaign from being saved.
    if (!pending_campaigns().empty()) catalogue_flush_pending(failure);
    if (!open_catalogue(catalogue_target(), following.catalogue, failure) ||
        !catalogue_save_campaign(following.catalogue, current_campaign_record(), failure, &setpoints)) {
        catalogue_failed(failure);
        return;
    }
    following.open = true;
}

void point_saved(const CampaignEvent& event)
{
    if (!following.open || !event.point) return;
    const CampaignRecord& record = current_campaign_record();
    const MeasurePoint& measured = *event.point;
    CataloguePoint point;
    // The index is the record's point count minus one, so that count must already include this
    // point when PointSaved is announced. The first point gets 0.
    point.index = record.points - 1;
    point.vinSet = VinSet;
    point.target = VoutSet;
    point.vin = measured.Vin, point.iin = measured.Iin, point.pin = measured.Pin;
    point.vout = measured.Vout, point.iout = measured.Iout, point.pout = measured.Pout;
    point.errVin = measured.ErrVin, point.errIin = measured.ErrIin, point.errPin = measured.ErrPin;
    point.errVout = measured.ErrVout, point.errIout = measured.ErrIout, point.errPout = measured.ErrPout;
    point.efficiency = measured.Efficiency;
    // The swapped names of the data files carry over: ErrMaxEfficiency is the lower bound and
    // ErrMinEfficiency the upper.
    point.efficiencyLower = measured.ErrMaxEfficiency, point.efficiencyUpper = measured.ErrMinEfficiency;
    point.settleSeconds = event.settleSeconds;
    // settled is set only in settle mode, where settleSeconds is a number; otherwise it keeps its
    // default.
    if (!std::isnan(event.settleSeconds)) point.settled = event.settled ? 1 : 0;
    std::string failure;
    if (!catalogue_add_point(following.catalogue, record.id, point, failure)) catalogue_failed(failure);
}

// At the end the catalogue takes the campaign as its files hold it, so that
// a campaign followed live and one imported later read the same.
void campaign_ended()
{
    std::string failure;
    // The import drops the rows added live and adds them again from the files, inside one
    // transaction.
    if (following.open && !catalogue_import(following.catalogue, current_campaign_record().dir, failure))
        catalogue_failed(failure);
    following = Following{};
    // Run after the reset, so the campaign just added to the list on a failure is tried again at
    // once, over a new connection. The outcome is not reported here.
    if (!pending_campaigns().empty()) catalogue_flush_pending(failure);
}

// The rows of the campaigns a filter finds (CAMPAIGN_COLUMNS), the latest first.
bool find_campaign_rows(const Catalogue& catalogue, const CatalogueFilter& filter, std::vector<SqlRow>& rows,
                        std::string& failure)
{
    if (!catalogue.engine) {
        failure = "the catalogue is not open";
        return false;
    }
    // "WHERE 1 = 1" lets each condition below be appended with AND, whichever ones are given.
    std::string sql = std::string("SELECT ") + CAMPAIGN_COLUMNS + " FROM campaigns c WHERE 1 = 1";
    std::vector<SqlValue> params;
    const auto equal = [&](const char* column, const std::string& value) {
        if (value.empty()) return;
        sql += std::string(" AND c.") + column + " = ?";
        params.push_back(sql_text(value));
    };
    const auto containing = [&](const char* column, const std::string& part) {
        if (part.empty()) return;
        const std::string condition = catalogue.engine->contains((std::string("c.") + column).c_str());
        sql += " AND " + condition;
        // The engine's contains() may use the text more than once, so one copy of the part is
        // bound for each '?' it holds.
        for (long n = std::count(condition.begin(), condition.end(), '?'); n > 0; --n) params.push_back(sql_text(part));
    };
    containing("device_name", filter.device);
    containing("device_serial", filter.serial);
    containing("note", filter.note);
    equal("device_revision", filter.revision);
    equal("host", filter.bench);
    equal("end_state", filter.end);
    if (!filter.from.empty()) {
        // Compared as text against ISO times, so from "2026-01-05" includes every start on that
        // day, because a longer text with the same prefix sorts after it.
        sql += " AND c.started >= ?";
        params.push_back(sql_text(filter.from));
    }
    if (!filter.to.empty()) {
        // Only the date part of started is compared, so a to date includes the whole of that day.
        sql += " AND substr(c.started, 1, 10) <= ?";
        params.push_back(sql_text(filter.to));
    }
    if (filter.vinMin || filter.vinMax) {
        // A campaign is kept when at least one of its points has a Vin set-point in range. A
        // missing bound becomes ±1e300, so one bound alone is enough.
        sql += " AND EXISTS (SELECT 1 FROM points p WHERE p.campaign = c.id AND p.vin_set >= ? AND p.vin_set <= ?)";
        params.push_back(sql_real(filter.vinMin.value_or(-1e300)));
        params.push_back(sql_real(filter.vinMax.value_or(1e300)));
    }
    sql += " ORDER BY c.started DESC, c.id";
    return catalogue.run(sql, params, failure, &rows);
}

void follow(const CampaignEvent& event)
{
    // Campaigns without a directory have no record, so the catalogue does not follow them.
    if (!current_campaign_recorded()) return;
    switch (event.kind) {
    case CampaignEventKind::Started: campaign_started(); return;
    case CampaignEventKind::PointSaved: point_saved(event); return;
    case CampaignEventKind::Ended: campaign_ended(); return;
    case CampaignEventKind::Ticked: return;  // the clock's ticks change nothing kept
    }
}

}  // namespace

SqlValue sql_text(std::string text)
{
    SqlValue value;
    value.kind = SqlValue::TEXT;
    value.text = std::move(text);
    return value;
}
SqlValue sql_real(double real)
{
    SqlValue value;
    value.kind = SqlValue::REAL;
    value.real = real;
    return value;
}
SqlValue sql_integer(long long integer)
{
    SqlValue value;
    value.kind = SqlValue::INTEGER;
    value.integer = integer;
    return value;
}

const CatalogueEngine& catalogue_engine_for(const std::string& target)
{
    // Taken as a server for a postgres URI or for a keyword/value string with host=, dbname= or
    // service=. Anything else, such as a path ending in catalogue.sqlite, opens SQLite; a path
    // containing one of those words is taken for a server as well.
    const bool postgres = target.starts_with("postgresql://") || target.starts_with("postgres://") ||
                          target.find("host=") != std::string::npos || target.find("dbname=") != std::string::npos ||
                          target.find("service=") != std::string::npos;
    return postgres ? postgresCatalogue : sqliteCatalogue;
}

bool Catalogue::run(const std::string& sql, const std::vector<SqlValue>& params, std::string& failure,
                    std::vector<SqlRow>* rows) const
{
    if (!engine || !db) {
        failure = "the catalogue is not open";
        return false;
    }
    return engine->run(db.get(), sql, params, rows, failure);
}

bool open_catalogue(const std::string& target, Catalogue& catalogue, std::string& failure)
{
    const CatalogueEngine& engine = catalogue_engine_for(target);
    // On failure the catalogue passed in is left as it was.
    CatalogueDb* db = engine.open(target, failure);
    if (!db) return false;
    catalogue.engine = &engine;
    // The connection is owned with the engine's close as its deleter, so it is closed when the
    // Catalogue is reset or destroyed.
    catalogue.db = std::unique_ptr<CatalogueDb, void (*)(CatalogueDb*)>(db, engine.close);
    return true;
}

CatalogueSetpoints catalogue_setpoints(const Consigne& setpoints)
{
    return {setpoints.PHASE, setpoints.FREQ, setpoints.INTERLEAVING};
}

bool catalogue_save_campaign(const Catalogue& catalogue, const CampaignRecord& r, std::string& failure,
                             const CatalogueSetpoints* setpoints)
{
    // Without set-points the last three are bound as NULL, which the upsert's COALESCE turns into
    // the values already stored.
    return catalogue.run(
        SAVE_CAMPAIGN,
        {sql_text(r.id), sql_text(r.dir), sql_text(r.device.name), sql_text(r.device.serial),
         sql_text(r.device.revision), sql_text(r.device.note), sql_text(r.host), sql_text(r.programVersion),
         sql_text(r.started), sql_text(r.ended), sql_text(r.end), sql_text(r.endReason), sql_integer(r.points),
         sql_text(r.fingerprint), sql_integer(r.mode), sql_real(r.vinMin), sql_real(r.vinMax),
         sql_text(instruments_text(r.instruments)), setpoints ? sql_integer(setpoints->phases) : SqlValue{},
         setpoints ? sql_number(setpoints->frequency) : SqlValue{},
         setpoints ? sql_integer(setpoints->interleaving) : SqlValue{}},
        failure);
}

bool catalogue_add_point(const Catalogue& catalogue, const std::string& id, const CataloguePoint& point,
                         std::string& failure)
{
    std::vector<SqlValue> params = {sql_text(id), sql_integer(point.index), sql_integer(point.cycle),
                                    sql_real(point.vinSet), sql_real(point.target)};
    // NaN values are bound as NULL, which point_of reads back as NaN.
    for (const PointColumn& value : pointColumns) params.push_back(sql_number(point.*value.field));
    return catalogue.run(add_point_sql(), params, failure);
}

bool catalogue_import(const Catalogue& catalogue, const std::string& dir, std::string& failure,
                      std::vector<std::string>* skipped)
{
    struct stat status;
    // Checked first, so a missing path or a plain file fails with a clear reason before any read.
    if (stat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        failure = "no campaign directory " + dir;
        return false;
    }
    const CampaignResults campaign = read_campaign(dir);
    CampaignRecord record;
    // A directory made before records were kept gets a record built from its files, with a
    // path-based id.
    if (!read_campaign_record(dir, record)) record = record_from_files(campaign, dir);
    const std::vector<CataloguePoint> points = points_of(campaign);
    // The point count is taken from the files, overriding whatever the record said.
    record.points = long(points.size());
    if (skipped) skipped->insert(skipped->end(), campaign.skipped.begin(), campaign.skipped.end());
    const CatalogueSetpoints setpoints = catalogue_setpoints(campaign.setpoints);
    // Save, drop and add run in one transaction, so a failure leaves the campaign's earlier rows
    // as they were.
    return in_transaction(catalogue, failure, [&] {
        if (!catalogue_save_campaign(catalogue, record, failure, campaign.setpointsRead ? &setpoints : nullptr))
            return false;
        if (!catalogue.run(DROP_POINTS, {sql_text(record.id)}, failure)) return false;
        for (const CataloguePoint& point : points)
            if (!catalogue_add_point(catalogue, record.id, point, failure)) return false;
        return true;
    });
}

bool is_campaign_dir(const std::string& dir)
{
    std::error_code error;
    // A campaign directory holds a record, a consigne.xml, or at least one regular .dat file
    // directly in it. An error while listing it ends the search with false.
    for (const char* name : {CAMPAIGN_RECORD_FILE, "consigne.xml"})
        if (std::filesystem::is_regular_file(std::filesystem::path(dir) / name, error)) return true;
    for (std::filesystem::directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error))
        if (entry->path().extension() == ".dat" && entry->is_regular_file(error)) return true;
    return false;
}

namespace {

// Imports the campaign directories below `dir`, `depth` levels at most;
// true when it held one.
bool import_below(const Catalogue& catalogue, const std::filesystem::path& dir, int depth, FolderImport& report)
{
    std::vector<std::filesystem::directory_entry> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error))
        entries.push_back(*entry);
    // Sorted so that imports and the report follow a fixed order, whatever order the directory
    // listing gives.
    std::sort(entries.begin(), entries.end());
    bool held = false;
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::string path = entry.path().string();
        // Symbolic links are never followed; only those that lead to a directory are reported.
        if (entry.is_symlink(error)) {
            if (entry.is_directory(error)) report.skipped.push_back({path, "a symbolic link, not followed"});
            continue;
        }
        if (!entry.is_directory(error)) continue;
        // A campaign directory is imported and not searched further, even when its import fails.
        if (is_campaign_dir(path)) {
            held = true;
            std::string failure;
            if (catalogue_import(catalogue, path, failure, &report.partsLeftOut)) {
                report.imported.push_back(path);
            } else {
                report.skipped.push_back({path, failure});
                report.failed = true;
            }
        } else if (const size_t before = report.skipped.size();
                   depth > 1 && import_below(catalogue, entry.path(), depth - 1, report)) {
            held = true;
        } else {
            report.skipped.resize(before);  // one line for the whole directory
            // At depth 1 no further search is made, so the line names the overall limit
            // IMPORT_DEPTH instead.
            report.skipped.push_back(
                {path, depth > 1 ? "no campaign in it" : format_c("no campaign within %d levels", IMPORT_DEPTH)});
        }
    }
    // held is true when a campaign directory was found at any depth below, whether or not its
    // import succeeded.
    return held;
}

}  // namespace

bool catalogue_import_folder(const Catalogue& catalogue, const std::string& folder, FolderImport& report,
                             std::string& failure)
{
    struct stat status;
    // lstat is used, so a symbolic link given as the folder is refused rather than followed.
    const bool there = lstat(folder.c_str(), &status) == 0;
    if (!there || !S_ISDIR(status.st_mode)) {
        failure = there && S_ISLNK(status.st_mode) ? folder + " is a symbolic link, not followed"
                                                   : "no campaign directory " + folder;
        return false;
    }
    if (!is_campaign_dir(folder)) {
        // A folder that is not itself a campaign is searched below. The call returns true even
        // when nothing was found, since the report says so; false means only that the folder could
        // not be taken at all.
        import_below(catalogue, folder, IMPORT_DEPTH, report);
        return true;
    }
    if (catalogue_import(catalogue, folder, failure, &report.partsLeftOut)) {
        report.imported.push_back(folder);
    } else {
        report.skipped.push_back({folder, failure});
        report.failed = true;
    }
    return true;
}

bool catalogue_find(const Catalogue& catalogue, const CatalogueFilter& filter, std::vector<CampaignRecord>& found,
                    std::string& failure)
{
    std::vector<SqlRow> rows;
    if (!find_campaign_rows(catalogue, filter, rows, failure)) return false;
    found.clear();
    for (const SqlRow& row : rows) found.push_back(record_of(row));
    return true;
}

bool catalogue_points(const Catalogue& catalogue, const std::string& id, std::vector<CataloguePoint>& points,
                      std::string& failure)
{
    std::vector<SqlRow> rows;
    // Ordered by idx, the order in which points_of and point_saved number them.
    if (!catalogue.run("SELECT " + point_columns() + " FROM points WHERE campaign = ? ORDER BY idx", {sql_text(id)},
                       failure, &rows))
        return false;
    points.clear();
    for (const SqlRow& row : rows) points.push_back(point_of(row));
    return true;
}

// The values of a rebuilt data file's row after its time, in the order of its columns.
constexpr double CataloguePoint::*resultValues[] = {
    &CataloguePoint::vin,  &CataloguePoint::iin,  &CataloguePoint::pin,        &CataloguePoint::vout,
    &CataloguePoint::iout, &CataloguePoint::pout, &CataloguePoint::efficiency, &CataloguePoint::efficiencyUpper,
    &CataloguePoint::efficiencyLower,
};

CampaignResults catalogue_results(const CampaignRecord& record, const std::vector<CataloguePoint>& points)
{
    CampaignResults campaign;
    campaign.dir = record.dir;
    // The name runs through shown_as_typed, so control or non-UTF-8 bytes in the device name show
    // as \xHH.
    campaign.name = record.device.name.empty() ? record.started
                                               : shown_as_typed(record.device.name) + " " + record.started;
    campaign.recorded = true;
    campaign.record = record;
    // The time column holds the point's index. The efficiency bounds follow the data files'
    // swapped names: DAT_EFFICIENCY_MIN takes the upper bound and DAT_EFFICIENCY_MAX the lower,
    // matching resultValues.
    const std::vector<std::string> columns = {std::string(DAT_TIME), "Vin(V)",  "Iin(A)", std::string(DAT_PIN),
                                              "Vout(V)",  std::string(DAT_IOUT), std::string(DAT_POUT),
                                              std::string(DAT_EFFICIENCY), std::string(DAT_EFFICIENCY_MIN),
                                              std::string(DAT_EFFICIENCY_MAX)};
    for (const CataloguePoint& point : points) {
        // Consecutive points with the same cycle, Vin and target share one step. The same three
        // values met again after another step start a new step.
        const bool sameStep = !campaign.steps.empty() && campaign.steps.back().cycle == point.cycle &&
                              campaign.steps.back().vin == point.vinSet && campaign.steps.back().target == point.target;
        if (!sameStep) {
            CampaignStep step;
            step.named = true;
            step.vin = point.vinSet, step.target = point.target, step.cycle = point.cycle;
            // Mode 2 is taken as duty control, so the target is named as a duty, for example "Vin
            // 12.0 V, duty 40.0, cycle 1".
            step.duty = record.mode == 2;
            step.file = format_c("Vin %.1f V, %s %.1f, cycle %d", point.vinSet, step.duty ? "duty" : "Vout",
                                 point.target, point.cycle);
            step.data.opened = step.data.ours = true;
            step.data.columns = columns;
            campaign.steps.push_back(step);
        }
        std::vector<double> row = {double(point.index)};
        for (const auto value : resultValues) row.push_back(point.*value);
        campaign.steps.back().data.rows.push_back(row);
    }
    return campaign;
}

std::string catalogue_csv(const std::vector<CampaignRecord>& campaigns)
{
    // The order of fields below must follow this header.
    std::string csv = "id,started,ended,end,end_reason,device_name,device_serial,device_revision,note,host,points,"
                      "vin_min,vin_max,setpoints_fingerprint,dir\n";
    for (const CampaignRecord& r : campaigns) {
        const std::string fields[] = {r.id,          r.started,         r.ended,          r.end,
                                      r.endReason,   r.device.name,     r.device.serial,  r.device.revision,
                                      r.device.note, r.host,            std::to_string(r.points),
                                      format_c("%g", r.vinMin), format_c("%g", r.vinMax), r.fingerprint, r.dir};
        bool first = true;
        for (const std::string& field : fields) {
            if (!first) csv += ',';
            csv += csv_field(field);
            first = false;
        }
        csv += '\n';
    }
    return csv;
}

std::string csv_field(const std::string& text)
{
    // Quoted when it holds a separator, a quote, a tab or a line end, or any byte shown_as_typed
    // would escape, such as a control byte or one that is not UTF-8.
    const bool plain = text.find_first_of(",\"\t\r\n") == std::string::npos && shown_as_typed(text) == text;
    if (plain) return text;
    std::string quoted = "\"";
    // Quotes are doubled inside the quotes, so a"b becomes "a""b".
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::vector<std::string> catalogue_tables(const CatalogueTypes& t)
{
    const std::string text = t.text, real = t.real, integer = t.integer;
    // The type names come from the engine. IF NOT EXISTS makes running these statements on each
    // open harmless.
    std::string points = "CREATE TABLE IF NOT EXISTS points (campaign " + text + " NOT NULL, idx " + integer +
                         " NOT NULL, cycle " + integer + ", vin_set " + real + ", target " + real;
    for (const PointColumn& value : pointColumns) points += std::string(", ") + value.column + " " + real;
    // This key is the conflict target of add_point_sql's upsert, as campaigns' id is the one for
    // SAVE_CAMPAIGN.
    points += ", PRIMARY KEY (campaign, idx))";
    return {
        "CREATE TABLE IF NOT EXISTS campaigns (id " + text + " PRIMARY KEY, dir " + text + ", device_name " + text +
            ", device_serial " + text + ", device_revision " + text + ", note " + text + ", host " + text +
            ", program_version " + text + ", started " + text + ", ended " + text + ", end_state " + text +
            ", end_reason " + text + ", points " + integer + ", fingerprint " + text + ", mode " + integer +
            ", vin_min " + real + ", vin_max " + real + ", instruments " + text + ", phases " + integer +
            ", frequency_hz " + real + ", interleaving " + integer + ")",
        points,
        "CREATE INDEX IF NOT EXISTS campaigns_device ON campaigns (device_name, device_revision)",
        "CREATE INDEX IF NOT EXISTS campaigns_started ON campaigns (started)",
        "CREATE INDEX IF NOT EXISTS campaigns_setpoints ON campaigns (fingerprint, vin_min, vin_max)",
        "CREATE INDEX IF NOT EXISTS points_setpoints ON points (campaign, vin_set, target)",
    };
}

std::vector<std::string> catalogue_migration(const CatalogueTypes& t)
{
    // The renames must come first: the value columns added later and the generated columns at the
    // end refer to the new names, and the generated columns reuse the old ones.
    std::vector<std::string> statements = {
        "ALTER TABLE points RENAME COLUMN efficiency_min TO efficiency_upper_pct",
        "ALTER TABLE points RENAME COLUMN efficiency_max TO efficiency_lower_pct",
    };
    // Adds each column of pointColumns that version 1 lacked, such as the err_ columns, load_set,
    // the optional channels and the settle columns.
    for (const PointColumn& value : pointColumns)
        if (std::find_if(std::begin(VERSION_1_POINT_COLUMNS), std::end(VERSION_1_POINT_COLUMNS), [&](const char* had) {
                return std::string_view(had) == value.column;
            }) == std::end(VERSION_1_POINT_COLUMNS))
            statements.push_back(std::string("ALTER TABLE points ADD COLUMN ") + value.column + " " + t.real);
    for (const char* column : {"phases", "interleaving"})
        statements.push_back(std::string("ALTER TABLE campaigns ADD COLUMN ") + column + " " + t.integer);
    statements.push_back(std::string("ALTER TABLE campaigns ADD COLUMN frequency_hz ") + t.real);
    // What an older program reads; it can no longer write points here, and says so.
    statements.push_back(std::string("ALTER TABLE points ADD COLUMN efficiency_min ") + t.real +
                         " GENERATED ALWAYS AS (efficiency_upper_pct) " + t.generated);
    statements.push_back(std::string("ALTER TABLE points ADD COLUMN efficiency_max ") + t.real +
                         " GENERATED ALWAYS AS (efficiency_lower_pct) " + t.generated);
    return statements;
}

std::string catalogue_version_problem(long long version)
{
    // Equal or older versions give no problem; only a newer schema is refused.
    if (version <= CATALOGUE_SCHEMA) return {};
    return format_c("its tables are of version %lld, made by a newer program (this one knows version %d); not opened",
                    version, CATALOGUE_SCHEMA);
}

namespace {

// A date's fields checked; why they make no date, or empty.
std::string date_problem(int year, int month, int day)
{
    // February is listed with 29 days and trimmed to 28 below in years that are not leap.
    static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1900 || year > 9999) return format_c("there is no year %d here", year);
    if (month < 1 || month > 12) return format_c("there is no month %d", month);
    // Gregorian rule: 2000 is a leap year and 1900 is not, so 1900-02-29 is refused.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = month == 2 && !leap ? 28 : days[month - 1];
    if (day < 1 || day > last) return format_c("there is no day %d in %04d-%02d", day, year, month);
    return {};
}

// The fields of a date read with a strftime-like format of %d, %e, %m, %y,
// %Y and separators; false when the text is not of that shape.
bool read_date_shape(const char* format, const std::string& text, int& year, int& month, int& day)
{
    size_t at = 0;
    year = month = day = -1;
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            if (at >= text.size() || text[at] != *f) return false;
            ++at;
            continue;
        }
        const char conversion = *++f;
        size_t digits = 0;
        int value = 0;
        // At most four digits are read for each field, so in "20260105" the year takes "2026" and
        // the rest must match the remaining format.
        while (at < text.size() && digits < 4 && std::isdigit(static_cast<unsigned char>(text[at])))
            value = value * 10 + (text[at++] - '0'), ++digits;
        if (digits == 0) return false;
        if (conversion == 'd' || conversion == 'e') day = value;
        else if (conversion == 'm') month = value;
        else if (conversion == 'Y' || conversion == 'y') year = digits <= 2 ? 2000 + value : value;
        else return false;
    }
    // All of the text must be used, and the day, month and year must each have been read.
    return at == text.size() && year >= 0 && month >= 0 && day >= 0;
}

// The short date format of the locale the environment names for dates.
std::string locale_date_format()
{
    // Used when newlocale fails. The empty name takes LC_TIME from the environment.
    std::string format = "%m/%d/%y";
    if (const locale_t local = newlocale(LC_TIME_MASK, "", locale_t(0))) {
        // Copied into the string before freelocale, since the text nl_langinfo_l returns belongs
        // to that locale.
        format = nl_langinfo_l(D_FMT, local);
        freelocale(local);
    }
    return format;
}

// "DD/MM/YYYY" for "%d/%m/%y": the format as an operator reads it.
std::string format_shown(const std::string& format)
{
    std::string shown;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            shown += format[i];
            continue;
        }
        const char c = format[++i];
        // A conversion it does not know shows as "?", and a lone '%' at the end is kept as it is.
        shown += c == 'd' || c == 'e' ? "DD" : c == 'm' ? "MM" : c == 'y' || c == 'Y' ? "YYYY" : "?";
    }
    return shown;
}

}  // namespace

bool catalogue_date(const std::string& text, std::string& iso, std::string& why)
{
    const std::string local = locale_date_format();
    int year, month, day;
    // ISO is tried first, then the locale's short format; with "%m/%d/%y", "3/7/26" gives
    // "2026-03-07".
    if (!read_date_shape("%Y-%m-%d", text, year, month, day) && !read_date_shape(local.c_str(), text, year, month, day)) {
        why = "\"" + text + "\" is no date: give YYYY-MM-DD or " + format_shown(local);
        return false;
    }
    // The shape is checked first and the calendar second, so 2026-02-30 reads as a date and is
    // then refused for its day.
    if (const std::string problem = date_problem(year, month, day); !problem.empty()) {
        why = text + " is no date: " + problem;
        return false;
    }
    // Written zero-padded so that it compares as text with the started column.
    iso = format_c("%04d-%02d-%02d", year, month, day);
    return true;
}

std::string catalogue_points_header()
{
    // These 20 fixed fields are filled by campaign_fields (13 fields, each with its comma) and
    // point_line (7); the exported value columns follow.
    std::string header = "campaign_id,started,ended,end,device_name,device_serial,device_revision,note,host,mode,"
                         "phases,frequency_Hz,interleaving,cycle,point,vin_set_V,vout_set_V,duty_set_pct,iout_set_A,"
                         "pout_set_W";
    for (const PointColumn& value : pointColumns)
        if (value.exported) header += std::string(",") + value.exported;
    return header;
}

namespace {

// Points are read in pages keyed on idx, so a large campaign is never held in memory as a whole.
constexpr int EXPORT_PAGE = 1000;  // points read at a time

// A number in the C locale, as short as reads back the same; empty for none.
std::string csv_number(double value)
{
    if (std::isnan(value)) return {};
    // Plain digits within the range where they stay short (100000, not 1e+05).
    const double size = std::fabs(value);
    // Between 1e-4 and 1e15 plain digits are written; outside that range the shortest form may use
    // an exponent, such as 1e-05. to_chars ignores the locale, so the decimal point stays '.'.
    const bool plain = size == 0 || (size >= 1e-4 && size < 1e15);
    char text[64];
    const auto written = plain ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
                               : std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

const char* mode_name(int mode)
{
    // An unknown mode gives an empty field.
    return mode == MODE_POUT ? "pout" : mode == MODE_PWM ? "pwm" : mode == MODE_IOUT ? "iout" : "";
}

// The fields of a campaign that begin each of its points' lines, up to the cycle.
std::string campaign_fields(const SqlRow& row)
{
    // phases, frequency_hz and interleaving are read from the row by column, since record_of does
    // not keep them. NULL gives an empty field.
    const CampaignRecord r = record_of(row);
    const std::string fields[] = {r.id,          r.started, r.ended, r.end,
                                  r.device.name, r.device.serial, r.device.revision, r.device.note,
                                  r.host,        mode_name(r.mode)};
    std::string text;
    for (const std::string& field : fields) text += csv_field(field) + ",";
    // phases, frequency_hz, interleaving
    for (size_t column = CAMPAIGN_PHASES_COLUMN; column < CAMPAIGN_PHASES_COLUMN + 3; ++column)
        text += csv_number(number_of(row[column])) + ",";
    return text;
}

std::string point_line(const std::string& campaign, int mode, const CataloguePoint& p)
{
    const bool duty = mode == MODE_PWM, power = mode == MODE_POUT;
    // The target goes to vout_set or, in PWM mode, to duty_set. The load goes to pout_set in Pout
    // mode and to iout_set in every other mode. In PWM mode a target of 40 gives an empty vout_set
    // and a duty_set of 40.
    std::string line = campaign + std::to_string(p.cycle) + "," + std::to_string(p.index) + "," +
                       csv_number(p.vinSet) + "," + (duty ? "" : csv_number(p.target)) + "," +
                       (duty ? csv_number(p.target) : "") + "," + (power ? "" : csv_number(p.loadSet)) + "," +
                       (power ? csv_number(p.loadSet) : "");
    for (const PointColumn& value : pointColumns)
        if (value.exported) line += "," + csv_number(p.*value.field);
    return line + "\n";
}

}  // namespace

bool catalogue_export_points(const Catalogue& catalogue, const CatalogueFilter& filter,
                             const std::function<bool(const std::string& text)>& write, std::string& failure)
{
    std::vector<SqlRow> campaigns;
    if (!find_campaign_rows(catalogue, filter, campaigns, failure)) return false;
    // The header is written even when no campaign matches.
    if (!write(catalogue_points_header() + "\n")) {
        failure = "the export could not be written";
        return false;
    }
    std::string pageSql = "SELECT " + point_columns() + " FROM points WHERE campaign = ? AND idx > ?";
    // The Vin filter is applied to each point as well, not only to the choice of campaigns.
    if (filter.vinMin || filter.vinMax) pageSql += " AND vin_set >= ? AND vin_set <= ?";
    pageSql += " ORDER BY idx LIMIT " + std::to_string(EXPORT_PAGE);
    for (const SqlRow& campaign : campaigns) {
        const std::string id = text_of(campaign[0]);
        const std::string fields = campaign_fields(campaign);
        const int mode = int(integer_of(campaign[CAMPAIGN_MODE_COLUMN]));
        // Starting after -1 includes index 0; after then moves to the last index of each page.
        for (long long after = -1;;) {
            std::vector<SqlValue> params = {sql_text(id), sql_integer(after)};
            if (filter.vinMin || filter.vinMax) {
                params.push_back(sql_real(filter.vinMin.value_or(-1e300)));
                params.push_back(sql_real(filter.vinMax.value_or(1e300)));
            }
            std::vector<SqlRow> rows;
            if (!catalogue.run(pageSql, params, failure, &rows)) return false;
            std::string text;
            for (const SqlRow& row : rows) {
                const CataloguePoint point = point_of(row);
                text += point_line(fields, mode, point);
                after = point.index;
            }
            // Each page is handed to write as one chunk.
            if (!text.empty() && !write(text)) {
                failure = "the export could not be written";
                return false;
            }
            // A full page asks for another, which may come back empty when the count is an exact
            // multiple of EXPORT_PAGE.
            if (rows.size() < size_t(EXPORT_PAGE)) break;
        }
    }
    return true;
}

bool CatalogueCsvOutput::open(const std::string& path, std::string& failure)
{
    path_ = path;
    // An empty path means standard output, with no file to prepare.
    if (path.empty()) return true;
    struct stat status;
    // An existing path that is not a regular file, a symbolic link included, is refused; a missing
    // path is fine.
    if (lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        failure = path + " is " +
                  (S_ISDIR(status.st_mode)    ? "a directory"
                   : S_ISLNK(status.st_mode)  ? "a symbolic link"
                   : S_ISFIFO(status.st_mode) ? "a FIFO"
                                              : "not a regular file") +
                  ": not written";
        return false;
    }
    // The export goes to a temporary file beside the target and is renamed over it by finish. An
    // existing file is therefore replaced only by a complete export.
    partial_ = path + ".partial-XXXXXX";
    fd_ = mkostemp(partial_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        failure = path + ": " + std::strerror(errno);
        partial_.clear();
        return false;
    }
    // mkostemp creates the file with mode 0600; this gives the usual read access.
    fchmod(fd_, 0644);
    return true;
}

bool CatalogueCsvOutput::write(const std::string& text)
{
    // fail returns false, so a short write makes the whole expression false with errno kept.
    if (path_.empty()) return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() || fail(errno);
    for (size_t done = 0; done < text.size();) {
        const ssize_t wrote = ::write(fd_, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // A write of zero bytes is taken as ENOSPC, so the loop cannot spin without progress.
        if (wrote <= 0) return fail(wrote < 0 ? errno : ENOSPC);
        done += size_t(wrote);
    }
    return true;
}

bool CatalogueCsvOutput::finish()
{
    if (path_.empty()) {
        if (std::fflush(stdout) != 0 && !error_) error_ = errno;
    } else if (!error_ && (fsync(fd_) != 0 || rename(partial_.c_str(), path_.c_str()) != 0)) {
        error_ = errno;
    }
    if (error_) return false;
    // Cleared so that the destructor does not unlink it.
    partial_.clear();
    return true;
}

std::string CatalogueCsvOutput::reason() const
{
    return (path_.empty() ? std::string("the standard output") : path_) + ": " + std::strerror(error_);
}

CatalogueCsvOutput::~CatalogueCsvOutput()
{
    if (fd_ >= 0) close(fd_);
    // Only a temporary file not yet renamed is still named here, so a failed or abandoned export
    // leaves nothing behind.
    if (!partial_.empty()) unlink(partial_.c_str());
}

bool CatalogueCsvOutput::fail(int error)
{
    error_ = error;
    return false;
}

void set_catalogue_target(const std::string& target) { catalogueTarget = target; }

std::string catalogue_target()
{
    // In order: the target set explicitly, the environment variable, the configured server, then
    // the SQLite file in the root directory.
    if (!catalogueTarget.empty()) return catalogueTarget;
    if (const char* target = std::getenv(TARGET_VARIABLE); target && *target) return target;
    if (catalogueServer.named) return server_target(catalogueServer);
    return in_root_directory(CATALOGUE_FILE);
}

std::string pending_list_path() { return in_root_directory(PENDING_FILE); }

std::vector<std::string> pending_campaigns()
{
    std::vector<std::string> dirs;
    std::ifstream in(pending_list_path());
    // A missing file gives an empty list, and empty lines are skipped.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) dirs.push_back(line);
    return dirs;
}

bool catalogue_flush_pending(std::string& failure)
{
    Catalogue catalogue;
    // Opens a connection of its own. If that fails, the list is left as it was.
    if (!open_catalogue(catalogue_target(), catalogue, failure)) return false;
    std::vector<std::string> left;
    for (const std::string& dir : pending_campaigns()) {
        std::string why;
        if (catalogue_import(catalogue, dir, why))
            save_LOGf("Catalogue: added %s", dir.c_str());
        else if (std::filesystem::is_directory(dir))
            left.push_back(dir);  // still there: tried again next time
    }
    write_pending(left);
    // True only when every waiting campaign went in.
    return left.empty();
}

void keep_campaign_catalogue()
{
    static bool kept = false;
    if (kept) return;
    kept = true;
    // Registered only once. The id is not kept, so this observer stays for the rest of the
    // program.
    observe_campaign(follow);
}
