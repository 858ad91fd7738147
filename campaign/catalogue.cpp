// The catalogue's common part: the statements both engines run, importing a
// campaign directory, queries, the pending list, and the observer that
// follows every saved campaign into the catalogue.
#include "campaign/catalogue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>

#include "campaign/results.h"
#include "config/bench_file.h"
#include "config/xml_file.h"
#include "model/campaign_state.h"
#include "toolkit/log.h"

namespace {

constexpr const char* CATALOGUE_FILE = "catalogue.sqlite";
constexpr const char* PENDING_FILE = "catalogue.pending";
constexpr const char* TARGET_VARIABLE = "TARVOLEN_CATALOGUE";
constexpr const char* END_UNKNOWN = "unknown";  // a directory made before records were kept

constexpr const char* CAMPAIGN_COLUMNS =
    "id, dir, device_name, device_serial, device_revision, note, host, program_version, started, ended, end_state, "
    "end_reason, points, fingerprint, mode, vin_min, vin_max, instruments";
constexpr const char* SAVE_CAMPAIGN =
    "INSERT INTO campaigns (id, dir, device_name, device_serial, device_revision, note, host, program_version, "
    "started, ended, end_state, end_reason, points, fingerprint, mode, vin_min, vin_max, instruments) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (id) DO UPDATE SET dir = excluded.dir, device_name = excluded.device_name, "
    "device_serial = excluded.device_serial, device_revision = excluded.device_revision, note = excluded.note, "
    "host = excluded.host, program_version = excluded.program_version, started = excluded.started, "
    "ended = excluded.ended, end_state = excluded.end_state, end_reason = excluded.end_reason, "
    "points = excluded.points, fingerprint = excluded.fingerprint, mode = excluded.mode, "
    "vin_min = excluded.vin_min, vin_max = excluded.vin_max, instruments = excluded.instruments";
constexpr const char* POINT_COLUMNS =
    "idx, cycle, vin_set, target, vin, iin, pin, vout, iout, pout, efficiency, efficiency_min, efficiency_max";
constexpr const char* ADD_POINT =
    "INSERT INTO points (campaign, idx, cycle, vin_set, target, vin, iin, pin, vout, iout, pout, efficiency, "
    "efficiency_min, efficiency_max) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (campaign, idx) DO UPDATE SET cycle = excluded.cycle, vin_set = excluded.vin_set, "
    "target = excluded.target, vin = excluded.vin, iin = excluded.iin, pin = excluded.pin, vout = excluded.vout, "
    "iout = excluded.iout, pout = excluded.pout, efficiency = excluded.efficiency, "
    "efficiency_min = excluded.efficiency_min, efficiency_max = excluded.efficiency_max";
constexpr const char* DROP_POINTS = "DELETE FROM points WHERE campaign = ?";

// A point's values after its index and set-points, in the order of POINT_COLUMNS.
constexpr double CataloguePoint::*pointValues[] = {
    &CataloguePoint::vin,  &CataloguePoint::iin,        &CataloguePoint::pin,
    &CataloguePoint::vout, &CataloguePoint::iout,       &CataloguePoint::pout,
    &CataloguePoint::efficiency, &CataloguePoint::efficiencyMin, &CataloguePoint::efficiencyMax,
};

std::string catalogueTarget;

// The server the bench configuration names, as a libpq URI whose query
// carries every setting given, each byte but the unreserved ones
// percent-encoded: "postgresql://?host=db.lab&dbname=catalogue".
std::string server_target(const CatalogueServer& server)
{
    const std::pair<const char*, const std::string*> settings[] = {
        {"host", &server.host}, {"port", &server.port},       {"dbname", &server.dbname},
        {"user", &server.user}, {"sslmode", &server.sslmode},
        {"password", server.passwordUsable ? &server.password : nullptr},
    };
    std::string target = "postgresql://";
    char separator = '?';
    for (const auto& [key, value] : settings) {
        if (!value || value->empty()) continue;
        target += separator + std::string(key) + "=";
        separator = '&';
        for (const unsigned char c : *value)
            target += std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ? std::string(1, char(c))
                                                                                    : format_c("%%%02X", c);
    }
    return target;
}

// A file of the bench's root directory; of the working directory while no root is set.
std::string in_root_directory(const char* name)
{
    return benchConfig.racine[0] ? std::string(benchConfig.racine) + "/" + name : std::string(name);
}

std::string text_of(const SqlValue& value)
{
    if (value.kind == SqlValue::TEXT) return value.text;
    if (value.kind == SqlValue::INTEGER) return std::to_string(value.integer);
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
    if (value.kind == SqlValue::REAL) return (long long)value.real;
    return std::atoll(value.text.c_str());
}

// The instruments of a record in one column, a line each as the record writes them.
std::string instruments_text(const std::vector<RecordedInstrument>& instruments)
{
    CampaignRecord only;
    only.instruments = instruments;
    std::string text;
    const std::string all = record_text(only);
    for (size_t at = all.find("\ninstrument "); at != std::string::npos; at = all.find("\ninstrument ", at + 1))
        text += all.substr(at + 1, all.find('\n', at + 1) - at);
    return text;
}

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
    if (std::sscanf(name.c_str(), "%d_%d_%d-%dh%dm%ds%c", &local.tm_year, &local.tm_mon, &local.tm_mday,
                    &local.tm_hour, &local.tm_min, &local.tm_sec, &rest) < 6)
        return {};
    local.tm_year -= 1900;
    local.tm_mon -= 1;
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
    record.id = "dir-" + text_fingerprint(absolute);
    record.started = started_from_name(campaign.name);
    record.end = END_UNKNOWN;
    record.mode = campaign.setpoints.Mode_Iout;
    if (campaign.setpointsRead) {
        record.fingerprint = setpoints_fingerprint(campaign.setpoints);
        record.vinMin = std::min(campaign.setpoints.Vin_START, campaign.setpoints.Vin_STOP);
        record.vinMax = std::max(campaign.setpoints.Vin_START, campaign.setpoints.Vin_STOP);
    }
    if (!campaign.instrumentsConnectedNow)
        for (const InstrumentIdentity& identity : campaign.instruments)
            record.instruments.push_back({identity.slot, "",
                                          identity.failed ? "" : identity.manufacturer + "," + identity.model + "," +
                                                                     identity.serialNumber + "," + identity.firmware,
                                          !identity.failed});
    return record;
}

std::vector<CataloguePoint> points_of(const CampaignResults& campaign)
{
    std::vector<CataloguePoint> points;
    for (const CampaignStep& step : campaign.steps) {
        const DatFile& data = step.data;
        for (size_t row = 0; row < data.rows.size(); ++row) {
            CataloguePoint point;
            point.index = long(points.size());
            point.cycle = step.cycle;
            point.vinSet = step.named ? step.vin : data.value(row, "Vin(V)");
            point.target = step.target;
            point.vin = data.value(row, "Vin(V)");
            point.iin = data.value(row, "Iin(A)");
            point.pin = data.value(row, DAT_PIN);
            point.vout = data.value(row, "Vout(V)");
            point.iout = data.value(row, DAT_IOUT);
            point.pout = data.value(row, DAT_POUT);
            point.efficiency = data.value(row, DAT_EFFICIENCY);
            point.efficiencyMin = data.value(row, DAT_EFFICIENCY_MIN);
            point.efficiencyMax = data.value(row, DAT_EFFICIENCY_MAX);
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
    catalogue.run("ROLLBACK", {}, ignored);
    return false;
}

// CSV: a field with a comma, a quote or a line end is quoted, its quotes doubled.
std::string csv_field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void write_pending(const std::vector<std::string>& dirs)
{
    const std::string path = pending_list_path();
    if (dirs.empty()) {
        std::remove(path.c_str());
        return;
    }
    std::ofstream out(path, std::ios::trunc);
    for (const std::string& dir : dirs) out << dir << '\n';
}

void add_pending(const std::string& dir)
{
    std::vector<std::string> dirs = pending_campaigns();
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    write_pending(dirs);
}

// The catalogue as the running campaign sees it.
struct Following {
    Catalogue catalogue;
    bool open = false;     // reachable so far in this campaign
    bool pending = false;  // this campaign waits in the pending list
};
Following following;

// One line per campaign when the catalogue fails it; it then waits in the list.
void catalogue_failed(const std::string& failure)
{
    if (!following.pending)
        save_LOGf("   ERROR Catalogue %s: %s; the campaign is added when it is back", following.catalogue.engine
                      ? following.catalogue.engine->name : catalogue_engine_for(catalogue_target()).name,
                  failure.c_str());
    following.open = false;
    following.catalogue = Catalogue{};
    if (!following.pending) add_pending(current_campaign_record().dir);
    following.pending = true;
}

void campaign_started()
{
    following = Following{};
    std::string failure;
    if (!pending_campaigns().empty()) catalogue_flush_pending(failure);
    if (!open_catalogue(catalogue_target(), following.catalogue, failure) ||
        !catalogue_save_campaign(following.catalogue, current_campaign_record(), failure)) {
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
    point.index = record.points - 1;
    point.vinSet = VinSet;
    point.target = VoutSet;
    point.vin = measured.Vin, point.iin = measured.Iin, point.pin = measured.Pin;
    point.vout = measured.Vout, point.iout = measured.Iout, point.pout = measured.Pout;
    point.efficiency = measured.Efficiency;
    point.efficiencyMin = measured.ErrMinEfficiency, point.efficiencyMax = measured.ErrMaxEfficiency;
    std::string failure;
    if (!catalogue_add_point(following.catalogue, record.id, point, failure)) catalogue_failed(failure);
}

// At the end the catalogue takes the campaign as its files hold it, so that
// a campaign followed live and one imported later read the same.
void campaign_ended()
{
    std::string failure;
    if (following.open && !catalogue_import(following.catalogue, current_campaign_record().dir, failure))
        catalogue_failed(failure);
    following = Following{};
    if (!pending_campaigns().empty()) catalogue_flush_pending(failure);
}

void follow(const CampaignEvent& event)
{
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
    CatalogueDb* db = engine.open(target, failure);
    if (!db) return false;
    catalogue.engine = &engine;
    catalogue.db = std::unique_ptr<CatalogueDb, void (*)(CatalogueDb*)>(db, engine.close);
    return true;
}

bool catalogue_save_campaign(const Catalogue& catalogue, const CampaignRecord& r, std::string& failure)
{
    return catalogue.run(SAVE_CAMPAIGN,
                         {sql_text(r.id), sql_text(r.dir), sql_text(r.device.name), sql_text(r.device.serial),
                          sql_text(r.device.revision), sql_text(r.device.note), sql_text(r.host),
                          sql_text(r.programVersion), sql_text(r.started), sql_text(r.ended), sql_text(r.end),
                          sql_text(r.endReason), sql_integer(r.points), sql_text(r.fingerprint), sql_integer(r.mode),
                          sql_real(r.vinMin), sql_real(r.vinMax), sql_text(instruments_text(r.instruments))},
                         failure);
}

bool catalogue_add_point(const Catalogue& catalogue, const std::string& id, const CataloguePoint& point,
                         std::string& failure)
{
    std::vector<SqlValue> params = {sql_text(id), sql_integer(point.index), sql_integer(point.cycle),
                                    sql_real(point.vinSet), sql_real(point.target)};
    for (const auto value : pointValues) params.push_back(sql_real(point.*value));
    return catalogue.run(ADD_POINT, params, failure);
}

bool catalogue_import(const Catalogue& catalogue, const std::string& dir, std::string& failure,
                      std::vector<std::string>* skipped)
{
    struct stat status;
    if (stat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        failure = "no campaign directory " + dir;
        return false;
    }
    const CampaignResults campaign = read_campaign(dir);
    CampaignRecord record;
    if (!read_campaign_record(dir, record)) record = record_from_files(campaign, dir);
    const std::vector<CataloguePoint> points = points_of(campaign);
    record.points = long(points.size());
    if (skipped) skipped->insert(skipped->end(), campaign.skipped.begin(), campaign.skipped.end());
    return in_transaction(catalogue, failure, [&] {
        if (!catalogue_save_campaign(catalogue, record, failure)) return false;
        if (!catalogue.run(DROP_POINTS, {sql_text(record.id)}, failure)) return false;
        for (const CataloguePoint& point : points)
            if (!catalogue_add_point(catalogue, record.id, point, failure)) return false;
        return true;
    });
}

bool catalogue_find(const Catalogue& catalogue, const CatalogueFilter& filter, std::vector<CampaignRecord>& found,
                    std::string& failure)
{
    std::string sql = std::string("SELECT ") + CAMPAIGN_COLUMNS + " FROM campaigns c WHERE 1 = 1";
    std::vector<SqlValue> params;
    const auto equal = [&](const char* column, const std::string& value) {
        if (value.empty()) return;
        sql += std::string(" AND c.") + column + " = ?";
        params.push_back(sql_text(value));
    };
    equal("device_name", filter.device);
    equal("device_revision", filter.revision);
    equal("host", filter.bench);
    equal("end_state", filter.end);
    if (!filter.from.empty()) {
        sql += " AND c.started >= ?";
        params.push_back(sql_text(filter.from));
    }
    if (!filter.to.empty()) {
        sql += " AND substr(c.started, 1, 10) <= ?";
        params.push_back(sql_text(filter.to));
    }
    if (filter.vinMin || filter.vinMax) {
        sql += " AND EXISTS (SELECT 1 FROM points p WHERE p.campaign = c.id AND p.vin_set >= ? AND p.vin_set <= ?)";
        params.push_back(sql_real(filter.vinMin.value_or(-1e300)));
        params.push_back(sql_real(filter.vinMax.value_or(1e300)));
    }
    sql += " ORDER BY c.started DESC, c.id";
    std::vector<SqlRow> rows;
    if (!catalogue.run(sql, params, failure, &rows)) return false;
    found.clear();
    for (const SqlRow& row : rows) found.push_back(record_of(row));
    return true;
}

bool catalogue_points(const Catalogue& catalogue, const std::string& id, std::vector<CataloguePoint>& points,
                      std::string& failure)
{
    std::vector<SqlRow> rows;
    if (!catalogue.run(std::string("SELECT ") + POINT_COLUMNS + " FROM points WHERE campaign = ? ORDER BY idx",
                       {sql_text(id)}, failure, &rows))
        return false;
    points.clear();
    for (const SqlRow& row : rows) {
        CataloguePoint point;
        point.index = long(integer_of(row[0]));
        point.cycle = int(integer_of(row[1]));
        point.vinSet = real_of(row[2]);
        point.target = real_of(row[3]);
        size_t column = 4;
        for (const auto value : pointValues) point.*value = real_of(row[column++]);
        points.push_back(point);
    }
    return true;
}

CampaignResults catalogue_results(const CampaignRecord& record, const std::vector<CataloguePoint>& points)
{
    CampaignResults campaign;
    campaign.dir = record.dir;
    campaign.name = record.device.name.empty() ? record.started
                                               : shown_as_typed(record.device.name) + " " + record.started;
    campaign.recorded = true;
    campaign.record = record;
    const std::vector<std::string> columns = {std::string(DAT_TIME), "Vin(V)",  "Iin(A)", std::string(DAT_PIN),
                                              "Vout(V)",  std::string(DAT_IOUT), std::string(DAT_POUT),
                                              std::string(DAT_EFFICIENCY), std::string(DAT_EFFICIENCY_MIN),
                                              std::string(DAT_EFFICIENCY_MAX)};
    for (const CataloguePoint& point : points) {
        const bool sameStep = !campaign.steps.empty() && campaign.steps.back().cycle == point.cycle &&
                              campaign.steps.back().vin == point.vinSet && campaign.steps.back().target == point.target;
        if (!sameStep) {
            CampaignStep step;
            step.named = true;
            step.vin = point.vinSet, step.target = point.target, step.cycle = point.cycle;
            step.duty = record.mode == 2;
            step.file = format_c("Vin %.1f V, %s %.1f, cycle %d", point.vinSet, step.duty ? "duty" : "Vout",
                                 point.target, point.cycle);
            step.data.opened = step.data.ours = true;
            step.data.columns = columns;
            campaign.steps.push_back(step);
        }
        std::vector<double> row = {double(point.index)};
        for (const auto value : pointValues) row.push_back(point.*value);
        campaign.steps.back().data.rows.push_back(row);
    }
    return campaign;
}

std::string catalogue_csv(const std::vector<CampaignRecord>& campaigns)
{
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

void set_catalogue_target(const std::string& target) { catalogueTarget = target; }

std::string catalogue_target()
{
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
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) dirs.push_back(line);
    return dirs;
}

bool catalogue_flush_pending(std::string& failure)
{
    Catalogue catalogue;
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
    return left.empty();
}

void keep_campaign_catalogue()
{
    static bool kept = false;
    if (kept) return;
    kept = true;
    observe_campaign(follow);
}
