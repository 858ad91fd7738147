// The catalogue's costs on each engine: writing one point as a campaign
// writes it (one statement, its own transaction, as PointSaved does), and
// queries over 10,000 campaigns of 1,000 points (rows generated directly by
// the database). PostgreSQL runs as a throw-away cluster on loopback.
//
//   bench_catalogue [CAMPAIGNS [POINTS]]     default 10000 1000
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/table.h"
#include "campaign/catalogue.h"
#include "tests/catalogue/postgres_server.h"

using Clock = std::chrono::steady_clock;

namespace {

// Each write is timed on its own, so 2,000 samples give the median and the 99th percentile.
constexpr int WRITTEN_POINTS = 2000;
// Each query runs five times and only the median of the five is printed.
constexpr int QUERY_RUNS = 5;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs one statement with no parameters. On failure it prints both the reason and the SQL to
// stderr and returns false, so callers can stop at the first failing step.
bool run(const Catalogue& catalogue, const std::string& sql)
{
    std::string failure;
    if (catalogue.run(sql, {}, failure)) return true;
    std::fprintf(stderr, "bench_catalogue: %s\n  %s\n", failure.c_str(), sql.c_str());
    return false;
}

// Times points written one at a time under one campaign record, with point indexes 0 to 1999. The
// first failing write prints its reason and returns before any figures are printed.
void write_cost(const char* engine, const Catalogue& catalogue)
{
    CampaignRecord record;
    record.id = "write-cost";
    std::string failure;
    catalogue_save_campaign(catalogue, record, failure);
    std::vector<double> samples;
    for (long i = 0; i < WRITTEN_POINTS; ++i) {
        CataloguePoint point;
        point.index = i, point.vinSet = 12, point.efficiency = 90;
        // The clock covers only the add call, not building the point.
        const auto start = Clock::now();
        if (!catalogue_add_point(catalogue, record.id, point, failure)) {
            std::fprintf(stderr, "bench_catalogue: %s\n", failure.c_str());
            return;
        }
        samples.push_back(ms_since(start));
    }
    const Figures f = figures_of(samples);
    std::printf("%-10s write one point (live)            median %8.3f ms  p99 %8.3f ms  (%zu points)\n", engine,
                f.median, f.p99, f.count);
}

// SQLite and PostgreSQL spell the generated rows differently; the text
// columns of PostgreSQL are bytes.
struct Generator {
    // The first statement fills the campaigns table. The second adds the points of every campaign
    // already there, by joining each campaign row with the point counter.
    std::string campaigns, points;
};

// A recursive counter gives i from 0 to campaigns-1 (n is "9999" for 10,000). The values cycle:
// 'DCDC-' over 50, the letter over 4 and 'bench-' over 8. So the filter DCDC-7 matches 200 of
// 10,000 campaigns, and DCDC-7 with revision D matches 100. If campaigns is 0, n is "-1", but the
// anchor SELECT 0 still yields one campaign.
Generator sqlite_generator(int campaigns, int points)
{
    const std::string n = std::to_string(campaigns - 1), k = std::to_string(points - 1);
    return {
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
            ") INSERT INTO campaigns SELECT printf('c%06d', i), '/data/c' || i, 'DCDC-' || (i % 50), 'SN' || i, "
            "char(65 + i % 4), 'note', 'bench-' || (i % 8), 'v', strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i * 3600, "
            "'unixepoch'), strftime('%Y-%m-%dT%H:%M:%SZ', 1700001800 + i * 3600, 'unixepoch'), CASE i % 10 WHEN 0 THEN "
            "'stopped' WHEN 1 THEN 'failed' ELSE 'completed' END, '', " + std::to_string(points) +
            ", printf('%016x', i % 100), 0, 12 + (i % 4) * 6, 24 + (i % 4) * 6, '' FROM n",
        "WITH RECURSIVE k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < " + k +
            ") INSERT INTO points SELECT c.id, k.j, 0, c.vin_min + (k.j / 100) * 1.2, 3.3, c.vin_min, 1.0, 12.0, 3.3, "
            "1.0 + (k.j % 100) * 0.1, 3.3, 85.0 + (k.j % 100) * 0.1, 84.5, 85.5 FROM campaigns c, k",
    };
}

// Builds the same rows as the SQLite generator, with generate_series in place of the recursive
// counter. lpad(i::text, 6, '0') gives the same ids as printf('c%06d'), for example c000042 for i
// = 42. With campaigns 0, generate_series(0, -1) yields no rows.
Generator postgres_generator(int campaigns, int points)
{
    const std::string n = std::to_string(campaigns - 1), k = std::to_string(points - 1);
    // Wraps the text of an SQL expression, not a value, in convert_to so that it yields bytes for
    // the byte-typed text columns.
    const auto bytes = [](const std::string& text) { return "convert_to(" + text + ", 'UTF8')"; };
    return {
        "INSERT INTO campaigns SELECT " + bytes("format('c%s', lpad(i::text, 6, '0'))") + ", " +
            bytes("'/data/c' || i") + ", " + bytes("'DCDC-' || (i % 50)") + ", " + bytes("'SN' || i") + ", " +
            bytes("chr(65 + i % 4)") + ", " + bytes("'note'") + ", " + bytes("'bench-' || (i % 8)") + ", " +
            bytes("'v'") + ", " +
            bytes("to_char(to_timestamp(1700000000 + i * 3600) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')") +
            ", " +
            bytes("to_char(to_timestamp(1700001800 + i * 3600) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')") +
            ", " + bytes("CASE i % 10 WHEN 0 THEN 'stopped' WHEN 1 THEN 'failed' ELSE 'completed' END") + ", " +
            bytes("''") + ", " + std::to_string(points) + ", " + bytes("lpad(to_hex(i % 100), 16, '0')") +
            ", 0, 12 + (i % 4) * 6, 24 + (i % 4) * 6, " + bytes("''") + " FROM generate_series(0, " + n + ") i",
        "INSERT INTO points SELECT c.id, j, 0, c.vin_min + (j / 100) * 1.2, 3.3, c.vin_min, 1.0, 12.0, 3.3, "
        "1.0 + (j % 100) * 0.1, 3.3, 85.0 + (j % 100) * 0.1, 84.5, 85.5 FROM campaigns c, generate_series(0, " + k +
            ") j",
    };
}

// Empties both tables, regenerates the rows, then times the filters and one campaign's point read.
// The printed generation time also includes ANALYZE, which gives the planner statistics on the
// fresh rows before any query is timed.
void query_times(const char* engine, const Catalogue& catalogue, const Generator& generator, int campaigns, int points)
{
    // Points are deleted before campaigns, so no point is left referring to a removed campaign.
    if (!run(catalogue, "DELETE FROM points") || !run(catalogue, "DELETE FROM campaigns")) return;
    const auto start = Clock::now();
    if (!run(catalogue, generator.campaigns) || !run(catalogue, generator.points)) return;
    run(catalogue, "ANALYZE");
    std::printf("%-10s generate %d campaigns x %d points        %8.0f ms\n", engine, campaigns, points, ms_since(start));
    struct Query {
        const char* name;
        CatalogueFilter filter;
    };
    // Designated initializers must follow the declaration order of CatalogueFilter's fields.
    // Reordering a filter here will not compile.
    const Query queries[] = {
        {"all campaigns", {}},
        {"device", {.device = "DCDC-7"}},
        {"device and revision", {.device = "DCDC-7", .revision = "D"}},
        {"bench", {.bench = "bench-3"}},
        {"a month", {.from = "2024-01-01", .to = "2024-01-31"}},
        {"how it ended", {.end = "failed"}},
        {"Vin 23 to 25 V", {.vinMin = 23.0, .vinMax = 25.0}},
        {"device and Vin 30 V", {.device = "DCDC-7", .vinMin = 30.0, .vinMax = 30.0}},
    };
    for (const Query& query : queries) {
        std::vector<double> samples;
        std::vector<CampaignRecord> found;
        std::string failure;
        for (int i = 0; i < QUERY_RUNS; ++i) {
            const auto begin = Clock::now();
            if (!catalogue_find(catalogue, query.filter, found, failure)) {
                std::fprintf(stderr, "bench_catalogue: %s\n", failure.c_str());
                return;
            }
            samples.push_back(ms_since(begin));
        }
        // The count shown is from the last of the five runs.
        std::printf("%-10s query %-28s median %8.2f ms  (%zu found)\n", engine, query.name, figures_of(samples).median,
                    found.size());
    }
    std::vector<CataloguePoint> pointsRead;
    std::string failure;
    const auto begin = Clock::now();
    // The id c000042 exists only when more than 42 campaigns were generated.
    catalogue_points(catalogue, "c000042", pointsRead, failure);
    std::printf("%-10s read one campaign's points              %8.2f ms  (%zu points)\n", engine, ms_since(begin),
                pointsRead.size());
}

}  // namespace

int main(int argc, char** argv)
{
    // std::atoi turns a non-numeric argument into 0.
    const int campaigns = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int points = argc > 2 ? std::atoi(argv[2]) : 1000;
    TempDir scratch;
    Catalogue sqlite;
    std::string failure;
    if (!open_catalogue((scratch.path() / "bench.sqlite").string(), sqlite, failure)) {
        std::fprintf(stderr, "bench_catalogue: %s\n", failure.c_str());
        return 1;
    }
    write_cost("sqlite", sqlite);
    query_times("sqlite", sqlite, sqlite_generator(campaigns, points), campaigns, points);

    // The server is set up only after the SQLite measurements have finished.
    PostgresServer server;
    Catalogue postgres;
    // open_catalogue is tried only when the server reports no problem. So the message carries
    // either the server's problem or the open failure.
    if (!server.problem().empty() || !open_catalogue(server.target(PostgresServer::PASSWORD), postgres, failure)) {
        std::fprintf(stderr, "bench_catalogue: no PostgreSQL: %s%s\n", server.problem().c_str(), failure.c_str());
        return 1;
    }
    write_cost("postgresql", postgres);
    query_times("postgresql", postgres, postgres_generator(campaigns, points), campaigns, points);
    return 0;
}
