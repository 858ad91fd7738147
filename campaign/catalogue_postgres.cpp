// The catalogue on a PostgreSQL server shared by the benches of a lab. The
// target is a libpq connection text or URI; the password comes with it or
// from libpq's own environment (PGPASSWORD, ~/.pgpass) and never reaches a
// log. TLS is used when the server offers it, unless the target says more.
// Texts are stored as bytes (bytea): a device name that is not UTF-8 is kept
// as typed, which a text column would refuse.
#include <libpq-fe.h>

#include <cstdlib>
#include <string_view>

#include "campaign/catalogue.h"
#include "config/xml_file.h"

namespace {

constexpr const char* SESSION_COMMITS = "SET synchronous_commit = off";
constexpr const char* DURABLE_TRANSACTION = "SET LOCAL synchronous_commit = on";

constexpr CatalogueTypes types = {"BYTEA", "DOUBLE PRECISION", "BIGINT", "STORED"};

// Two benches making the tables of a new database at once would collide in
// the server's catalogue: the first holds this lock until its tables are made.
constexpr const char* LOCK_TABLES = "SELECT pg_advisory_xact_lock(7304215)";
// The tables' version is the one row of a table of its own; a database of
// version 1 has points but no such table.
constexpr const char* TABLES_THERE =
    "SELECT to_regclass('catalogue_schema') IS NOT NULL, to_regclass('points') IS NOT NULL";
constexpr const char* VERSION = "SELECT max(version) FROM catalogue_schema";
constexpr const char* MAKE_VERSION = "CREATE TABLE catalogue_schema (version BIGINT NOT NULL)";
constexpr const char* SET_VERSION = "INSERT INTO catalogue_schema (version) VALUES (?)";

// A byte of a device name that is not ASCII is a character of its own here
// (read as Latin-1), and only ASCII letters are folded, as SQLite does. A
// text holding a zero byte, which no server text may, is matched as bytes.
constexpr const char* FOLD_OPEN = "translate(convert_from(";
constexpr const char* FOLD_CLOSE = ", 'LATIN1'), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')";

// Connection settings the target may override: a server that does not answer
// is given up in seconds, not at the system's TCP time-out.
constexpr const char* connectKeys[] = {"connect_timeout", "sslmode", "application_name", "keepalives_idle",
                                       "tcp_user_timeout", "dbname", nullptr};
constexpr const char* connectDefaults[] = {"5", "prefer", "tarvolen", "10", "15000"};

constexpr const char* PASSWORD_MASK = "********";

constexpr Oid BYTEA_OID = 17, INT8_OID = 20, INT2_OID = 21, INT4_OID = 23, FLOAT4_OID = 700, FLOAT8_OID = 701;

PGconn* of(CatalogueDb* db) { return reinterpret_cast<PGconn*>(db); }

std::string server_error(PGconn* connection)
{
    std::string text = PQerrorMessage(connection);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// "?" placeholders as PostgreSQL numbers them: $1, $2...
std::string numbered(const std::string& sql)
{
    std::string text;
    int n = 0;
    for (const char c : sql) text += c == '?' ? "$" + std::to_string(++n) : std::string(1, c);
    return text;
}

SqlValue value_of(PGresult* result, int row, int column)
{
    if (PQgetisnull(result, row, column)) return SqlValue{};
    const char* text = PQgetvalue(result, row, column);
    switch (PQftype(result, column)) {
    case BYTEA_OID: {
        size_t length = 0;
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
        SqlValue value = sql_text(std::string(reinterpret_cast<const char*>(bytes), length));
        PQfreemem(bytes);
        return value;
    }
    case INT8_OID:
    case INT2_OID:
    case INT4_OID: return sql_integer(std::atoll(text));
    case FLOAT4_OID:
    case FLOAT8_OID: return sql_real(parse_double(text));
    default: return sql_text(text);
    }
}

bool run_statement(CatalogueDb* db, const std::string& sql, const std::vector<SqlValue>& params,
                   std::vector<SqlRow>* rows, std::string& failure)
{
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size()), formats(params.size());
    std::vector<Oid> types(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        const SqlValue& param = params[i];
        if (param.kind == SqlValue::TEXT) texts[i] = param.text, types[i] = BYTEA_OID, formats[i] = 1;
        if (param.kind == SqlValue::REAL) texts[i] = format_c("%.17g", param.real), types[i] = FLOAT8_OID;
        if (param.kind == SqlValue::INTEGER) texts[i] = std::to_string(param.integer), types[i] = INT8_OID;
        values[i] = param.kind == SqlValue::NONE ? nullptr : texts[i].c_str();
        lengths[i] = int(texts[i].size());
    }
    PGresult* result = PQexecParams(of(db), numbered(sql).c_str(), int(params.size()), types.data(), values.data(),
                                    lengths.data(), formats.data(), 0);
    const ExecStatusType status = PQresultStatus(result);
    const bool done = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!done) failure = server_error(of(db));
    if (done && rows)
        for (int row = 0; row < PQntuples(result); ++row) {
            SqlRow values;
            for (int column = 0; column < PQnfields(result); ++column) values.push_back(value_of(result, row, column));
            rows->push_back(std::move(values));
        }
    PQclear(result);
    return done;
}

// A statement on its own (a live point, a campaign's start) does not wait
// for the server's disk: the campaign's files are the record, and its end
// writes it again in a transaction, which does wait (SESSION_COMMITS, DURABLE_TRANSACTION).
bool run_postgres(CatalogueDb* db, const std::string& sql, const std::vector<SqlValue>& params,
                  std::vector<SqlRow>* rows, std::string& failure)
{
    if (!run_statement(db, sql, params, rows, failure)) return false;
    return sql != "BEGIN" || run_statement(db, DURABLE_TRANSACTION, {}, nullptr, failure);
}

void ignore_notice(void*, const char*) {}

void close_postgres(CatalogueDb* db) { PQfinish(of(db)); }

// The password a connection text holds; false when libpq cannot read the
// text, whose error would quote it, password and all.
bool password_of(const std::string& target, std::string& password)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(target.c_str(), &error);
    PQfreemem(error);
    if (!options) return false;
    for (const PQconninfoOption* option = options; option->keyword; ++option)
        if (std::string_view(option->keyword) == "password" && option->val) password = option->val;
    PQconninfoFree(options);
    return true;
}

// libpq's errors name the host and the user, not the password; should one
// ever quote it, it is masked here.
std::string without(std::string text, const std::string& password)
{
    if (password.empty()) return text;
    for (size_t at = text.find(password); at != std::string::npos; at = text.find(password, at))
        text.replace(at, password.size(), PASSWORD_MASK);
    return text;
}

// Makes the tables of an empty database, or brings version 1's to this
// version, in one transaction under LOCK_TABLES; a newer version is left as it is.
bool prepare_tables(CatalogueDb* db, std::string& failure)
{
    const auto run = [&](const std::string& sql, const std::vector<SqlValue>& params = {},
                         std::vector<SqlRow>* rows = nullptr) { return run_statement(db, sql, params, rows, failure); };
    const auto run_all = [&](const std::vector<std::string>& statements) {
        for (const std::string& statement : statements)
            if (!run(statement)) return false;
        return true;
    };
    std::vector<SqlRow> there, version;
    if (!run("BEGIN") || !run(LOCK_TABLES) || !run(TABLES_THERE, {}, &there)) return false;
    const bool versioned = there[0][0].text == "t", hasPoints = there[0][1].text == "t";
    if (versioned && !run(VERSION, {}, &version)) return false;
    const long long current = versioned ? version[0][0].integer : hasPoints ? 1 : 0;
    if (const std::string problem = catalogue_version_problem(current); !problem.empty()) {
        failure = problem;
        std::string ignored;
        run_statement(db, "ROLLBACK", {}, nullptr, ignored);
        return false;
    }
    if (current < CATALOGUE_SCHEMA &&
        (!run_all(current == 1 ? catalogue_migration(types) : catalogue_tables(types)) ||
         !run(versioned ? "DELETE FROM catalogue_schema" : MAKE_VERSION) ||
         !run(SET_VERSION, {sql_integer(CATALOGUE_SCHEMA)})))
        return false;
    return run("COMMIT") && run(SESSION_COMMITS);
}

std::string contains_postgres(const char* column)
{
    const std::string folded = FOLD_OPEN + std::string(column) + FOLD_CLOSE;
    return std::string("CASE WHEN position('\\x00'::bytea IN ") + column + ") > 0 THEN position(? IN " + column +
           ") > 0 ELSE position(" + FOLD_OPEN + "?" + FOLD_CLOSE + " IN " + folded + ") > 0 END";
}

CatalogueDb* open_postgres(const std::string& target, std::string& failure)
{
    std::string password;
    if (!password_of(target, password)) {
        failure = "the connection text cannot be read (not shown: it may hold a password)";
        return nullptr;
    }
    const char* values[std::size(connectKeys)] = {};
    std::copy(std::begin(connectDefaults), std::end(connectDefaults), values);
    values[std::size(connectDefaults)] = target.c_str();
    PGconn* connection = PQconnectdbParams(connectKeys, values, 1);
    if (PQstatus(connection) != CONNECTION_OK) {
        failure = without(server_error(connection), password);
        PQfinish(connection);
        return nullptr;
    }
    PQsetNoticeProcessor(connection, ignore_notice, nullptr);
    auto* db = reinterpret_cast<CatalogueDb*>(connection);
    if (!prepare_tables(db, failure)) {
        PQfinish(connection);
        return nullptr;
    }
    return db;
}

}  // namespace

const CatalogueEngine postgresCatalogue = {"postgresql", open_postgres, close_postgres, run_postgres,
                                           contains_postgres};
