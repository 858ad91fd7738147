// The catalogue on an SQLite file: nothing to install or start. Several
// benches may write one file at once: a write-ahead log lets readers go on,
// and a writer that finds the file busy waits for it up to BUSY_TIMEOUT,
// through the program's stop-aware wait, saying so once per connection.
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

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

constexpr CatalogueTypes types = {"TEXT", "REAL", "INTEGER", "VIRTUAL"};
constexpr const char* SYNCHRONOUS = "PRAGMA synchronous = NORMAL";
constexpr const char* HAS_POINTS = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'points'";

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
    if (sqlite3_errcode(db->db) == SQLITE_BUSY) failure += " by another program (nothing written)";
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

// The one number a statement gives; false with the reason.
bool number_from(SqliteDb* db, const char* sql, long long& number, std::string& failure)
{
    std::vector<SqlRow> rows;
    if (!run_sqlite(reinterpret_cast<CatalogueDb*>(db), sql, {}, &rows, failure)) return false;
    number = rows.empty() || rows[0].empty() ? 0 : rows[0][0].integer;
    return true;
}

bool run_all(SqliteDb* db, const std::vector<std::string>& statements, std::string& failure)
{
    for (const std::string& statement : statements)
        if (!run_sqlite(reinterpret_cast<CatalogueDb*>(db), statement, {}, nullptr, failure)) return false;
    return true;
}

// Makes the tables of an empty file, or brings an older file's to this
// version, under the write lock; a file of a newer version, or one that is
// not SQLite, is left as it is. Its version is SQLite's user_version.
bool prepare_tables(SqliteDb* db, std::string& failure)
{
    long long version = 0;
    if (!number_from(db, "PRAGMA user_version", version, failure)) return false;
    if (const std::string problem = catalogue_version_problem(version); !problem.empty()) {
        failure = problem;
        return false;
    }
    if (version == CATALOGUE_SCHEMA) return true;
    if (!run_sqlite(reinterpret_cast<CatalogueDb*>(db), "BEGIN", {}, nullptr, failure)) return false;
    long long hasPoints = 0;
    const bool done = number_from(db, "PRAGMA user_version", version, failure) &&
                      catalogue_version_problem(version).empty() &&
                      (version == CATALOGUE_SCHEMA ||
                       (number_from(db, HAS_POINTS, hasPoints, failure) &&
                        run_all(db, hasPoints ? catalogue_migration(types) : catalogue_tables(types), failure) &&
                        run_all(db, {"PRAGMA user_version = " + std::to_string(CATALOGUE_SCHEMA)}, failure)));
    std::string ignored;
    if (done) return run_sqlite(reinterpret_cast<CatalogueDb*>(db), "COMMIT", {}, nullptr, failure);
    if (failure.empty()) failure = catalogue_version_problem(version);
    run_sqlite(reinterpret_cast<CatalogueDb*>(db), "ROLLBACK", {}, nullptr, ignored);
    return false;
}

// Why SQLite could not open or write the file, when it is because the file
// or its disk is read-only (SQLite's own words for it vary: a database in
// write-ahead mode cannot even be opened there); empty otherwise.
std::string read_only_note(const std::string& path)
{
    struct statvfs disk;
    const bool diskReadOnly = statvfs(path.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY);
    if (diskReadOnly || (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0))
        return " (the catalogue is read-only: nothing written to it)";
    return {};
}

CatalogueDb* open_sqlite(const std::string& path, std::string& failure)
{
    auto* db = new SqliteDb;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db->db, flags, nullptr) != SQLITE_OK) {
        failure = path + ": " + (db->db ? sqlite3_errmsg(db->db) : "cannot open") + read_only_note(path);
        close_sqlite(db);
        return nullptr;
    }
    db->path = path;
    sqlite3_busy_handler(db->db, wait_for_other_writer, db);
    if (!prepare_tables(db, failure)) {
        failure = path + ": " + failure + read_only_note(path);
        close_sqlite(db);
        return nullptr;
    }
    sqlite3_exec(db->db, WAL_MODE, nullptr, nullptr, nullptr);
    sqlite3_exec(db->db, SYNCHRONOUS, nullptr, nullptr, nullptr);
    return reinterpret_cast<CatalogueDb*>(db);
}

// Bytes, not characters, so that a text that is not UTF-8 matches as it is.
std::string contains_sqlite(const char* column)
{
    return std::string("instr(CAST(lower(") + column + ") AS BLOB), CAST(lower(?) AS BLOB)) > 0";
}

void close_catalogue(CatalogueDb* db) { close_sqlite(of(db)); }

}  // namespace

const CatalogueEngine sqliteCatalogue = {"sqlite", open_sqlite, close_catalogue, run_sqlite, contains_sqlite};
