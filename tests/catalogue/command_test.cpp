// The program from a script: a campaign run with its device and note on the
// command line, folders imported, and --query printing what it finds as CSV,
// texts as they were typed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "campaign/campaign_record.h"
#include "config/setpoint_file.h"
#include "tests/app/app_fixture.h"
#include "tests/campaign/campaign_bench.h"
#include "tests/catalogue/catalogue_support.h"
#include "tests/catalogue/postgres_server.h"

extern char** environ;
namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing::UnorderedElementsAre;

namespace {

struct Outcome {
    int status = -1;
    std::string out, errors;
};

// The program started in `dir` with the arguments as bytes, the catalogue
// set by the environment (empty: the bench configuration's, or its root's),
// other variables added; its output goes to files of `dir`.
struct Started {
    pid_t pid = -1;
    fs::path dir;
};

Started start_program(const fs::path& dir, const std::string& catalogue, std::vector<std::string> arguments,
                      const std::vector<std::string>& extra = {})
{
    arguments.insert(arguments.begin(), FAST_BINARY);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = {"TARVOLEN_CATALOGUE=" + catalogue};
    variables.insert(variables.end(), extra.begin(), extra.end());
    for (char** variable = environ; *variable; ++variable)
        if (!std::string_view(*variable).starts_with("TARVOLEN_CATALOGUE=")) variables.emplace_back(*variable);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string out = (dir / "out.txt").string(), errors = (dir / "errors.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string cwd = fs::current_path().string();
    fs::current_path(dir);
    Started started{-1, dir};
    if (posix_spawn(&started.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) started.pid = -1;
    fs::current_path(cwd);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

Outcome finish_program(const Started& started)
{
    Outcome outcome;
    if (started.pid <= 0) return outcome;
    int status = 0;
    waitpid(started.pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = read_file(started.dir / "out.txt");
    outcome.errors = read_file(started.dir / "errors.txt");
    return outcome;
}

Outcome run_program(const fs::path& dir, const std::string& catalogue, const std::vector<std::string>& arguments)
{
    return finish_program(start_program(dir, catalogue, arguments));
}

// benchsim's bench configuration in `dir`, whose root it makes `dir` too (its
// pending list is its own, not that of other tests' benches), with the
// CATALOGUE element given.
void write_bench_config(const SimBench& bench, const fs::path& dir, const std::string& catalogueElement = {})
{
    const fs::path config = dir / "config_Korvex.xml";
    write_benchsim_config(bench, config.string());
    std::string text = read_file(config);
    text.insert(text.rfind("</CONFIG>"), catalogueElement);
    std::ofstream(config) << text;
}

const std::string awkwardDevice = std::string("DC\xE9-12 \"rev\", x'); DROP TABLE points; --");

TEST(CatalogueCommand, ARunKeepsItsDeviceAndQueryPrintsItAsTyped)
{
    CatalogueScratch scratch;
    const fs::path work = scratch.dir.path();
    const std::string catalogue = (work / "lab.sqlite").string();
    SimBench bench({"--noise", "0"});
    consigne = one_step_campaign(2);
    ASSERT_EQ(save_consigne_xml((work / "consigne_run.xml").c_str()), 0);
    write_bench_config(bench, work);
    const Outcome ran = run_program(work, catalogue,
                                    {"--run", (work / "consigne_run.xml").string(), "--out", (work / "runs").string(),
                                     "--device", awkwardDevice, "--serial", "SN 7", "--revision", "B", "--note",
                                     "line one\nline two"});
    ASSERT_EQ(ran.status, 0) << ran.errors;
    const fs::path campaign = fs::directory_iterator(work / "runs")->path();
    CampaignRecord record;
    ASSERT_TRUE(read_campaign_record(campaign.string(), record));
    EXPECT_EQ(record.device.name, awkwardDevice);
    EXPECT_EQ(record.device.note, "line one\nline two");
    EXPECT_EQ(record.end, "completed");

    // An old campaign, a damaged one and a folder that is none.
    const fs::path old = make_campaign_dir(work / "old", "2024_02_03-08h00m00s", 3);
    const Outcome imported =
        run_program(work, catalogue, {"--import", old.string(), (work / "missing").string()});
    EXPECT_EQ(imported.status, 1);
    EXPECT_THAT(imported.errors, HasSubstr("imported " + old.string()));
    EXPECT_THAT(imported.errors, HasSubstr("cannot import " + (work / "missing").string()));

    const Outcome all = run_program(work, catalogue, {"--query"});
    ASSERT_EQ(all.status, 0) << all.errors;
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 3 + 1);  // a header, two campaigns, a line end in a note
    const Outcome found = run_program(work, catalogue, {"--query", "--device", awkwardDevice, "--vin-min", "11"});
    ASSERT_EQ(found.status, 0) << found.errors;
    const std::string quotedDevice = std::string("\"DC\xE9-12 \"\"rev\"\", x'); DROP TABLE points; --\"");
    EXPECT_THAT(found.out, HasSubstr("," + quotedDevice + ",SN 7,B,\"line one\nline two\","));
    EXPECT_THAT(found.out, HasSubstr(",completed,"));
    const Outcome none = run_program(work, catalogue, {"--query", "--device", "x' OR '1'='1"});
    EXPECT_EQ(std::count(none.out.begin(), none.out.end(), '\n'), 1);
    EXPECT_EQ(run_program(work, catalogue, {"--query", "--vin-min", "twelve"}).status, 2);
    EXPECT_EQ(run_program(work, catalogue, {"--import"}).status, 2);
}

long lines_with(const std::string& text, const std::string& part)
{
    long count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) count += line.find(part) != std::string::npos;
    return count;
}

constexpr const char* WAIT_LINE = "is being written by another bench, waiting";

// Two benches, each the program on simulated instruments of its own in a
// directory of its own, run a campaign of three points into one catalogue at once.
class TwoBenches {
public:
    // `catalogueElement`: added to each bench's configuration.
    TwoBenches(const fs::path& work, const std::string& catalogueElement)
    {
        consigne = one_step_campaign(3);
        for (int i = 0; i < 2; ++i) {
            dirs_[i] = work / ("bench-" + std::to_string(i));
            fs::create_directories(dirs_[i]);
            EXPECT_EQ(save_consigne_xml((dirs_[i] / "consigne_run.xml").c_str()), 0);
            write_bench_config(sims_[i], dirs_[i], catalogueElement);
        }
    }

    void start(const std::string& catalogue, const std::vector<std::string>& environment = {})
    {
        for (int i = 0; i < 2; ++i)
            started_[i] = start_program(dirs_[i], catalogue,
                                        {"--run", (dirs_[i] / "consigne_run.xml").string(), "--out",
                                         (dirs_[i] / "runs").string(), "--device", device(i)},
                                        environment);
    }
    // Once both have said they wait; false when one has not within 30 s.
    bool both_wait() const
    {
        for (int tries = 0; tries < 3000; ++tries) {
            if (lines_with(log(0), WAIT_LINE) > 0 && lines_with(log(1), WAIT_LINE) > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void finish()
    {
        for (int i = 0; i < 2; ++i) {
            const Outcome outcome = finish_program(started_[i]);
            EXPECT_EQ(outcome.status, 0) << outcome.errors;
        }
    }
    std::string log(int i) const { return read_file(dirs_[i] / "velmora.log"); }
    static std::string device(int i) { return "board-" + std::to_string(i); }

    // Each campaign is in the catalogue once, with its three points.
    void expect_both_in(const Catalogue& catalogue) const
    {
        std::vector<CampaignRecord> found;
        std::string failure;
        ASSERT_TRUE(catalogue_find(catalogue, {}, found, failure)) << failure;
        std::vector<std::string> devices;
        for (const CampaignRecord& record : found) {
            devices.push_back(record.device.name);
            EXPECT_EQ(record.end, "completed");
            std::vector<CataloguePoint> points;
            ASSERT_TRUE(catalogue_points(catalogue, record.id, points, failure)) << failure;
            EXPECT_EQ(points.size(), 3u);
        }
        EXPECT_THAT(devices, UnorderedElementsAre(device(0), device(1)));
    }

private:
    SimBench sims_[2];
    fs::path dirs_[2];
    Started started_[2];
};

// An SQLite file a third program holds the write lock of: each bench says
// once that it waits, and both campaigns land once the lock is let go.
TEST(TwoBenchesAtOnce, IntoOneSqliteFile)
{
    CatalogueScratch scratch;
    const fs::path file = scratch.dir.path() / "lab.sqlite";
    Catalogue holder;
    std::string failure;
    ASSERT_TRUE(open_catalogue(file.string(), holder, failure)) << failure;
    TwoBenches benches(scratch.dir.path(), "");
    ASSERT_TRUE(holder.run("BEGIN", {}, failure)) << failure;
    benches.start(file.string());
    const bool waited = benches.both_wait();
    ASSERT_TRUE(holder.run("COMMIT", {}, failure)) << failure;
    benches.finish();
    EXPECT_TRUE(waited);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(lines_with(benches.log(i), WAIT_LINE), 1) << benches.log(i);
        EXPECT_EQ(lines_with(benches.log(i), "ERROR Catalogue"), 0) << benches.log(i);
    }
    benches.expect_both_in(holder);
}

// A new PostgreSQL database named in both benches' configuration, the
// password from the environment: both make the tables at once, and both
// campaigns land.
TEST(TwoBenchesAtOnce, IntoOnePostgresDatabase)
{
    PostgresServer server;
    ASSERT_EQ(server.problem(), "");
    Catalogue admin;
    std::string failure;
    ASSERT_TRUE(open_catalogue(server.target(PostgresServer::PASSWORD), admin, failure)) << failure;
    ASSERT_TRUE(admin.run("CREATE DATABASE lab", {}, failure)) << failure;
    CatalogueScratch scratch;
    TwoBenches benches(scratch.dir.path(), "<CATALOGUE host=\"127.0.0.1\" port=\"" + std::to_string(server.port()) +
                                               "\" dbname=\"lab\" user=\"" + PostgresServer::USER + "\"/>\n");
    benches.start("", {std::string("PGPASSWORD=") + PostgresServer::PASSWORD});
    benches.finish();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(lines_with(benches.log(i), "ERROR Catalogue"), 0) << benches.log(i);
        EXPECT_THAT(benches.log(i), Not(HasSubstr(PostgresServer::PASSWORD)));
    }
    Catalogue lab;
    ASSERT_TRUE(open_catalogue(server.target(PostgresServer::PASSWORD) + " dbname=lab", lab, failure)) << failure;
    benches.expect_both_in(lab);
}

}  // namespace
