// The catalogue on a PostgreSQL server the test starts itself: the same
// answers as SQLite to every filter, a campaign run while the server is down
// or vanishing mid-campaign added once it is back, and a server that refuses
// the credentials, never named in the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <cstdlib>
#include <fstream>

#include "campaign/campaign_record.h"
#include "campaign/catalogue.h"
#include "campaign/campaign_run.h"
#include "config/bench_file.h"
#include "tests/campaign/campaign_bench.h"
#include "tests/catalogue/catalogue_support.h"
#include "tests/catalogue/postgres_server.h"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using testing::Not;
using testing::UnorderedElementsAreArray;

namespace {

class PostgresCatalogue : public testing::Test {
protected:
    static void SetUpTestSuite() { server = new PostgresServer; }
    static void TearDownTestSuite() { delete server; }
    void SetUp() override { ASSERT_EQ(server->problem(), ""); }

    // A catalogue on the server.
    Catalogue open_server()
    {
        Catalogue catalogue;
        std::string failure;
        EXPECT_TRUE(open_catalogue(server->target(PostgresServer::PASSWORD), catalogue, failure)) << failure;
        return catalogue;
    }

    static PostgresServer* server;
};
PostgresServer* PostgresCatalogue::server = nullptr;

long count_lines(const std::vector<std::string>& log, const std::string& start)
{
    long count = 0;
    for (const std::string& line : log) count += line.rfind(start, 0) == 0;
    return count;
}

// Each filter finds the campaigns it names; each campaign's record is its
// campaign_record.txt and its points its data files' rows, value for value,
// read here from the files themselves. The same rows as from SQLite.
TEST_F(PostgresCatalogue, EveryFilterFindsItsCampaignsAndThePointsAreTheFiles)
{
    CatalogueScratch scratch;
    const FilterCampaigns campaigns = run_filter_campaigns(scratch);
    const Catalogue postgres = open_server();
    std::string failure;
    for (const auto& dir : campaigns.dirs)
        ASSERT_TRUE(catalogue_import(postgres, dir.string(), failure)) << failure;
    for (const FilterCase& row : filter_cases(campaigns.ids)) {
        SCOPED_TRACE(row.name);
        std::vector<CampaignRecord> found;
        ASSERT_TRUE(catalogue_find(postgres, row.filter, found, failure)) << failure;
        EXPECT_THAT(ids_of(found), UnorderedElementsAreArray(row.expected));
    }
    std::vector<CampaignRecord> all;
    ASSERT_TRUE(catalogue_find(postgres, {}, all, failure)) << failure;
    for (const CampaignRecord& found : all) {
        SCOPED_TRACE(found.id);
        CampaignRecord kept;
        ASSERT_TRUE(read_campaign_record(found.dir, kept));
        EXPECT_EQ(found.device.name, kept.device.name);
        EXPECT_EQ(found.device.note, kept.device.note);
        EXPECT_EQ(found.started, kept.started);
        EXPECT_EQ(found.end, kept.end);
    }
    const std::string fromPostgres = export_points(postgres);
    expect_export_holds_files(fromPostgres, campaigns.dirs);
    EXPECT_EQ(read_csv(fromPostgres).size(), 2u + 1u + 3u);  // completed, stopped after one, made with three
    EXPECT_EQ(fromPostgres, export_points(scratch.catalogue()));
}

// A database of version 1, as the program made it before the bounds were
// renamed, brought to this version in place; one of a newer version refused
// and left as it was.
TEST_F(PostgresCatalogue, AnOldDatabaseIsMigratedAndANewerOneRefused)
{
    const Catalogue admin = open_server();
    std::string failure;
    for (const char* name : {"old_catalogue", "newer_catalogue"})
        ASSERT_TRUE(admin.run(std::string("CREATE DATABASE ") + name, {}, failure)) << failure;
    const auto raw = [&](const std::string& dbname, const std::vector<std::string>& statements) {
        PGconn* connection = PQconnectdb((server->target(PostgresServer::PASSWORD) + " dbname=" + dbname).c_str());
        std::string text;
        for (const std::string& statement : statements) {
            PGresult* result = PQexec(connection, statement.c_str());
            EXPECT_TRUE(PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK)
                << statement << ": " << PQerrorMessage(connection);
            for (int row = 0; row < PQntuples(result); ++row)
                for (int column = 0; column < PQnfields(result); ++column)
                    text += (text.empty() ? "" : "|") + std::string(PQgetvalue(result, row, column));
            PQclear(result);
        }
        PQfinish(connection);
        return text;
    };
    raw("old_catalogue",
        {"CREATE TABLE campaigns (id BYTEA PRIMARY KEY, dir BYTEA, device_name BYTEA, device_serial BYTEA, "
         "device_revision BYTEA, note BYTEA, host BYTEA, program_version BYTEA, started BYTEA, ended BYTEA, "
         "end_state BYTEA, end_reason BYTEA, points BIGINT, fingerprint BYTEA, mode BIGINT, vin_min DOUBLE PRECISION, "
         "vin_max DOUBLE PRECISION, instruments BYTEA)",
         "CREATE TABLE points (campaign BYTEA NOT NULL, idx BIGINT NOT NULL, cycle BIGINT, vin_set DOUBLE PRECISION, "
         "target DOUBLE PRECISION, vin DOUBLE PRECISION, iin DOUBLE PRECISION, pin DOUBLE PRECISION, "
         "vout DOUBLE PRECISION, iout DOUBLE PRECISION, pout DOUBLE PRECISION, efficiency DOUBLE PRECISION, "
         "efficiency_min DOUBLE PRECISION, efficiency_max DOUBLE PRECISION, PRIMARY KEY (campaign, idx))",
         "INSERT INTO campaigns (id, device_name, started, end_state, mode) VALUES ('old', 'BUCK-5V', "
         "'2026-01-02T10:00:00Z', 'completed', 0)",
         "INSERT INTO points VALUES ('old', 0, 0, 12, 5, 12, 1, 12, 5, 2.2288, 11.1446, 92.881, 93.666, 92.099)"});
    raw("newer_catalogue", {"CREATE TABLE catalogue_schema (version BIGINT NOT NULL)",
                            "INSERT INTO catalogue_schema VALUES (3)", "CREATE TABLE points (x BIGINT)"});

    Catalogue old;
    ASSERT_TRUE(open_catalogue(server->target(PostgresServer::PASSWORD) + " dbname=old_catalogue", old, failure))
        << failure;
    const std::vector<CsvRecord> rows = read_csv(export_points(old));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("efficiency_lower_pct"), "92.099");
    EXPECT_EQ(rows[0].at("efficiency_upper_pct"), "93.666");
    EXPECT_EQ(rows[0].at("device_name"), "BUCK-5V");
    EXPECT_EQ(raw("old_catalogue", {"SELECT version FROM catalogue_schema"}), "2");
    EXPECT_EQ(raw("old_catalogue", {"SELECT efficiency_min, efficiency_max FROM points"}), "93.666|92.099");

    Catalogue newer;
    EXPECT_FALSE(open_catalogue(server->target(PostgresServer::PASSWORD) + " dbname=newer_catalogue", newer, failure));
    EXPECT_EQ(failure, "its tables are of version 3, made by a newer program (this one knows version 2); not opened");
    EXPECT_EQ(raw("newer_catalogue", {"SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"}), "2");
}

// The server vanishes after the first point of one campaign and is down for
// the whole of the next: both run to their end and save their files, each
// logs one line; once the server is back the next campaign's start adds them.
TEST_F(PostgresCatalogue, CampaignsRunWhileTheServerIsDownAreAddedOnceItIsBack)
{
    CatalogueScratch scratch;
    set_catalogue_target(server->target(PostgresServer::PASSWORD));
    CampaignBench bench(one_step_campaign(3));
    long points = 0;
    const int counting = observe_campaign([&points](const CampaignEvent& event) {
        points += event.kind == CampaignEventKind::PointSaved;
    });
    CampaignRun vanished;
    {
        OnceWhen stopServer([&] { return points >= 1; }, [] { server->stop(); });
        vanished = run_campaign(scratch.dir.path());
    }
    CampaignRun down = run_campaign(scratch.dir.path());
    forget_campaign_observer(counting);
    for (const CampaignRun* run : {&vanished, &down}) {
        ASSERT_FALSE(run->dir.empty());
        EXPECT_EQ(data_files(run->dir).at(0).rows.size(), 3u);
        EXPECT_EQ(count_lines(run->log, "   ERROR Catalogue postgresql"), 1);
        for (const std::string& line : run->log) EXPECT_THAT(line, Not(HasSubstr(PostgresServer::PASSWORD)));
    }
    EXPECT_EQ(pending_campaigns().size(), 2u);

    ASSERT_TRUE(server->start());
    CampaignRun back = run_campaign(scratch.dir.path());
    EXPECT_EQ(count_lines(back.log, "   ERROR Catalogue"), 0);
    EXPECT_TRUE(pending_campaigns().empty());
    const Catalogue postgres = open_server();
    std::string failure;
    for (const CampaignRun* run : {&vanished, &down, &back}) {
        CampaignRecord record;
        ASSERT_TRUE(read_campaign_record(run->dir.string(), record));
        std::vector<CataloguePoint> saved;
        ASSERT_TRUE(catalogue_points(postgres, record.id, saved, failure)) << failure;
        EXPECT_EQ(saved.size(), 3u);
    }
}

TEST_F(PostgresCatalogue, RefusedCredentialsLogOneLineWithoutThemAndTheCampaignGoesOn)
{
    CatalogueScratch scratch;
    const std::string wrong = "wrong-pw-4711";
    set_catalogue_target(server->target(wrong));
    Catalogue catalogue;
    std::string failure;
    EXPECT_FALSE(open_catalogue(server->target(wrong), catalogue, failure));
    EXPECT_THAT(failure, HasSubstr("password authentication failed"));
    CampaignBench bench(one_step_campaign(2));
    const CampaignRun run = run_campaign(scratch.dir.path());
    ASSERT_FALSE(run.dir.empty());
    EXPECT_EQ(data_files(run.dir).at(0).rows.size(), 2u);
    EXPECT_EQ(count_lines(run.log, "   ERROR Catalogue postgresql"), 1);
    for (const std::string& line : run.log) EXPECT_THAT(line, Not(HasSubstr(wrong)));
    EXPECT_EQ(pending_campaigns().size(), 1u);
}

// An environment variable set (or unset) for one test, as it was afterwards.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        if (const char* was = std::getenv(name)) was_ = was;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedVariable() { was_ ? setenv(name_, was_->c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> was_;
};

// A bench configuration of the scratch directory with the given CATALOGUE
// element (none when empty), loaded.
// The configuration written with `permissions`, as a lab keeps a file that holds a password.
void load_configuration(const fs::path& dir, const std::string& catalogueElement,
                        fs::perms permissions = fs::perms::owner_read | fs::perms::owner_write)
{
    const fs::path file = dir / "config_Korvex.xml";
    std::ofstream(file) << "<?xml version=\"1.0\"?>\n<CONFIG>\n<ENV racine=\"" << dir.string() << "\"/>\n"
                        << catalogueElement << "</CONFIG>\n";
    fs::permissions(file, permissions);
    ASSERT_EQ(load_xml_from(file.c_str()), 0);
}

std::string catalogue_element(int port, const std::string& password = {})
{
    return "<CATALOGUE host=\"127.0.0.1\" port=\"" + std::to_string(port) +
           "\" dbname=\"postgres\" user=\"tarvolen\" sslmode=\"prefer\"" +
           (password.empty() ? "" : " password=\"" + password + "\"") + "/>\n";
}

// The server's password changed for one test, set back afterwards.
class ServerPassword {
public:
    // A "?" is spelt as its code: the catalogue's statements number every "?" as a parameter.
    ServerPassword(const Catalogue& catalogue, const std::string& password) : catalogue_(catalogue)
    {
        std::string literal = "U&'";
        for (const char c : password) literal += c == '?' ? std::string("\\003F") : std::string(1, c);
        set(literal + "'");
    }
    ~ServerPassword() { set(std::string("'") + PostgresServer::PASSWORD + "'"); }

private:
    void set(const std::string& literal)
    {
        std::string failure;
        EXPECT_TRUE(catalogue_.run(std::string("ALTER ROLE ") + PostgresServer::USER + " PASSWORD " + literal, {},
                                   failure))
            << failure;
    }
    const Catalogue& catalogue_;
};

// A lab names its server in each bench's configuration; the password comes
// from libpq's environment or from the file. TARVOLEN_CATALOGUE still wins,
// for a one-off run elsewhere, and a file without the element means the
// SQLite file under the root, as before.
TEST_F(PostgresCatalogue, TheBenchConfigurationNamesTheServer)
{
    CatalogueScratch scratch;
    set_catalogue_target("");
    ScopedVariable noTarget("TARVOLEN_CATALOGUE", nullptr);
    {
        ScopedVariable password("PGPASSWORD", PostgresServer::PASSWORD);
        load_configuration(scratch.dir.path(), catalogue_element(server->port()));
        EXPECT_THAT(catalogue_target(), StartsWith("postgresql://"));
        CampaignBench bench(one_step_campaign(2));
        const CampaignRun run = run_campaign(scratch.dir.path());
        ASSERT_FALSE(run.dir.empty());
        EXPECT_EQ(count_lines(run.log, "   ERROR Catalogue"), 0);
        CampaignRecord record;
        ASSERT_TRUE(read_campaign_record(run.dir.string(), record));
        std::vector<CataloguePoint> saved;
        std::string failure;
        ASSERT_TRUE(catalogue_points(open_server(), record.id, saved, failure)) << failure;
        EXPECT_EQ(saved.size(), 2u);
    }
    {
        // In the file, with bytes a URI or a connection text would have to escape.
        const Catalogue admin = open_server();
        const std::string awkward = "p@ss w&rd=%?/#";
        ServerPassword changed(admin, awkward);
        ScopedVariable noPassword("PGPASSWORD", nullptr);
        load_configuration(scratch.dir.path(), catalogue_element(server->port(), "p@ss w&amp;rd=%?/#"));
        Catalogue catalogue;
        std::string failure;
        EXPECT_TRUE(open_catalogue(catalogue_target(), catalogue, failure)) << failure;
        EXPECT_EQ(catalogueServer.password, awkward);

        // Written back as it was read.
        const fs::path cwd = fs::current_path();
        fs::current_path(scratch.dir.path());
        EXPECT_EQ(save_xml(), 0);
        fs::current_path(cwd);
        EXPECT_THAT(read_file(scratch.dir.path() / "config_Korvex.xml"),
                    HasSubstr(catalogue_element(server->port(), "p@ss w&amp;rd=%?/#")));
        // From a file other users can read, the password is kept but not used.
        load_configuration(scratch.dir.path(), catalogue_element(server->port(), "p@ss w&amp;rd=%?/#"),
                           fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
        EXPECT_FALSE(catalogueServer.passwordUsable);
        EXPECT_THAT(catalogue_target(), Not(HasSubstr("p%40ss")));
        Catalogue refused;
        EXPECT_FALSE(open_catalogue(catalogue_target(), refused, failure));
        EXPECT_THAT(failure, Not(HasSubstr("w&rd")));
    }
    {
        ScopedVariable oneOff("TARVOLEN_CATALOGUE", scratch.catalogueFile.c_str());
        EXPECT_EQ(catalogue_target(), scratch.catalogueFile.string());
    }
    load_configuration(scratch.dir.path(), "");
    EXPECT_EQ(catalogue_target(), (scratch.dir.path() / "catalogue.sqlite").string());
    const fs::path cwd = fs::current_path();
    fs::current_path(scratch.dir.path());
    EXPECT_EQ(save_xml(), 0);
    fs::current_path(cwd);
    EXPECT_THAT(read_file(scratch.dir.path() / "config_Korvex.xml"), Not(HasSubstr("CATALOGUE")));
}

// Whatever way the password was given, no failure text holds it: a refused
// one from the configuration, and connection texts libpq cannot read, whose
// errors would quote them.
TEST_F(PostgresCatalogue, NoFailureShowsThePassword)
{
    CatalogueScratch scratch;
    set_catalogue_target("");
    ScopedVariable noTarget("TARVOLEN_CATALOGUE", nullptr);
    ScopedVariable noPassword("PGPASSWORD", nullptr);
    const std::string secret = "Leak-7xq";
    load_configuration(scratch.dir.path(), catalogue_element(server->port(), secret));
    const std::string port = std::to_string(server->port());
    for (const std::string& target : {catalogue_target(),
                                      "host=127.0.0.1 port=" + port + " password=" + secret + " dangling",
                                      "host=127.0.0.1 port=" + port + " password='" + secret,
                                      "postgresql://tarvolen:" + secret + "%zz@127.0.0.1:" + port + "/postgres",
                                      "postgresql://tarvolen@127.0.0.1:" + port + "/postgres?password=" + secret +
                                          "&bogus=" + secret}) {
        SCOPED_TRACE(target);
        Catalogue catalogue;
        std::string failure;
        EXPECT_FALSE(open_catalogue(target, catalogue, failure));
        EXPECT_FALSE(failure.empty());
        EXPECT_THAT(failure, Not(HasSubstr(secret)));
    }
    CampaignBench bench(one_step_campaign(1));
    const CampaignRun run = run_campaign(scratch.dir.path());
    ASSERT_FALSE(run.dir.empty());
    EXPECT_EQ(count_lines(run.log, "   ERROR Catalogue postgresql"), 1);
    for (const std::string& line : run.log) EXPECT_THAT(line, Not(HasSubstr(secret)));
}

}  // namespace
