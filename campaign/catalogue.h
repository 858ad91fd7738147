// The catalogue of campaigns: every campaign's record and every point's
// values in one database, so that a lab finds and compares its campaigns
// without opening their folders. An SQLite file under the bench's root
// directory by default, or a PostgreSQL database shared by the benches of a
// lab. Each engine is a table of operations in a file of its own; the SQL
// here is the engines' common language, always with bound parameters.
//
// The catalogue never holds a campaign up: when it cannot be reached, the
// campaign runs and saves its files as ever, one line is logged, and its
// directory waits in the pending list until the catalogue is back.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "campaign/campaign_record.h"
#include "campaign/results.h"

// One value bound to a statement or read from a row. Text is any bytes.
struct SqlValue {
    enum Kind { NONE, TEXT, REAL, INTEGER } kind = NONE;
    std::string text;
    double real = 0;
    long long integer = 0;
};
SqlValue sql_text(std::string text);
SqlValue sql_real(double value);
SqlValue sql_integer(long long value);
using SqlRow = std::vector<SqlValue>;

struct CatalogueDb;  // an engine's open connection

struct CatalogueEngine {
    const char* name;  // "sqlite", "postgresql"
    // Opens the catalogue named by `target` and makes its tables when missing;
    // null with the reason (never the credentials).
    CatalogueDb* (*open)(const std::string& target, std::string& failure);
    void (*close)(CatalogueDb* db);
    // Runs one statement, its "?" placeholders bound in order to `params`;
    // the rows it gives go to `rows` when asked for. False with the reason.
    bool (*run)(CatalogueDb* db, const std::string& sql, const std::vector<SqlValue>& params,
                std::vector<SqlRow>* rows, std::string& failure);
};
extern const CatalogueEngine sqliteCatalogue;
extern const CatalogueEngine postgresCatalogue;

// The engine a target names: a PostgreSQL connection ("postgresql://...",
// "postgres://..." or libpq's "host=... dbname=..." text) or else an SQLite file's path.
const CatalogueEngine& catalogue_engine_for(const std::string& target);

// An open catalogue, closed when it goes.
struct Catalogue {
    const CatalogueEngine* engine = nullptr;
    std::unique_ptr<CatalogueDb, void (*)(CatalogueDb*)> db{nullptr, nullptr};
    bool run(const std::string& sql, const std::vector<SqlValue>& params, std::string& failure,
             std::vector<SqlRow>* rows = nullptr) const;
};
bool open_catalogue(const std::string& target, Catalogue& catalogue, std::string& failure);

// One point of a campaign, as the catalogue holds it.
struct CataloguePoint {
    long index = 0;       // in sweep order, from 0
    int cycle = 0;
    double vinSet = 0;    // the input-voltage step
    double target = 0;    // the output-voltage step, or the duty in PWM mode
    double vin = 0, iin = 0, pin = 0, vout = 0, iout = 0, pout = 0;
    double efficiency = 0, efficiencyMin = 0, efficiencyMax = 0;
};

// Writes (or rewrites) a campaign's record.
bool catalogue_save_campaign(const Catalogue& catalogue, const CampaignRecord& record, std::string& failure);
bool catalogue_add_point(const Catalogue& catalogue, const std::string& id, const CataloguePoint& point,
                         std::string& failure);
// A campaign directory into the catalogue: its record (or, for a directory
// made before records were kept, one made from its name and files) and the
// points of its data files, read by the tolerant reader, in place of what
// the catalogue held for it. `skipped` gets a line per file part left out.
bool catalogue_import(const Catalogue& catalogue, const std::string& dir, std::string& failure,
                      std::vector<std::string>* skipped = nullptr);

// Which campaigns a query finds; an empty field does not filter.
struct CatalogueFilter {
    std::string device, revision, bench, end;
    std::string from, to;  // dates, "2026-12-15": started on or after, on or before
    std::optional<double> vinMin, vinMax;  // a point's input-voltage step within
};
// The campaigns found, the latest first.
bool catalogue_find(const Catalogue& catalogue, const CatalogueFilter& filter, std::vector<CampaignRecord>& found,
                    std::string& failure);
bool catalogue_points(const Catalogue& catalogue, const std::string& id, std::vector<CataloguePoint>& points,
                      std::string& failure);

// A campaign rebuilt from the catalogue alone, as if read from its folder:
// one step per input-voltage step of its points, its record beside them.
CampaignResults catalogue_results(const CampaignRecord& record, const std::vector<CataloguePoint>& points);

// Campaigns as CSV, a header line first; texts as they were typed, quoted when needed.
std::string catalogue_csv(const std::vector<CampaignRecord>& campaigns);

// Where the catalogue is: set here (a test, --catalogue), else the
// environment's TARVOLEN_CATALOGUE (a one-off run elsewhere overrides the
// bench's own), else the PostgreSQL server the bench configuration names,
// else catalogue.sqlite in the bench's root directory. The text may hold a
// password: it is never logged nor shown.
void set_catalogue_target(const std::string& target);
std::string catalogue_target();

// The directories of campaigns the catalogue still lacks, kept beside the
// default catalogue file; each is added by catalogue_flush_pending.
std::string pending_list_path();
std::vector<std::string> pending_campaigns();
// Adds what waits; the directories added leave the list. False when the catalogue cannot be reached.
bool catalogue_flush_pending(std::string& failure);

// From now on every saved campaign is written to the catalogue at Start, at
// each point and at its end (after keep_campaign_records).
void keep_campaign_catalogue();
