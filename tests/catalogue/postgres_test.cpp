// The catalogue on a PostgreSQL server the test starts itself: the same
// answers as SQLite to every filter, a campaign run while the server is down
// or vanishing mid-campaign added once it is back, and a server that refuses
// the credentials, never named in the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "campaign/campaign_record.h"
#include "campaign/catalogue.h"
#include "campaign/campaign_run.h"
#include "tests/campaign/campaign_bench.h"
#include "tests/catalogue/catalogue_support.h"
#include "tests/catalogue/postgres_server.h"

using testing::HasSubstr;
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

}  // namespace
