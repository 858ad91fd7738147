// The program from a script: a campaign run with its device and note on the
// command line, folders imported, and --query printing what it finds as CSV,
// texts as they were typed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "campaign/campaign_record.h"
#include "config/setpoint_file.h"
#include "tests/app/app_fixture.h"
#include "tests/campaign/campaign_bench.h"
#include "tests/catalogue/catalogue_support.h"

extern char** environ;
namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

struct Outcome {
    int status = -1;
    std::string out, errors;
};

// Runs the program in `dir` with the arguments as bytes, the catalogue set by the environment.
Outcome run_program(const fs::path& dir, const std::string& catalogue, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), FAST_BINARY);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = {"TARVOLEN_CATALOGUE=" + catalogue};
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
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    fs::current_path(cwd);
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome;
    if (spawned != 0 || pid <= 0) return outcome;
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = read_file(out);
    outcome.errors = read_file(errors);
    return outcome;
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
    write_benchsim_config(bench, (work / "config_Korvex.xml").string());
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

}  // namespace
