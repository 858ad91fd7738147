// The catalogue on an SQLite file: nothing to install or start. Several
// benches may write one file at once: a write-ahead log lets readers go on,
// and a writer that finds the file busy waits for it up to BUSY_TIMEOUT,
// through the program's stop-aware wait, saying so once per connection.
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "campaign/catalogue.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto BUSY_TIMEOUT = std::chrono::seconds(30);
constexpr double BUSY_SLICE_SECONDS = 0.02;

// Readers go on while another bench writes. A file another connection is
// writing keeps its journal mode for now: its busy time-out still applies.
constexpr const char* WAL_MODE = "PRAGMA journal_mode = WAL";

constexpr const char* schema[] = {
    "PRAGMA synchronous = NORMAL",
    "CREATE TABLE IF NOT EXISTS campaigns (id TEXT PRIMARY KEY, dir TEXT, device_name TEXT, device_serial TEXT, "
    "device_revision TEXT, note TEXT, host TEXT, program_version TEXT, started TEXT, ended TEXT, end_state TEXT, "
    "end_reason TEXT, points INTEGER, fingerprint TEXT, mode INTEGER, vin_min REAL, vin_max REAL, instruments TEXT)",
    "CREATE TABLE IF NOT EXISTS points (campaign TEXT NOT NULL, idx INTEGER NOT NULL, cycle INTEGER, "
    "vin_set REAL, target REAL, vin REAL, iin REAL, pin REAL, vout REAL, iout REAL, pout REAL, efficiency REAL, "
    "efficiency_min REAL, efficiency_max REAL, PRIMARY KEY (campaign, idx))",
    "CREATE INDEX IF NOT EXISTS campaigns_device ON campaigns (device_name, device_revision)",
    "CREATE INDEX IF NOT EXISTS campaigns_started ON campaigns (started)",
    "CREATE INDEX IF NOT EXISTS campaigns_setpoints ON campaigns (fingerprint, vin_min, vin_max)",
    "CREATE INDEX IF NOT EXISTS points_setpoints ON points (campaign, vin_set, target)",
};

// A transaction takes the write lock at once: one that would take it later
// could find another bench's write in between and fail without waiting.
constexpr const char* BEGIN_WRITING = "BEGIN IMMEDIATE";

struct SqliteDb {
    sqlite3* db = nullptr;
    std::map<std::string, sqlite3_stmt*> statements;  // prepared once, run many times
    std::string path;
    SteadyClock::time_point waitStarted;
};

// The catalogues whose wait for another bench has been logged: one line for
// one wait, however many connections meet it (a campaign's start, then its
// end), until a write lock is had again.
std::mutex waitsLoggedMutex;
std::set<std::string> waitsLogged;

bool first_to_wait(const std::string& path)
{
    std::lock_guard lock(waitsLoggedMutex);
    return waitsLogged.insert(path).second;
}

void wait_over(const std::string& path)
{
    std::lock_guard lock(waitsLoggedMutex);
    waitsLogged.erase(path);
}

SqliteDb* of(CatalogueDb* db) { return reinterpret_cast<SqliteDb*>(db); }

// SQLite's busy handler: another bench holds the write lock. Waits a slice
// and tries again (1), or gives up (0) after BUSY_TIMEOUT of real time or at
// a stop request, the write then failing as "database is locked". The wait
// keeps the window painted and the Stop button live.
int wait_for_other_writer(void* context, int tries)
{
    auto* db = static_cast<SqliteDb*>(context);
    const auto now = SteadyClock::now();
    if (tries == 0) db->waitStarted = now;
    if (tries == 0 && first_to_wait(db->path))
        save_LOGf("Catalogue: %s is being written by another bench, waiting (%lld s at most)", db->path.c_str(),
                  (long long)BUSY_TIMEOUT.count());
    if (now - db->waitStarted >= BUSY_TIMEOUT || StopRequestPending()) return 0;
    Delay(BUSY_SLICE_SECONDS);
    return 1;
}

void close_sqlite(SqliteDb* db)
{
    for (auto& [sql, statement] : db->statements) sqlite3_finalize(statement);
    sqlite3_close(db->db);
    delete db;
}

bool failed(SqliteDb* db, std::string& failure)
{
    failure = sqlite3_errmsg(db->db);
    return false;
}

sqlite3_stmt* prepared(SqliteDb* db, const std::string& sql)
{
    if (const auto found = db->statements.find(sql); found != db->statements.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db->db, sql.c_str(), int(sql.size()), &statement, nullptr) != SQLITE_OK) return nullptr;
    db->statements.emplace(sql, statement);
    return statement;
}

int bind(sqlite3_stmt* statement, int index, const SqlValue& value)
{
    switch (value.kind) {
    case SqlValue::TEXT:
        return sqlite3_bind_text(statement, index, value.text.data(), int(value.text.size()), SQLITE_TRANSIENT);
    case SqlValue::REAL: return sqlite3_bind_double(statement, index, value.real);
    case SqlValue::INTEGER: return sqlite3_bind_int64(statement, index, value.integer);
    case SqlValue::NONE: break;
    }
    return sqlite3_bind_null(statement, index);
}

SqlValue column(sqlite3_stmt* statement, int index)
{
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER: return sql_integer(sqlite3_column_int64(statement, index));
    case SQLITE_FLOAT: return sql_real(sqlite3_column_double(statement, index));
    case SQLITE_NULL: return SqlValue{};
    default: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, index));
        return sql_text(std::string(bytes ? bytes : "", size_t(sqlite3_column_bytes(statement, index))));
    }
    }
}

bool run_sqlite(CatalogueDb* handle, const std::string& sql, const std::vector<SqlValue>& params,
                std::vector<SqlRow>* rows, std::string& failure)
{
    SqliteDb* db = of(handle);
    sqlite3_stmt* statement = prepared(db, sql == "BEGIN" ? BEGIN_WRITING : sql);
    if (!statement) return failed(db, failure);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    for (size_t i = 0; i < params.size(); ++i)
        if (bind(statement, int(i) + 1, params[i]) != SQLITE_OK) return failed(db, failure);
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        if (!rows) continue;
        SqlRow row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) row.push_back(column(statement, i));
        rows->push_back(std::move(row));
    }
    const bool done = step == SQLITE_DONE;
    if (done && sql == "BEGIN") wait_over(db->path);
    if (!done) failed(db, failure);
    sqlite3_reset(statement);
    return done;
}

CatalogueDb* open_sqlite(const std::string& path, std::string& failure)
{
    auto* db = new SqliteDb;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db->db, flags, nullptr) != SQLITE_OK) {
        failure = path + ": " + (db->db ? sqlite3_errmsg(db->db) : "cannot open");
        close_sqlite(db);
        return nullptr;
    }
    db->path = path;
    sqlite3_busy_handler(db->db, wait_for_other_writer, db);
    sqlite3_exec(db->db, WAL_MODE, nullptr, nullptr, nullptr);
    for (const char* statement : schema) {
        char* error = nullptr;
        if (sqlite3_exec(db->db, statement, nullptr, nullptr, &error) != SQLITE_OK) {
            failure = path + ": " + (error ? error : sqlite3_errmsg(db->db));
            sqlite3_free(error);
            close_sqlite(db);
            return nullptr;
        }
    }
    return reinterpret_cast<CatalogueDb*>(db);
}

void close_catalogue(CatalogueDb* db) { close_sqlite(of(db)); }

}  // namespace

const CatalogueEngine sqliteCatalogue = {"sqlite", open_sqlite, close_catalogue, run_sqlite};
