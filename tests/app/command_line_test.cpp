// The program run from a script on benchsim without noise: the files it
// leaves are those of the same campaign started from the window; its exit
// status tells completion, a stop and bad input; a campaign killed midway
// (SIGKILL, or SIGTERM with the bench switched off) and resumed holds the
// same rows as one that was never interrupted, and a second resume finds
// nothing left to do. The window's File > Resume campaign does the same.
#include <gmock/gmock.h>

#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include "campaign/resume.h"
#include "campaign/settle_file.h"
#include "campaign/sweep.h"
#include "config/setpoint_file.h"
#include "tests/app/app_fixture.h"
#include "tests/app/program_run.h"
#include "tests/campaign/campaign_bench.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit_qt.h"
#include "ui/preflight_view.h"
#include "ui/setpoint_panel.h"

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

const std::vector<std::string> noNoise = {"--noise", "0"};

// Rows of each data file by name, the time column left out: what a campaign measured.
using Measured = std::map<std::string, std::vector<std::vector<std::string>>>;

Measured measured_in(const fs::path& dir)
{
    Measured measured;
    for (const DataFile& file : data_files(dir)) {
        auto& rows = measured[file.name];
        rows.push_back(file.header);
        for (const auto& row : file.rows) rows.emplace_back(row.begin() + 1, row.end());
    }
    return measured;
}

// The only campaign directory made under a chosen one.
fs::path campaign_dir_in(const fs::path& chosen)
{
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(chosen))
        if (entry.is_directory()) made.push_back(entry.path());
    EXPECT_EQ(made.size(), 1u) << chosen;
    return made.empty() ? fs::path() : made.front();
}

int rows_saved(const fs::path& chosen)
{
    int rows = 0;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(chosen, error); !error && entry != fs::end(entry);
         entry.increment(error))
        if (entry->path().extension() == ".dat") {
            const std::string text = read_text(entry->path().string());
            rows += std::max(0, int(std::count(text.begin(), text.end(), '\n')) - 1);
        }
    return rows;
}

// As if the program had died while writing the newest file's last line: its
// line end and the second half of it are gone.
void cut_last_line_of_newest_file(const fs::path& dir)
{
    fs::path newest;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".dat" &&
            (newest.empty() || fs::last_write_time(entry.path()) >= fs::last_write_time(newest)))
            newest = entry.path();
    ASSERT_FALSE(newest.empty());
    const std::string text = read_text(newest.string());
    const size_t lineStart = text.rfind('\n', text.size() - 2) + 1;
    fs::resize_file(newest, lineStart + (text.size() - lineStart) / 2);
}

class CommandLineTest : public testing::Test {
protected:
    std::string work(const std::string& name) const { return (workDir.path() + "/").toStdString() + name; }

    // Writes the set-points and, for benchsim's instruments, the bench file the program reads by default.
    void write_files(const Consigne& setpoints, const SimBench& bench)
    {
        consigne = setpoints;
        ASSERT_EQ(save_consigne_xml(work("consigne_run.xml").c_str()), 0);
        write_benchsim_config(bench, work("config_Korvex.xml"));
    }

    void start(const std::vector<std::string>& arguments, const char* binary = FAST_BINARY)
    {
        program.start(binary, arguments, workDir.path());
    }
    ProgramOutcome finish() { return program.finish(); }
    ProgramOutcome run(const std::vector<std::string>& arguments, const char* binary = FAST_BINARY)
    {
        return program.run(binary, arguments, workDir.path());
    }

    // Runs the set-points to their end under a fresh chosen directory; gives the campaign directory.
    fs::path run_to_the_end(const std::string& chosen)
    {
        const ProgramOutcome outcome = run({"--run", work("consigne_run.xml"), "--out", work(chosen)});
        EXPECT_EQ(outcome.status, 0) << outcome.errors;
        return campaign_dir_in(work(chosen));
    }

    QTemporaryDir workDir;
    ProgramRun program;
};

// PWM mode: the duty of each point is applied as it is, so an interrupted
// step measures the same values again whatever came before it.
Consigne duty_campaign()
{
    Consigne c = small_campaign();
    c.NB_CYCLE = 1;
    c.Mode_Iout = MODE_PWM;
    c.Vout_START = 40, c.Vout_STOP = 60, c.Vout_STEP = 20;
    return c;
}

TEST_F(CommandLineTest, LeavesTheFilesOfTheSameCampaignStartedFromTheWindow)
{
    const Consigne setpoints = one_step_campaign(4);
    fs::path fromWindow;
    {
        CampaignBench window(setpoints, noNoise);
        benchConfig.m_V3 = 1;  // as write_benchsim_config has it for the program
        consigne = setpoints;
        Set_panel_control();
        apply_setpoints(benchConfig.panels[CONTROL].handle);
        const fs::path chosen = work("window");
        fs::create_directory(chosen);
        fromWindow = run_campaign(chosen).dir;
        ASSERT_FALSE(fromWindow.empty());
    }
    SimBench bench(noNoise);
    write_files(setpoints, bench);
    const ProgramOutcome outcome = run({"--run", work("consigne_run.xml"), "--out", work("script")});
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_THAT(outcome.errors, HasSubstr("tarvolen: 4/4 points, elapsed "));
    const fs::path fromScript = campaign_dir_in(work("script"));

    EXPECT_EQ(measured_in(fromScript), measured_in(fromWindow));
    // And what the set-points ask, worked out here: one file of four rows,
    // load currents 1 to 4 A, the output regulated within 1 % of 3 V.
    const std::vector<DataFile> files = data_files(fromScript);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "Ph_4_Vin12.0_Vout_3.0_C0.dat");
    ASSERT_EQ(files[0].rows.size(), 4u);
    for (size_t r = 0; r < 4; ++r) {
        EXPECT_NEAR(files[0].value(r, "Iout(A)"), 1.0 + double(r), 0.05) << r;
        EXPECT_NEAR(files[0].value(r, "Vout(V)"), 3.0, 0.03) << r;
    }
    EXPECT_EQ(read_text(fromScript / "consigne.xml"), read_text(fromWindow / "consigne.xml"));
    EXPECT_EQ(messages_in(fromScript / "log.txt"), messages_in(fromWindow / "log.txt"));
    EXPECT_EQ(switches_of(bench), ALL_OFF);

    const std::vector<std::string> logged = unstamped_lines(read_text(work("velmora.log")));
    EXPECT_THAT(logged, testing::Contains("SAVE FILE: " + fromScript.string()));
    EXPECT_THAT(logged, testing::Contains("STOP COMMAND LINE"));
    EXPECT_FALSE(fs::exists(work("consigne.xml"))) << "the working directory's set-points are not written";
}

// --settle runs the set-points in settle mode: the copy of the set-points
// says so, and every point's settle time is in the side file.
TEST_F(CommandLineTest, SettleOptionRunsInSettleModeWithItsSideFile)
{
    SimBench bench({"--speed", "20"});  // the program's clock runs twenty times faster too
    Consigne setpoints = one_step_campaign(4);
    setpoints.DELAY = 30;
    write_files(setpoints, bench);
    const ProgramOutcome outcome = run({"--run", work("consigne_run.xml"), "--out", work("settled"), "--settle", "3,bound"});
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    const fs::path dir = campaign_dir_in(work("settled"));
    EXPECT_THAT(read_text((dir / "consigne.xml").string()), HasSubstr("<SETTLE>1</SETTLE>\n<SETTLE_N>3</SETTLE_N>"));
    const auto times = read_settle_times(dir.string());
    ASSERT_EQ(times.size(), 1u);
    ASSERT_EQ(times.begin()->second.size(), 4u);
    for (const SettleTime& time : times.begin()->second) {
        EXPECT_TRUE(time.settled) << time.seconds;
        EXPECT_LT(time.seconds, setpoints.DELAY);
    }
}

TEST_F(CommandLineTest, ALimitStopEndsWithStatusOneAndTheBenchOff)
{
    // The first duty gives about 4.8 V.
    Consigne setpoints = duty_campaign();
    setpoints.Vout_MAX = 4;
    SimBench bench(noNoise);
    write_files(setpoints, bench);
    // The bench file named, not the working directory's.
    fs::rename(work("config_Korvex.xml"), work("bench.xml"));
    const ProgramOutcome outcome =
        run({"--run", work("consigne_run.xml"), "--out", work("data"), "--config", work("bench.xml")});
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_THAT(outcome.errors, HasSubstr("tarvolen: 1/24 points")) << outcome.errors;
    EXPECT_THAT(unstamped_lines(read_text(work("velmora.log"))), testing::Contains(HasSubstr("   ERROR Vout(")));
    EXPECT_EQ(rows_saved(work("data")), 1) << "the point that reached the limit is saved";
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

// A set-point the supply never got (its command lost with its connection,
// twice) is seen by the power meter at the first point, which is not kept:
// the log names the supply, status 1.
TEST_F(CommandLineTest, ASetPointTheSupplyNeverGotEndsWithStatusOneBeforeAnyPoint)
{
    SimBench bench(noNoise);
    write_files(duty_campaign(), bench);
    ASSERT_EQ(bench.control("HANGUP POWER VOLT 2"), "OK");
    const ProgramOutcome outcome = run({"--run", work("consigne_run.xml"), "--out", work("data")});
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_THAT(unstamped_lines(read_text(work("velmora.log"))),
                testing::Contains(testing::StartsWith("   ERROR POWER Vin set-point 12.000 V not held: PM read ")));
    EXPECT_EQ(rows_saved(work("data")), 0);
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

// Rows that never reach the disk (here a file-size limit of the process,
// as a full disk would do) are no completed campaign: the first one stops it.
TEST_F(CommandLineTest, RowsThatCannotBeWrittenEndWithStatusOne)
{
    Consigne setpoints = duty_campaign();
    setpoints.Vout_STOP = setpoints.Vout_START;
    setpoints.Vin_STOP = setpoints.Vin_START;
    setpoints.Pout_START = 1, setpoints.Pout_STOP = 2.99, setpoints.Pout_STEP = 0.04;  // 50 points, 12 kB of rows
    SimBench bench(noNoise);
    write_files(setpoints, bench);
    std::ofstream(work("velmora.log")) << "";
    program.inChild = [] {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the program
        const rlimit limit{8000, 8000};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    const ProgramOutcome outcome = run({"--run", work("consigne_run.xml"), "--out", work("data")});
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_THAT(outcome.errors, HasSubstr("tarvolen: rows of the campaign could not be written"));
    EXPECT_THAT(outcome.errors, testing::Not(HasSubstr("tarvolen: 50/50 points")));
    EXPECT_THAT(unstamped_lines(read_text(work("velmora.log"))),
                testing::Contains("   ERROR Save file data: write failed: File too large"));
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

TEST_F(CommandLineTest, BadArgumentsAndFilesEndWithStatusTwo)
{
    SimBench bench(noNoise);
    write_files(one_step_campaign(1), bench);
    std::ofstream(work("broken.xml")) << "<CONFIG><FREQ>1.0E+05</FR";
    mkfifo(work("fifo.xml").c_str(), 0600);
    fs::create_directory(work("fifo_campaign"));
    mkfifo(work("fifo_campaign/consigne.xml").c_str(), 0600);
    const std::vector<std::vector<std::string>> refused = {
        {"--run", work("consigne_run.xml")},
        {"--run", work("consigne_run.xml"), "--out"},
        {"--run", work("consigne_run.xml"), "--out", work("data"), "--frobnicate"},
        {"--run", work("consigne_run.xml"), "--resume", work("data")},
        {"--run", work("missing.xml"), "--out", work("data")},
        {"--run", work("broken.xml"), "--out", work("data")},
        {"--run", work("consigne_run.xml"), "--out", work("data"), "--config", work("missing.xml")},
        {"--resume", work("no_such_campaign")},
        {"--resume", work("data")},  // a directory with no consigne.xml
        // Files that are no regular files are refused at once, not waited on.
        {"--run", work("fifo.xml"), "--out", work("data")},
        {"--run", "/dev/zero", "--out", work("data")},
        {"--run", work("consigne_run.xml"), "--out", work("data"), "--config", work("fifo.xml")},
        {"--resume", work("fifo_campaign")},
        {"--run", work("consigne_run.xml"), "--out", work("data"), "--settle", "5"},
        {"--run", work("consigne_run.xml"), "--out", work("data"), "--settle", "five,bound"},
        {"--run", work("consigne_run.xml"), "--out", work("data"), "--settle", "5,tight"},
        {"--run", work("consigne_run.xml"), "--out", work("data"), "--settle", "1,0.2"},  // refused: one reading
    };
    fs::create_directory(work("data"));
    for (const auto& arguments : refused) {
        const ProgramOutcome outcome = run(arguments);
        EXPECT_EQ(outcome.status, 2) << testing::PrintToString(arguments) << "\n" << outcome.errors;
        EXPECT_THAT(outcome.errors, HasSubstr("tarvolen: ")) << testing::PrintToString(arguments);
    }
    EXPECT_EQ(rows_saved(work("data")), 0);

    // A folder where the campaign's data files would not fit (their paths
    // would pass the system's limit): refused with the reason before any point.
    fs::path deep = work("");
    while (deep.string().size() + 1 < size_t(PATH_SIZE) - 50)
        deep /= std::string(std::min<size_t>(200, PATH_SIZE - 51 - deep.string().size()), 'a');
    fs::create_directories(deep);
    for (const char* slot : {"POWER", "LOAD", "AFG", "AFG_2", "PM"}) bench.commands(slot);
    const ProgramOutcome unsaved = run({"--run", work("consigne_run.xml"), "--out", deep.string()});
    EXPECT_EQ(unsaved.status, 2) << unsaved.errors;
    EXPECT_THAT(unsaved.errors, HasSubstr("tarvolen: no campaign directory could be made in "));
    EXPECT_THAT(unsaved.errors, HasSubstr("pass the system's limit of"));
    EXPECT_TRUE(fs::is_empty(deep));
    EXPECT_THAT(unstamped_lines(read_text(work("velmora.log"))),
                testing::Contains(testing::StartsWith("   ERROR no campaign directory could be made in ")));
    for (const char* slot : {"POWER", "LOAD", "AFG", "AFG_2", "PM"})
        EXPECT_THAT(bench.commands(slot), testing::IsEmpty()) << slot << ": nothing is sent before the refusal";

    // A path of 220 characters is a path like any other.
    const fs::path longOut = work(std::string(220 - work("").size(), 'l'));
    ASSERT_EQ(longOut.string().size(), 220u);
    const ProgramOutcome saved = run({"--run", work("consigne_run.xml"), "--out", longOut.string()});
    EXPECT_EQ(saved.status, 0) << saved.errors;
    EXPECT_EQ(rows_saved(longOut), 1);

    const ProgramOutcome help = run({"--help"}, TARVOLEN_BINARY);
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("Usage: tarvolen --run consigne.xml --out DIR [--config config_Korvex.xml]"));
    EXPECT_THAT(help.out, HasSubstr("Exit status: 0"));
}

// Instruments that cannot be reached stop the run before its first point:
// a stopped campaign (1), not bad input (2).
TEST_F(CommandLineTest, MissingInstrumentsEndWithStatusOne)
{
    {
        SimBench gone(noNoise);
        write_files(one_step_campaign(1), gone);
    }  // benchsim has ended: nothing answers where the bench file points
    const ProgramOutcome outcome = run({"--run", work("consigne_run.xml"), "--out", work("data")});
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_THAT(outcome.errors, HasSubstr("tarvolen: no campaign: not every instrument it needs is connected"));
}

// The time column of each data file: the seconds of every whole row.
std::map<std::string, std::vector<double>> times_in(const fs::path& dir)
{
    std::map<std::string, std::vector<double>> times;
    for (const DataFile& file : data_files(dir))
        for (size_t r = 0; r < file.rows.size(); ++r)
            if (file.rows[r].size() == file.header.size()) times[file.name].push_back(file.value(r, "temps(s)"));
    return times;
}

struct Interruption {
    const char* name;
    int signal;
};

class InterruptedCampaign : public CommandLineTest, public testing::WithParamInterface<Interruption> {};

TEST_P(InterruptedCampaign, ResumedHoldsTheRowsOfAnUninterruptedOne)
{
    SimBench uninterruptedBench(noNoise);
    write_files(duty_campaign(), uninterruptedBench);
    const fs::path uninterrupted = run_to_the_end("whole");
    ASSERT_EQ(rows_saved(uninterrupted), 24);

    SimBench bench(noNoise);
    write_benchsim_config(bench, work("config_Korvex.xml"));
    start({"--run", work("consigne_run.xml"), "--out", work("cut")});
    while (program.running() && rows_saved(work("cut")) < 10) program.process.waitForFinished(1);
    program.signal(GetParam().signal);
    const ProgramOutcome interrupted = finish();
    const fs::path dir = campaign_dir_in(work("cut"));
    const int rowsBefore = rows_saved(dir);
    ASSERT_GE(rowsBefore, 10);
    ASSERT_LT(rowsBefore, 24) << "the campaign ended before the signal";
    if (GetParam().signal == SIGKILL) {
        EXPECT_TRUE(interrupted.crashed);
        cut_last_line_of_newest_file(dir);
    } else {
        EXPECT_EQ(interrupted.status, 1) << interrupted.errors;
        EXPECT_EQ(switches_of(bench), ALL_OFF);
        EXPECT_EQ(messages_in(dir / "log.txt").back(), "STOP");
    }

    const std::map<std::string, std::vector<double>> timesBefore = times_in(dir);
    double lastBefore = 0;
    for (const auto& [name, times] : timesBefore)
        for (double seconds : times) lastBefore = std::max(lastBefore, seconds);
    ASSERT_GT(lastBefore, 0) << "ten points take more than a tick";

    const ProgramOutcome resumed = run({"--resume", dir.string()});
    ASSERT_EQ(resumed.status, 0) << resumed.errors;
    // The saved rows keep their times, and the clock goes on from the last of them.
    for (const auto& [name, times] : times_in(dir)) {
        const auto before = timesBefore.find(name);
        const size_t kept = before == timesBefore.end() ? 0 : before->second.size();
        ASSERT_GE(times.size(), kept) << name;
        for (size_t r = 0; r < times.size(); ++r) {
            if (r < kept)
                EXPECT_EQ(times[r], before->second[r]) << name << " row " << r;
            else
                EXPECT_GE(times[r], lastBefore) << name << " row " << r;
        }
    }
    EXPECT_THAT(resumed.errors, HasSubstr("tarvolen: 24/24 points"));
    EXPECT_EQ(measured_in(dir), measured_in(uninterrupted));
    EXPECT_EQ(switches_of(bench), ALL_OFF);
    const std::vector<std::string> log = messages_in(dir / "log.txt");
    EXPECT_THAT(log, testing::Contains("RESUME FILE: " + dir.string()));
    EXPECT_EQ(std::count(log.begin(), log.end(), "START"), 2);

    const ProgramOutcome again = run({"--resume", dir.string()});
    EXPECT_EQ(again.status, 0) << again.errors;
    EXPECT_THAT(again.errors, HasSubstr("Nothing left to do"));
    EXPECT_EQ(measured_in(dir), measured_in(uninterrupted));
}

// A campaign directory is written by one program at a time: a second resume
// of it is refused, naming the one that writes it, and the rows are those of
// one campaign.
TEST_F(CommandLineTest, ADirectoryInUseIsNotResumedTwice)
{
    SimBench bench(noNoise);
    write_files(duty_campaign(), bench);
    start({"--run", work("consigne_run.xml"), "--out", work("cut")});
    while (program.running() && rows_saved(work("cut")) < 4) program.process.waitForFinished(1);
    program.signal(SIGKILL);
    finish();
    const fs::path dir = campaign_dir_in(work("cut"));

    const int killedWith = rows_saved(dir);
    start({"--resume", dir.string()});
    const qint64 first = program.process.processId();
    // Rows of its own: the resume holds the directory by now.
    while (program.running() && rows_saved(dir) < killedWith + 2) program.process.waitForFinished(1);
    ProgramRun second;
    const ProgramOutcome refusal = second.run(FAST_BINARY, {"--resume", dir.string()}, workDir.path());
    const std::string& refused = refusal.errors;
    EXPECT_EQ(refusal.status, 2) << refused;
    EXPECT_THAT(refused, HasSubstr("is in use by process " + std::to_string(first)));
    const ProgramOutcome resumed = finish();
    EXPECT_EQ(resumed.status, 0) << resumed.errors;
    EXPECT_EQ(rows_saved(dir), 24);
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

// velmora.log that is no regular file is not opened (said once on the
// standard error) and the campaign runs.
TEST_F(CommandLineTest, ALogThatIsNoFileIsLeftAlone)
{
    SimBench bench(noNoise);
    write_files(one_step_campaign(2), bench);
    ASSERT_EQ(mkfifo(work("velmora.log").c_str(), 0600), 0);
    const ProgramOutcome outcome = run({"--run", work("consigne_run.xml"), "--out", work("data")});
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    const std::string said = "the activity log " + work("velmora.log") + " is not written: not a regular file";
    const size_t at = outcome.errors.find(said);
    EXPECT_NE(at, std::string::npos) << outcome.errors;
    EXPECT_EQ(outcome.errors.find(said, at + 1), std::string::npos) << "said once";
    EXPECT_EQ(rows_saved(work("data")), 2);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedCampaign,
                         testing::Values(Interruption{"kill", SIGKILL}, Interruption{"term", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

std::string resumeAnswer;
std::string answer_resume(const char*, const std::string&) { return resumeAnswer; }

std::string preflight_text()
{
    return qobject_cast<QPlainTextEdit*>(PanelControl(preflight_panel(), PREFLIGHT_TEXT))->toPlainText().toStdString();
}

// The window's campaign with its set-points applied, as the operator's Apply does.
fs::path run_applied(const std::string& chosen, const std::function<bool()>& stopWhen = {})
{
    Set_panel_control();
    apply_setpoints(benchConfig.panels[CONTROL].handle);
    fs::create_directory(chosen);
    if (!stopWhen) return run_campaign(chosen).dir;
    StopPress stop(stopWhen);
    return run_campaign(chosen).dir;
}

TEST_F(CommandLineTest, FromTheWindowAResumeRunsOnlyWhatRemains)
{
    CampaignBench bench(duty_campaign(), noNoise);
    if (preflight_panel() < 0) {
        ASSERT_EQ(load_preflight_panel(benchConfig.panels[TOP].handle, BUNDLE), 0);
    }
    const fs::path whole = run_applied(work("whole"));
    const fs::path stopped = run_applied(work("stopped"), [&] { return rows_saved(work("stopped")) >= 10; });
    const int rowsBefore = rows_saved(stopped);
    ASSERT_LT(rowsBefore, 24);

    consigne = one_step_campaign(1);  // whatever the panel held before
    resumeAnswer = stopped.string();
    SetDialogResponder(answer_resume);
    resume_campaign(benchConfig.menuBar);
    EXPECT_THAT(preflight_text(), HasSubstr("Saved: " + std::to_string(rowsBefore) + " of 24 points\n"));
    EXPECT_THAT(preflight_text(), HasSubstr("Points: 1 cycles x 2 duty cycles x 3 input voltages x 4 load currents"));
    ASSERT_NE(armed_resume(), nullptr);
    fnct_start();  // what the Start button does
    EXPECT_EQ(armed_resume(), nullptr) << "a Start carries the resume out once";
    EXPECT_EQ(measured_in(stopped), measured_in(whole));
    EXPECT_TRUE(bench.outputs_off());

    resume_campaign(benchConfig.menuBar);
    EXPECT_THAT(preflight_text(), HasSubstr("Nothing left to do"));
    EXPECT_EQ(armed_resume(), nullptr);

    // Apply gives up a resume: Start then runs the campaign applied, in a new directory.
    resumeAnswer = whole.string();
    fs::remove(whole / data_files(whole).back().name);
    resume_campaign(benchConfig.menuBar);
    ASSERT_NE(armed_resume(), nullptr);
    apply_and_check(benchConfig.panels[CONTROL].handle);
    EXPECT_EQ(armed_resume(), nullptr);
    // So does a set-point changed without Apply (here the phase ring's).
    resume_campaign(benchConfig.menuBar);
    ASSERT_NE(armed_resume(), nullptr);
    consigne.PHASE = 2;
    EXPECT_EQ(armed_resume(), nullptr);
    SetDialogResponder(nullptr);
}

}  // namespace
