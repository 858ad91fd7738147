// The files of a campaign and its resume never mislead: a resume refuses a
// step file that is not the program's (and never writes through a link), a
// grid edited since the campaign started, and a directory another program
// writes; paths as long as the system takes are used, a campaign whose files
// would not fit is refused before any point, the first row that cannot be
// written stops the campaign, and a channel switched during a step changes
// the columns from the next file on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "campaign/clock.h"
#include "campaign/dat_file.h"
#include "campaign/result_files.h"
#include "campaign/resume.h"
#include "campaign/sweep.h"
#include "config/setpoint_file.h"
#include "model/campaign_state.h"
#include "tests/campaign/campaign_bench.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"

using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// One step of four load currents: its data file is Ph_4_Vin12.0_Vout_3.0_C0.dat.
const Consigne setpoints = one_step_campaign(4);
const std::string STEP_FILE = data_file_name(4, MODE_IOUT, 12, 3, 0);

std::string text_of(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A row of the program's files with no auxiliary channel: the time, then 19 numbers.
std::string row(int seconds)
{
    std::string line = std::to_string(seconds);
    for (int i = 0; i < 19; ++i) line += "\t1.0000E+00";
    return line + "\n";
}

const std::string HEADER = data_header(BenchConfig{});

class ResumeFiles : public testing::Test {
protected:
    void SetUp() override
    {
        start_panels();
        new_log_messages();
        stopRequested = 0;
    }
    void TearDown() override
    {
        close_data_file();
        release_campaign_dir();
        stopRequested = 0;
    }

    // A campaign directory as the program leaves it at its start: the
    // set-points' copy and the grid they lay out, nothing measured yet.
    fs::path campaign_dir(const Consigne& c = setpoints)
    {
        consigne = c;
        set_campaign_root(results.path().string());
        EXPECT_EQ(save_dir_init(), 0) << campaign_dir_failure();
        set_campaign_root("");
        const fs::path dir = campaignDir;
        if (campaignLogFile) std::fclose(campaignLogFile);
        campaignLogFile = nullptr;
        release_campaign_dir();
        return dir;
    }

    TempDir results;
    TempDir elsewhere;
};

// What a resume of the directory says: 0 or the failure.
std::string resume_failure(const fs::path& dir, ResumePlan* read = nullptr)
{
    ResumePlan plan;
    std::string failure;
    const int status = read_resume_plan(dir.string(), BenchConfig{}, plan, failure);
    if (read) *read = plan;
    return status == 0 ? std::string() : failure;
}

struct Refusal {
    const char* what;
    std::function<void(const fs::path& dir, const fs::path& elsewhere)> plant;
    const char* said;
};

// Each fault a resume must refuse, with the directory's files left as they were.
TEST_F(ResumeFiles, RefusesWhatItMustNotWriteInto)
{
    int heldLock = -1;
    const Refusal refusals[] = {
        {"a file of notes",
         [](const fs::path& dir, const fs::path&) { write_text(dir / STEP_FILE, "Bench notes\nprobe on TP3\n"); },
         "not a data file of the program"},
        {"notes whose last line has no line end",
         [](const fs::path& dir, const fs::path&) { write_text(dir / STEP_FILE, "Bench notes\nprobe on TP3"); },
         "not a data file of the program"},
        {"a one-line file", [](const fs::path& dir, const fs::path&) { write_text(dir / STEP_FILE, "keep me"); },
         "not a data file of the program"},
        {"a header of another program",
         [](const fs::path& dir, const fs::path&) { write_text(dir / STEP_FILE, "time\tVin\n" + row(0)); },
         "not a data file of the program"},
        {"a symbolic link to a file outside",
         [](const fs::path& dir, const fs::path& outside) {
             write_text(outside / "precious.dat", HEADER + row(0));
             fs::create_symlink(outside / "precious.dat", dir / STEP_FILE);
         },
         "a symbolic link"},
        {"a FIFO", [](const fs::path& dir, const fs::path&) { mkfifo((dir / STEP_FILE).c_str(), 0600); },
         "not a regular file"},
        {"log.txt a symbolic link to a file outside",
         [](const fs::path& dir, const fs::path& outside) {
             write_text(outside / "precious.dat", "precious\n");
             fs::remove(dir / "log.txt");
             fs::create_symlink(outside / "precious.dat", dir / "log.txt");
         },
         "its log.txt is a symbolic link"},
        {"settle.txt a symbolic link to a file outside",
         [](const fs::path& dir, const fs::path& outside) {
             write_text(outside / "precious.dat", "precious\n");
             fs::create_symlink(outside / "precious.dat", dir / "settle.txt");
         },
         "its settle.txt is a symbolic link"},
        {"an output voltage edited in consigne.xml",
         [](const fs::path& dir, const fs::path&) {
             Consigne edited = setpoints;
             edited.Vout_START = 5;
             consigne = edited;
             save_consigne_xml((dir / "consigne.xml").c_str());
         },
         "Vout_START is 5.000E+00 in consigne.xml, 3.000E+00 when the campaign started"},
        {"a grid.txt lacking the element of a set-point edited since",
         [](const fs::path& dir, const fs::path&) {
             std::string grid = text_of(dir / "grid.txt");
             const size_t line = grid.find("\nVout_START ");
             ASSERT_NE(line, std::string::npos);
             grid.erase(line + 1, grid.find('\n', line + 1) - line);
             write_text(dir / "grid.txt", grid);
             Consigne edited = setpoints;
             edited.Vout_START = 5;
             consigne = edited;
             save_consigne_xml((dir / "consigne.xml").c_str());
         },
         "grid.txt has no Vout_START"},
        {"another program writing the directory",
         [&heldLock](const fs::path& dir, const fs::path&) {
             heldLock = open((dir / "campaign.lock").c_str(), O_RDWR | O_CREAT, 0644);
             ASSERT_EQ(flock(heldLock, LOCK_EX | LOCK_NB), 0);
             ASSERT_EQ(write(heldLock, "4242\n", 5), 5);
         },
         "is in use by process 4242"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        const fs::path dir = campaign_dir();
        TempDir outside;
        refusal.plant(dir, outside.path());
        const std::string stepBefore = fs::is_regular_file(dir / STEP_FILE) ? text_of(dir / STEP_FILE) : "";
        const std::string outsideBefore = text_of(outside.path() / "precious.dat");

        EXPECT_THAT(resume_failure(dir), HasSubstr(refusal.said));
        // Had the step's file been planted after the resume was read, taking it up refuses it too.
        if (fs::exists(fs::symlink_status(dir / STEP_FILE)) && resume_dir_init(dir.string()) == 0) {
            EXPECT_EQ(save_mesure_continue(STEP_FILE), -1);
            EXPECT_EQ(dataFile, nullptr);
            EXPECT_EQ(stopRequested, 1) << "nothing would be saved: the campaign stops";
            if (campaignLogFile) std::fclose(campaignLogFile);
            campaignLogFile = nullptr;
        }
        // Had log.txt been planted after the resume was read, taking the directory up writes nothing through it.
        if (fs::is_symlink(dir / "log.txt") && resume_dir_init(dir.string()) == 0) {
            EXPECT_EQ(campaignLogFile, nullptr);
            save_LOG("a line of the resumed campaign");
        }
        if (fs::is_regular_file(fs::symlink_status(dir / STEP_FILE))) {
            EXPECT_EQ(text_of(dir / STEP_FILE), stepBefore);
        }
        EXPECT_EQ(text_of(outside.path() / "precious.dat"), outsideBefore);
        if (heldLock >= 0) close(heldLock);
        heldLock = -1;
        release_campaign_dir();
        stopRequested = 0;
    }
}

struct Accepted {
    const char* what;
    std::function<void(const fs::path& dir)> plant;
    long saved;
    std::string kept;  // what the step's file holds before the rows of the resume
};

// What a resume takes up: the program's files, whole or cut by its end, and
// a directory made before the grid was kept.
TEST_F(ResumeFiles, TakesUpTheProgramsOwnFiles)
{
    const Accepted cases[] = {
        {"no file yet", [](const fs::path&) {}, 0, HEADER},
        {"an empty file", [](const fs::path& dir) { write_text(dir / STEP_FILE, ""); }, 0, HEADER},
        {"a header only", [](const fs::path& dir) { write_text(dir / STEP_FILE, HEADER); }, 0, HEADER},
        {"a header cut short", [](const fs::path& dir) { write_text(dir / STEP_FILE, HEADER.substr(0, 30)); }, 0,
         HEADER},
        {"a row cut short",
         [](const fs::path& dir) { write_text(dir / STEP_FILE, HEADER + row(1) + row(2).substr(0, 40)); }, 1,
         HEADER + row(1)},
        {"a campaign made before the grid was kept, consigne.xml edited",
         [](const fs::path& dir) {
             fs::remove(dir / "grid.txt");
             Consigne edited = setpoints;
             edited.Pout_STOP = 3;
             consigne = edited;
             save_consigne_xml((dir / "consigne.xml").c_str());
         },
         0, HEADER},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = campaign_dir();
        c.plant(dir);
        ResumePlan plan;
        ASSERT_EQ(resume_failure(dir, &plan), "");
        ASSERT_EQ(plan.steps.size(), 1u);
        EXPECT_EQ(plan.steps[0].saved, c.saved);
        ASSERT_EQ(resume_dir_init(dir.string()), 0);
        benchConfig.m_V3 = benchConfig.m_V4 = benchConfig.m_I3 = benchConfig.m_I4 = benchConfig.m_P3 =
            benchConfig.m_P4 = 0;
        ASSERT_EQ(save_mesure_continue(STEP_FILE), 0);
        measurePoint = MeasurePoint{};
        elapsedSeconds = 0;
        save_mesure();
        close_data_file();
        const std::string after = text_of(dir / STEP_FILE);
        EXPECT_TRUE(after.starts_with(c.kept)) << after;
        EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), std::count(c.kept.begin(), c.kept.end(), '\n') + 1);
        EXPECT_EQ(split(read_lines(dir / STEP_FILE).back(), '\t').size(), 20u);
        EXPECT_FALSE(campaign_files_failed());
        if (campaignLogFile) std::fclose(campaignLogFile);
        campaignLogFile = nullptr;
        release_campaign_dir();
    }
}

// A campaign runs in a directory as deep as the system takes; one whose data
// files would not fit is refused, with the reason, before anything is made.
TEST_F(ResumeFiles, PathsAsLongAsTheSystemTakes)
{
    const fs::path deep = results.path() / std::string(200, 'a') / std::string(20, 'b');
    fs::create_directories(deep);
    consigne = setpoints;
    set_campaign_root(deep.string());
    ASSERT_EQ(save_dir_init(), 0) << campaign_dir_failure();
    VinSet = 12, VoutSet = 3;
    EXPECT_EQ(save_mesure_init(0), 0);
    close_data_file();
    EXPECT_TRUE(fs::is_regular_file(fs::path(campaignDir) / STEP_FILE));
    if (campaignLogFile) std::fclose(campaignLogFile);
    campaignLogFile = nullptr;

    // Within a few characters of the limit: the directory would fit, its data files not.
    const size_t length = size_t(PATH_SIZE) - 50;
    fs::path deeper = results.path();
    while (deeper.string().size() + 1 < length)
        deeper /= std::string(std::min<size_t>(200, length - deeper.string().size() - 1), 'c');
    ASSERT_TRUE(fs::create_directories(deeper) || fs::is_directory(deeper));
    set_campaign_root(deeper.string());
    EXPECT_EQ(save_dir_init(), 1);
    set_campaign_root("");
    EXPECT_THAT(campaign_dir_failure(), HasSubstr("pass the system's limit of"));
    EXPECT_TRUE(fs::is_empty(deeper)) << "nothing is made";
    EXPECT_THAT(new_log_messages(), testing::Contains("   ERROR " + campaign_dir_failure()));
}

// The first row that cannot reach the disk (here a file-size limit, as a full
// disk does) stops the campaign with the bench switched off. (The log files
// meet the limit too: the log line is looked at by the command-line test.)
TEST_F(ResumeFiles, TheFirstRowNotWrittenStopsTheCampaign)
{
    Consigne c = setpoints;
    c.Pout_STOP = 40;  // 40 points, 10 kB of rows
    CampaignBench bench(c);
    consigne = c;
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    const rlimit limit{2000, before.rlim_max};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) GTEST_SKIP() << "no file-size limit can be set";
    const CampaignRun run = run_campaign(results.path());
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, SIG_DFL);

    EXPECT_EQ(last_campaign_result(), 1);
    EXPECT_TRUE(campaign_files_failed());
    EXPECT_LT(graph_points(), 10) << "the campaign went on";
    const std::vector<DataFile> files = data_files(run.dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_LT(files[0].rows.size(), 10u);
    expect_switched_off_last(bench);
}

// A channel switched off during a step keeps its column in that step's file;
// the next file is written without it.
TEST_F(ResumeFiles, AChannelSwitchedDuringAStepChangesTheNextFile)
{
    Consigne c = setpoints;
    c.Vin_STOP = 18;  // two steps of four points
    CampaignBench bench(c);
    consigne = c;
    benchConfig.m_V3 = benchConfig.m_P4 = 1;
    OnceWhen switchOff(
        [&] {
            for (const auto& entry : fs::recursive_directory_iterator(results.path()))
                if (entry.path().extension() == ".dat" && read_lines(entry.path()).size() >= 3) return true;
            return false;
        },
        [] { benchConfig.m_V3 = 0; });
    const CampaignRun run = run_campaign(results.path());
    benchConfig.m_P4 = 0;
    ASSERT_TRUE(switchOff.done());
    const std::vector<DataFile> files = data_files(run.dir);
    ASSERT_EQ(files.size(), 2u);
    for (const DataFile& file : files) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(file.rows.size(), 4u);
        for (const auto& fields : file.rows) EXPECT_EQ(fields.size(), file.header.size());
    }
    const DataFile& first = files[0].name < files[1].name ? files[0] : files[1];
    const DataFile& second = files[0].name < files[1].name ? files[1] : files[0];
    EXPECT_EQ(first.header.size(), 22u);
    EXPECT_EQ(second.header.size(), 21u);
    EXPECT_EQ(second.header.back(), "P4 (W)");
}

// Reading a campaign of very many steps ends on a quit asked for meanwhile.
TEST_F(ResumeFiles, ReadingManyStepsEndsOnAQuit)
{
    Consigne c = setpoints;
    c.Vin_START = 1, c.Vin_STOP = 290000, c.Vin_STEP = 1;
    const fs::path dir = campaign_dir(c);
    QuitUserInterface(0);
    ProcessSystemEvents();
    EXPECT_THAT(resume_failure(dir), HasSubstr("was stopped"));
    RunUserInterface();  // takes the quit back
    EXPECT_FALSE(QuitRequested());
}

}  // namespace
