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

#include <cmath>
#include <functional>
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
    // The condition "this column holds the bound text as a part of it, ASCII
    // letters in either case", its one "?" the part: each engine's own way of
    // matching bytes literally (no wildcard), so that "%" and "_" are text.
    std::string (*contains)(const char* column);
};
extern const CatalogueEngine sqliteCatalogue;

// The tables both engines make, each in its own column types; "generated"
// is how an engine keeps a column computed from another (VIRTUAL, STORED).
struct CatalogueTypes {
    const char *text, *real, *integer, *generated;
};
// The statements that make the tables of CATALOGUE_SCHEMA in an empty catalogue.
std::vector<std::string> catalogue_tables(const CatalogueTypes& types);
// The statements that bring the tables of version 1 to CATALOGUE_SCHEMA in
// place: the efficiency bounds renamed for what they hold, the columns
// version 1 lacked added empty, and the old names kept as columns computed
// from the new, so that an older program still reads the catalogue.
std::vector<std::string> catalogue_migration(const CatalogueTypes& types);
// Why a catalogue of that version is not opened; empty when it may be.
std::string catalogue_version_problem(long long version);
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

// The version of the tables this program makes and reads. 2: the efficiency
// bounds named for what they hold (efficiency_lower_pct, efficiency_upper_pct),
// every reading's error bound, the load's set-point and the settle time of a
// point, a campaign's phases, frequency and interleaving. A catalogue of
// version 1 (the bounds named efficiency_min, which held the upper one, and
// efficiency_max) is brought to 2 in place when opened; one of a newer
// version is refused, nothing written to it.
inline constexpr int CATALOGUE_SCHEMA = 2;

// One point of a campaign, as the catalogue holds it. NaN: not known (a
// point of a version 1 catalogue, a channel not measured, no settle mode).
struct CataloguePoint {
    long index = 0;       // in sweep order, from 0
    int cycle = 0;
    double vinSet = 0;    // the input-voltage step
    double target = 0;    // the output-voltage step, or the duty in PWM mode
    double loadSet = NAN;  // the load's step: its current (A), or its power (W) in Pout mode
    double vin = 0, errVin = NAN, iin = 0, errIin = NAN, pin = 0, errPin = NAN;
    double vout = 0, errVout = NAN, iout = 0, errIout = NAN, pout = 0, errPout = NAN;
    double efficiency = 0, efficiencyLower = 0, efficiencyUpper = 0;  // percent
    double v3 = NAN, i3 = NAN, p3 = NAN, v4 = NAN, i4 = NAN, p4 = NAN;  // elements 3 and 4, when measured
    double settleSeconds = NAN;  // how long it took to settle (settle mode)
    double settled = NAN;        // 1 settled before the cap, 0 acquired at the cap (settle mode)
};

// The set-points a campaign holds for all its points.
struct CatalogueSetpoints {
    int phases = 0;
    double frequency = NAN;  // Hz
    int interleaving = 0;
};
CatalogueSetpoints catalogue_setpoints(const Consigne& setpoints);

// Writes (or rewrites) a campaign's record, with its set-points when known.
bool catalogue_save_campaign(const Catalogue& catalogue, const CampaignRecord& record, std::string& failure,
                             const CatalogueSetpoints* setpoints = nullptr);
bool catalogue_add_point(const Catalogue& catalogue, const std::string& id, const CataloguePoint& point,
                         std::string& failure);
// A campaign directory into the catalogue: its record (or, for a directory
// made before records were kept, one made from its name and files) and the
// points of its data files, read by the tolerant reader, in place of what
// the catalogue held for it. `skipped` gets a line per file part left out.
bool catalogue_import(const Catalogue& catalogue, const std::string& dir, std::string& failure,
                      std::vector<std::string>* skipped = nullptr);

// What importing a folder did: the campaign directories imported, and the
// directories left out, each with why (no campaign in it, a symbolic link,
// the import failed).
struct FolderImport {
    std::vector<std::string> imported;
    std::vector<std::pair<std::string, std::string>> skipped;  // directory, why
    std::vector<std::string> partsLeftOut;  // a line per file part left out of a campaign imported
    bool failed = false;  // a campaign's import failed (the catalogue, not the directory)
};
// How deep below a folder campaign directories are looked for.
inline constexpr int IMPORT_DEPTH = 4;
// A campaign directory holds a record, a copy of its set-points or a data file.
bool is_campaign_dir(const std::string& dir);
// Imports `folder` when it is a campaign directory, else each campaign
// directory below it, IMPORT_DEPTH levels at most, in name order; symbolic
// links are not followed. False when `folder` is no directory.
bool catalogue_import_folder(const Catalogue& catalogue, const std::string& folder, FolderImport& report,
                             std::string& failure);

// Which campaigns a query finds; an empty field does not filter.
struct CatalogueFilter {
    std::string device, revision, bench, end;
    std::string from, to;  // dates, "2026-12-15": started on or after, on or before
    std::optional<double> vinMin, vinMax;  // a point's input-voltage step within
    std::string serial, note;  // like the device: a part of the text, ASCII letters in either case
};

// A date as typed: ISO ("2026-12-18") or the short form of the locale the
// environment names for dates (LC_ALL, LC_TIME, LANG: "18/12/2026" in
// fr_FR, "12/18/2026" in C), a two-digit year read as 20yy. The ISO form, or
// false with why it is no date ("2026-13-45 is no date: there is no month 13").
bool catalogue_date(const std::string& text, std::string& iso, std::string& why);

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

// A field of CSV (RFC 4180): quoted, its quotes doubled, when it holds a
// comma, a quote, a tab, a line end or a byte that is not UTF-8; bytes kept.
std::string csv_field(const std::string& text);

// The points of the campaigns a filter finds, one CSV line each (a header
// first): the campaign's fields, the point's set-points, every reading with
// its error bound, the efficiency with its lower and upper bounds, the
// settle time; units in the column names, numbers in the C locale, missing
// values empty. A Vin filter keeps the points whose input-voltage step is
// within it. Read a page of points at a time, each page given to `write`
// as text as soon as it is made; false (with the reason) when the catalogue
// fails or `write` does.
bool catalogue_export_points(const Catalogue& catalogue, const CatalogueFilter& filter,
                             const std::function<bool(const std::string& text)>& write, std::string& failure);
// The header line of that export, without its line end.
std::string catalogue_points_header();

// Where a query's CSV goes: the standard output (an empty path), or a file
// replaced as a whole once all of it is written (a new file beside it,
// renamed over it), so that a failure leaves what was there. A path that is
// a directory, a FIFO, a device or a symbolic link is refused before
// anything is written. A file begun and not finished is removed.
class CatalogueCsvOutput {
public:
    CatalogueCsvOutput() = default;
    CatalogueCsvOutput(const CatalogueCsvOutput&) = delete;
    CatalogueCsvOutput& operator=(const CatalogueCsvOutput&) = delete;
    ~CatalogueCsvOutput();
    // False with the reason when the path cannot be written to.
    bool open(const std::string& path, std::string& failure);
    bool write(const std::string& text);
    // Puts the file in place; false when it or a write failed (see reason).
    bool finish();
    bool failed() const { return error_ != 0; }
    std::string reason() const;

private:
    bool fail(int error);
    std::string path_, partial_;
    int fd_ = -1;
    int error_ = 0;
};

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
