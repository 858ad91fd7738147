// The catalogue on a PostgreSQL server the test starts itself: the same
// answers as SQLite to every filter, a campaign run while the server is down
// or vanishing mid-campaign added once it is back, and a server that refuses
// the credentials, never named in the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

TEST_F(PostgresCatalogue, EveryFilterGivesWhatSqliteGives)
{
    CatalogueScratch scratch;
    const FilterCampaigns campaigns = run_filter_campaigns(scratch);
    const Catalogue postgres = open_server();
    std::string failure;
    for (const auto& dir : campaigns.dirs)
        ASSERT_TRUE(catalogue_import(postgres, dir.string(), failure)) << failure;
    for (const FilterCase& row : filter_cases(campaigns.ids)) {
        SCOPED_TRACE(row.name);
        std::vector<CampaignRecord> fromSqlite, fromPostgres;
        ASSERT_TRUE(catalogue_find(scratch.catalogue(), row.filter, fromSqlite, failure)) << failure;
        ASSERT_TRUE(catalogue_find(postgres, row.filter, fromPostgres, failure)) << failure;
        EXPECT_THAT(ids_of(fromPostgres), UnorderedElementsAreArray(row.expected));
        EXPECT_EQ(catalogue_csv(fromPostgres), catalogue_csv(fromSqlite));
    }
    for (const std::string& id : campaigns.ids) {
        std::vector<CataloguePoint> a, b;
        ASSERT_TRUE(catalogue_points(scratch.catalogue(), id, a, failure)) << failure;
        ASSERT_TRUE(catalogue_points(postgres, id, b, failure)) << failure;
        ASSERT_EQ(a.size(), b.size());
        ASSERT_FALSE(a.empty());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].vinSet, b[i].vinSet);
            EXPECT_EQ(a[i].efficiency, b[i].efficiency);
            EXPECT_EQ(a[i].pout, b[i].pout);
        }
    }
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
