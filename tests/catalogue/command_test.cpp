// The program from a script: a campaign run with its device and note on the
// command line, folders imported, and --query printing what it finds as CSV,
// texts as they were typed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sqlite3.h>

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
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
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

// Any program (its path first in `arguments`) started that way.
Started start_process(const fs::path& dir, const std::string& catalogue, std::vector<std::string> arguments,
                      const std::vector<std::string>& extra = {})
{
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

Started start_program(const fs::path& dir, const std::string& catalogue, std::vector<std::string> arguments,
                      const std::vector<std::string>& extra = {})
{
    arguments.insert(arguments.begin(), FAST_BINARY);
    return start_process(dir, catalogue, arguments, extra);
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

Outcome run_with(const fs::path& dir, const std::string& catalogue, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment)
{
    return finish_program(start_program(dir, catalogue, arguments, environment));
}

// A small file system of its own (a tmpfs), for a disk that fills or is
// read-only; unmounted when it goes. Mounting needs root: without it, mounted() is false.
class SmallDisk {
public:
    SmallDisk(const fs::path& where, const char* size) : where_(where)
    {
        fs::create_directories(where);
        mounted_ = mount("tarvolen-test", where.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_) umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    bool make_read_only() { return mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    fs::path where_;
    bool mounted_ = false;
};

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// --query --points on a campaign run on benchsim: its data files' rows,
// value for value, to the standard output or to a file; a path that is no
// regular file refused before anything is written, a full disk failing
// with the file left as it was.
TEST(CatalogueCommand, PointsExportToAFileAndPathsThatAreNone)
{
    CatalogueScratch scratch;
    const fs::path work = scratch.dir.path();
    const std::string catalogue = scratch.catalogueFile.string();
    CampaignBench bench(small_campaign());
    set_device_under_test({"BUCK-5V", "", "", ""});
    const CampaignRun run = run_campaign(work);
    ASSERT_FALSE(run.dir.empty());

    const Outcome printed = run_program(work, catalogue, {"--query", "--points"});
    ASSERT_EQ(printed.status, 0) << printed.errors;
    expect_export_holds_files(printed.out, {run.dir});
    const fs::path out = work / "exports" / "points.csv";
    fs::create_directories(out.parent_path());
    std::ofstream(out) << "an older export\n";
    const Outcome written = run_program(work, catalogue, {"--query", "--points", "--out", out.string()});
    ASSERT_EQ(written.status, 0) << written.errors;
    EXPECT_EQ(read_file(out), printed.out);  // replaced as a whole
    EXPECT_EQ(written.out, "");

    const fs::path victim = work / "victim.txt";
    std::ofstream(victim) << "kept\n";
    fs::create_directory(work / "exports" / "a-directory");
    ASSERT_EQ(mkfifo((work / "exports" / "a-fifo").c_str(), 0600), 0);
    fs::create_symlink(victim, work / "exports" / "a-link");
    const std::pair<const char*, const char*> refused[] = {
        {"a-directory", "is a directory"}, {"a-fifo", "is a FIFO"}, {"a-link", "is a symbolic link"}};
    for (const auto& [name, why] : refused) {
        SCOPED_TRACE(name);
        const Outcome outcome =
            run_program(work, catalogue, {"--query", "--points", "--out", (work / "exports" / name).string()});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_THAT(outcome.errors, HasSubstr(why));
    }
    EXPECT_EQ(read_file(victim), "kept\n");
    EXPECT_EQ(names_in(work / "exports"), (std::vector<std::string>{"a-directory", "a-fifo", "a-link", "points.csv"}));

    SmallDisk full(work / "full", "8k");  // less than the export
    if (!full.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    std::ofstream(work / "full" / "points.csv") << "an older export\n";
    const Outcome noSpace =
        run_program(work, catalogue, {"--query", "--points", "--out", (work / "full" / "points.csv").string()});
    EXPECT_EQ(noSpace.status, 1);
    EXPECT_THAT(noSpace.errors, HasSubstr("No space left on device"));
    EXPECT_EQ(names_in(work / "full"), std::vector<std::string>{"points.csv"});
    EXPECT_EQ(read_file(work / "full" / "points.csv"), "an older export\n");
}

// Catalogues the program must not write to: damaged, of a newer version, on
// a read-only disk (where one of version 1 cannot be brought up to date
// either), or locked by another program. Each is refused with the reason,
// exit 1, and left as it was.
TEST(CatalogueCommand, CataloguesThatCannotBeUsedAreLeftAsTheyAre)
{
    CatalogueScratch scratch;
    const fs::path work = scratch.dir.path();
    const fs::path campaign = make_campaign_dir(work / "old", "2024_02_03-08h00m00s", 3);
    const auto made = [](const fs::path& file, const char* sql) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
    made(work / "newer.sqlite", "CREATE TABLE points (x); PRAGMA user_version = 3");
    std::string damaged = read_file(work / "newer.sqlite");
    damaged.replace(0, 16, 16, 'Z');
    std::ofstream(work / "damaged.sqlite", std::ios::binary) << damaged;
    std::vector<std::pair<fs::path, std::string>> cases = {
        {work / "newer.sqlite", "made by a newer program"}, {work / "damaged.sqlite", "file is not a database"}};
    SmallDisk readOnly(work / "read-only", "1m");
    if (readOnly.mounted()) {
        made(work / "read-only" / "version1.sqlite",
             "CREATE TABLE points (campaign TEXT, idx INTEGER, efficiency_min REAL, efficiency_max REAL)");
        ASSERT_EQ(run_program(work, (work / "read-only" / "current.sqlite").string(), {"--query"}).status, 0);
        ASSERT_TRUE(readOnly.make_read_only());
        cases.push_back({work / "read-only" / "version1.sqlite", "the catalogue is read-only"});
        cases.push_back({work / "read-only" / "current.sqlite", "the catalogue is read-only"});
    }
    for (const auto& [file, why] : cases) {
        SCOPED_TRACE(file.string());
        const std::string before = read_file(file);
        const Outcome imported = run_program(work, file.string(), {"--import", campaign.string()});
        EXPECT_EQ(imported.status, 1);
        EXPECT_THAT(imported.errors, HasSubstr(why));
        EXPECT_EQ(read_file(file), before);
    }
    // Another program holds the write lock: the import waits for it 30 s, then gives up, writing nothing.
    Catalogue holder;
    std::string failure;
    ASSERT_TRUE(open_catalogue((work / "held.sqlite").string(), holder, failure)) << failure;
    ASSERT_TRUE(holder.run("BEGIN", {}, failure)) << failure;
    const Outcome locked = run_program(work, (work / "held.sqlite").string(), {"--import", campaign.string()});
    ASSERT_TRUE(holder.run("ROLLBACK", {}, failure)) << failure;
    EXPECT_EQ(locked.status, 1);
    EXPECT_THAT(locked.errors, HasSubstr("database is locked by another program (nothing written)"));
    std::vector<CampaignRecord> found;
    ASSERT_TRUE(catalogue_find(holder, {}, found, failure)) << failure;
    EXPECT_TRUE(found.empty());
    if (!readOnly.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: the read-only rows not run";
}

// Device, serial and note match a part of their text in either case, "%"
// and "_" and SQL as text; dates in ISO form or the locale's, and a date
// that is none refused with why.
TEST(CatalogueCommand, SearchFindsAPartInEitherCaseAndRefusesADateThatIsNone)
{
    CatalogueScratch scratch;
    const fs::path work = scratch.dir.path();
    const std::string catalogue = scratch.catalogueFile.string();
    const auto campaign = [&](const std::string& id, const std::string& device, const std::string& started) {
        CampaignRecord record;
        record.id = id, record.device = {device, "SN-" + id, "A", ""}, record.started = started;
        record.end = "completed";
        return make_campaign_dir(work / "campaigns", id, 2, &record);
    };
    campaign("buck", "BUCK-5V", "2026-12-18T09:00:00Z");
    campaign("boost", "boost 50%_off'; DROP TABLE campaigns; --", "2026-12-19T09:00:00Z");
    ASSERT_EQ(run_program(work, catalogue, {"--import", (work / "campaigns").string()}).status, 0);
    const auto ids = [&](const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
        std::vector<std::string> query = {"--query"};
        query.insert(query.end(), arguments.begin(), arguments.end());
        const Outcome outcome = run_with(work, catalogue, query, environment);
        EXPECT_EQ(outcome.status, 0) << outcome.errors;
        std::vector<std::string> found;
        for (const CsvRecord& row : read_csv(outcome.out)) found.push_back(row.at("id"));
        return found;
    };
    EXPECT_THAT(ids({"--device", "buck"}), ElementsAre("buck"));
    EXPECT_THAT(ids({"--device", "5v"}), ElementsAre("buck"));
    EXPECT_THAT(ids({"--device", "50%_OFF'; drop"}), ElementsAre("boost"));
    EXPECT_THAT(ids({"--device", "5%"}), IsEmpty());
    EXPECT_THAT(ids({"--device", "B_CK"}), IsEmpty());
    EXPECT_THAT(ids({"--serial", "sn-b"}), ElementsAre("boost", "buck"));
    EXPECT_THAT(ids({"--from", "2026-12-19"}), ElementsAre("boost"));
    EXPECT_THAT(ids({"--to", "18/12/2026"}, {"LC_ALL=fr_FR.UTF-8"}), ElementsAre("buck"));
    EXPECT_THAT(ids({"--to", "12/18/26"}, {"LC_ALL=C"}), ElementsAre("buck"));

    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--from", "2026-13-45"}, "--from: 2026-13-45 is no date: there is no month 13"},
        {{"--to", "2026-02-29"}, "--to: 2026-02-29 is no date: there is no day 29 in 2026-02"},
        {{"--from", "yesterday"}, "--from: \"yesterday\" is no date: give YYYY-MM-DD or DD/MM/YYYY"},
    };
    for (const auto& [arguments, why] : refused) {
        SCOPED_TRACE(why);
        std::vector<std::string> query = {"--query"};
        query.insert(query.end(), arguments.begin(), arguments.end());
        const Outcome outcome = run_with(work, catalogue, query, {"LC_ALL=fr_FR.UTF-8"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_THAT(outcome.errors, HasSubstr(why));
        EXPECT_EQ(outcome.out, "");
    }
}

// A folder of campaigns: each imported, a directory holding none skipped
// with why, a link not followed; a folder with no campaign at all refused.
TEST(CatalogueCommand, AFolderOfCampaignsIsImportedOneByOne)
{
    CatalogueScratch scratch;
    const fs::path work = scratch.dir.path();
    const fs::path folder = work / "lab";
    make_campaign_dir(folder, "2026_01_01-08h00m00s", 2);
    make_campaign_dir(folder, "2026_01_02-08h00m00s", 3);
    make_campaign_dir(folder / "older" / "2025", "2025_06_01-08h00m00s", 4);  // two levels down
    fs::create_directories(folder / "notes" / "drafts");
    std::ofstream(folder / "notes" / "readme.txt") << "not a campaign\n";
    std::ofstream(folder / "summary.txt") << "a file, not a directory\n";
    const std::string catalogue = scratch.catalogueFile.string();
    const Outcome imported = run_program(work, catalogue, {"--import", folder.string()});
    EXPECT_EQ(imported.status, 0) << imported.errors;
    EXPECT_THAT(imported.errors, HasSubstr(folder.string() + ": 3 imported, 1 skipped"));
    EXPECT_THAT(imported.errors, HasSubstr("skipped " + (folder / "notes").string() + ": no campaign in it"));
    const Outcome all = run_program(work, catalogue, {"--query"});
    EXPECT_EQ(read_csv(all.out).size(), 3u);
    EXPECT_EQ(read_csv(run_program(work, catalogue, {"--query", "--points"}).out).size(), 2u + 3 + 4);

    fs::create_directories(work / "elsewhere");
    make_campaign_dir(work / "elsewhere", "2026_03_01-08h00m00s", 1);
    fs::create_directory_symlink(work / "elsewhere" / "2026_03_01-08h00m00s", folder / "linked");
    const Outcome linked = run_program(work, catalogue, {"--import", folder.string()});
    EXPECT_EQ(linked.status, 0);
    EXPECT_THAT(linked.errors, HasSubstr("skipped " + (folder / "linked").string() + ": a symbolic link, not followed"));
    EXPECT_EQ(read_csv(run_program(work, catalogue, {"--query"}).out).size(), 3u);

    const Outcome none = run_program(work, catalogue, {"--import", (folder / "notes").string()});
    EXPECT_EQ(none.status, 2);
    EXPECT_THAT(none.errors, HasSubstr("it holds no campaign directory"));
    EXPECT_EQ(read_csv(run_program(work, catalogue, {"--query"}).out).size(), 3u);
}

// The Python blocks of a page of the documentation, as one program.
std::string python_of(const fs::path& page)
{
    std::string code;
    bool inside = false;
    std::istringstream lines(read_file(page));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("```")) {
            inside = !inside && line == "```python";
            continue;
        }
        if (inside) code += line + "\n";
    }
    return code;
}

// docs/analysis.md's example, as it stands there, with Debian's Python,
// pandas and matplotlib, on a campaign run here on benchsim and its export.
TEST(AnalysisExample, RunsOnACampaignOfTheSuite)
{
    CatalogueScratch scratch;
    const fs::path work = scratch.dir.path();
    CampaignBench bench(small_campaign());
    set_device_under_test({std::string("BUCK-5V \"A\", caf\xE9"), "SN-1", "B", ""});
    const CampaignRun run = run_campaign(work);
    ASSERT_FALSE(run.dir.empty());
    const Outcome exported = run_program(work, scratch.catalogueFile.string(),
                                         {"--query", "--points", "--out", (work / "points.csv").string()});
    ASSERT_EQ(exported.status, 0) << exported.errors;
    const std::string code = python_of(fs::path(SOURCE_DIR) / "docs" / "analysis.md");
    ASSERT_THAT(code, HasSubstr("pd.read_csv"));
    std::ofstream(work / "efficiency.py") << code;
    const Outcome ran = finish_program(start_process(
        work, "",
        {"/usr/bin/python3", (work / "efficiency.py").string(), (work / "points.csv").string(), run.dir.string(),
         (work / "efficiency.png").string()}));
    ASSERT_EQ(ran.status, 0) << ran.errors << "\n(python3-pandas and python3-matplotlib: scripts/setup-debian.sh)";
    EXPECT_THAT(ran.out, HasSubstr("48 points exported, 48 rows in the data files, same values: True"));
    EXPECT_THAT(ran.out, HasSubstr("written to " + (work / "efficiency.png").string()));
    EXPECT_EQ(read_file(work / "efficiency.png").substr(1, 3), "PNG");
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
