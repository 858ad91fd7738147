// The command-line run against benchsim, signalled by another process: every
// catchable terminating signal switches the bench off within a second and
// ends with status 1 and one log line naming it; a burst of signals, some of
// them during the stop sequence, loses no saved row; a standard stream that
// breaks (a pipe to `head` that ends) or a file-size limit never kills the
// program with the bench on.
#include <gmock/gmock.h>

#include <QTemporaryDir>
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "config/setpoint_file.h"
#include "tests/app/app_fixture.h"
#include "tests/app/program_run.h"
#include "tests/campaign/campaign_bench.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::Contains;

namespace {

class SignalStopTest : public testing::Test {
protected:
    std::string work(const std::string& name) const { return (workDir.path() + "/").toStdString() + name; }

    void write_files(const Consigne& setpoints)
    {
        consigne = setpoints;
        ASSERT_EQ(save_consigne_xml(work("consigne_run.xml").c_str()), 0);
        write_benchsim_config(bench, work("config_Korvex.xml"));
    }

    // The command-line run of the set-points written, or a shell line around it.
    void start(const char* shellLine = nullptr)
    {
        program.start(FAST_BINARY, {"--run", work("consigne_run.xml"), "--out", work("data")}, workDir.path(),
                      shellLine);
    }
    ProgramOutcome finish() { return program.finish(); }
    bool wait_until(const std::function<bool()>& ready) { return program.wait_until(ready); }

    bool supply_on() const { return switches_of(bench).find("supply=1") != std::string::npos; }

    // How long after `since` benchsim says all is off (a failure after a second).
    void expect_off_within_a_second(Clock::time_point since)
    {
        while (switches_of(bench) != ALL_OFF && Clock::now() - since < std::chrono::seconds(1))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(switches_of(bench), ALL_OFF) << "a second after the signal";
    }

    // The campaign directory made, empty while there is none.
    fs::path campaign_dir() const
    {
        std::error_code none;
        for (const auto& entry : fs::directory_iterator(work("data"), none))
            if (entry.is_directory()) return entry.path();
        return {};
    }

    // The rows saved, each checked to be whole.
    size_t whole_rows() const
    {
        size_t rows = 0;
        for (const DataFile& file : data_files(campaign_dir())) {
            for (const auto& row : file.rows) EXPECT_EQ(row.size(), file.header.size()) << file.name;
            rows += file.rows.size();
        }
        return rows;
    }

    std::vector<std::string> program_log() const { return unstamped_lines(read_text(work("velmora.log"))); }

    QTemporaryDir workDir;
    SimBench bench{{"--noise", "0"}};
    ProgramRun program;
};

struct SignalKind {
    const char* name;
    int number;
};

class SignalFromOutside : public SignalStopTest, public testing::WithParamInterface<SignalKind> {};

TEST_P(SignalFromOutside, DuringALongWaitEndsWithTheBenchOffAndStatusOne)
{
    Consigne setpoints = one_step_campaign(4);
    setpoints.DELAY_CAL = 1e300;
    write_files(setpoints);
    start();
    ASSERT_TRUE(wait_until([this] { return supply_on(); }));

    const auto sent = Clock::now();
    program.signal(GetParam().number);
    expect_off_within_a_second(sent);
    const ProgramOutcome outcome = finish();

    EXPECT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    const std::vector<std::string> log = program_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("SIGNAL ") + GetParam().name), 1);
    EXPECT_THAT(log, Contains("STOP COMMAND LINE"));
    EXPECT_EQ(messages_in(campaign_dir() / "log.txt").back(), "STOP");
    EXPECT_EQ(whole_rows(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalFromOutside,
    testing::Values(SignalKind{"SIGHUP", SIGHUP}, SignalKind{"SIGINT", SIGINT}, SignalKind{"SIGQUIT", SIGQUIT},
                    SignalKind{"SIGTERM", SIGTERM}, SignalKind{"SIGPIPE", SIGPIPE}, SignalKind{"SIGALRM", SIGALRM},
                    SignalKind{"SIGUSR1", SIGUSR1}, SignalKind{"SIGUSR2", SIGUSR2}, SignalKind{"SIGXCPU", SIGXCPU},
                    SignalKind{"SIGXFSZ", SIGXFSZ}, SignalKind{"SIGVTALRM", SIGVTALRM},
                    SignalKind{"SIGPROF", SIGPROF}),
    [](const auto& info) { return std::string(info.param.name); });

// A supply whose profile pauses 30 s after its reset, as a slow instrument
// needs: a signal during that pause, at connection before any campaign, ends
// the pause and the program at once, and the campaign never starts.
constexpr const char* PAUSE_LINE = "supply settling after its reset";

class SignalInProfilePause : public testing::TestWithParam<SignalKind> {
protected:
    std::string work(const std::string& name) const { return (workDir.path() + "/").toStdString() + name; }

    // The profile in the bench's root directory and benchsim's bench file
    // playing the supply from it.
    std::vector<std::string> bench_options() const
    {
        const std::string example = std::string(std::getenv("TV_SOURCE_DIR")) + "/share/profiles/dc-supply-e364x.profile";
        std::ofstream(work("paused-supply.profile"))
            << read_text(example) << "startup log " << PAUSE_LINE << "\nstartup pause 30\n";
        std::ofstream(work("bench.ini")) << "[POWER]\nprofile = " << work("paused-supply.profile") << "\n";
        return {"--noise", "0", "--bench", work("bench.ini")};
    }

    // The bench file of the program: its root directory, where the profile is, is the work directory.
    void write_files()
    {
        consigne = one_step_campaign(4);
        ASSERT_EQ(save_consigne_xml(work("consigne_run.xml").c_str()), 0);
        write_benchsim_config(bench, work("config_Korvex.xml"));
    }

    std::vector<std::string> program_log() const { return unstamped_lines(read_text(work("velmora.log"))); }

    QTemporaryDir workDir;
    SimBench bench{bench_options()};
    ProgramRun program;
};

TEST_P(SignalInProfilePause, EndsThePauseAndTheProgramAtOnce)
{
    write_files();
    program.start(FAST_BINARY, {"--run", work("consigne_run.xml"), "--out", work("data")}, workDir.path());
    ASSERT_TRUE(program.wait_until([this] {
        const std::vector<std::string> log = program_log();
        return std::find(log.begin(), log.end(), PAUSE_LINE) != log.end();
    })) << "the supply's pause never began";

    const auto sent = Clock::now();
    program.signal(GetParam().number);
    program.process.waitForFinished(5000);
    const auto ended = Clock::now();
    const ProgramOutcome outcome = program.finish();

    EXPECT_LT(ended - sent, std::chrono::milliseconds(500)) << "the 30 s pause ran on";
    EXPECT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_THAT(program_log(), Contains(std::string("SIGNAL ") + GetParam().name));
    EXPECT_LT(bench.time_of("POWER", "OUTPut ON"), 0) << "the supply went on after the signal";
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalInProfilePause,
                         testing::Values(SignalKind{"SIGTERM", SIGTERM}, SignalKind{"SIGINT", SIGINT},
                                         SignalKind{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// Mid-campaign, regulating point after point: forty signals of every kind,
// the later ones while the stop sequence and the shutdown run.
TEST_F(SignalStopTest, ABurstOfSignalsLosesNoSavedRow)
{
    Consigne setpoints = small_campaign();
    setpoints.NB_CYCLE = 20;
    write_files(setpoints);
    start();
    ASSERT_TRUE(wait_until([this] { return !campaign_dir().empty() && whole_rows() >= 3; }));

    const int burst[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM, SIGPIPE, SIGUSR2, SIGQUIT};
    const auto sent = Clock::now();
    for (int i = 0; i < 40 && program.running(); ++i) {
        program.signal(burst[i % std::size(burst)]);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    expect_off_within_a_second(sent);
    const ProgramOutcome outcome = finish();

    EXPECT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    // One line names the signal taken. Which one it is depends on the
    // scheduler: signals pending together, or taken by two threads at once,
    // are not handled in the order they were sent.
    const std::vector<std::string> log = program_log();
    std::vector<std::string> signalLines;
    std::copy_if(log.begin(), log.end(), std::back_inserter(signalLines),
                 [](const std::string& line) { return line.rfind("SIGNAL ", 0) == 0; });
    std::vector<std::string> sentLines;
    for (int signal : burst) sentLines.push_back(std::string("SIGNAL SIG") + sigabbrev_np(signal));
    EXPECT_THAT(signalLines, testing::ElementsAre(testing::AnyOfArray(sentLines)));
    EXPECT_EQ(messages_in(campaign_dir() / "log.txt").back(), "STOP");
    EXPECT_GE(whole_rows(), 3u);
    EXPECT_LT(whole_rows(), 20u * 2 * 3 * 4);
}

// The progress on the standard error goes to a pipe whose reader leaves
// after 100 bytes: the writes fail, the campaign runs to its end.
TEST_F(SignalStopTest, ABrokenStandardStreamDoesNotEndTheCampaign)
{
    Consigne setpoints = small_campaign();
    setpoints.NB_CYCLE = 1;
    write_files(setpoints);
    start(R"sh("$0" "$@" 2>&1 | head -c 100 >/dev/null; exit "${PIPESTATUS[0]}")sh");
    const ProgramOutcome outcome = finish();

    EXPECT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.status, 0) << "141 is the end by SIGPIPE";
    EXPECT_EQ(whole_rows(), 2u * 3 * 4);
    EXPECT_EQ(switches_of(bench), ALL_OFF);
    EXPECT_EQ(messages_in(campaign_dir() / "log.txt").back(), "STOP");
}

// A file-size limit: the writes past it fail (EFBIG) instead of the kernel's
// SIGXFSZ ending the program with the bench on.
TEST_F(SignalStopTest, AFileSizeLimitDoesNotKillTheProgramWithTheBenchOn)
{
    Consigne setpoints = small_campaign();
    setpoints.NB_CYCLE = 1;
    write_files(setpoints);
    start(R"sh(ulimit -f 8; "$0" "$@"; status=$?
[ $status -lt 128 ] || echo "killed by signal $((status - 128))" >&2
exit $status)sh");
    const ProgramOutcome outcome = finish();

    EXPECT_FALSE(outcome.crashed);
    EXPECT_LT(outcome.status, 128) << outcome.errors;
    EXPECT_THAT(outcome.errors, testing::Not(testing::HasSubstr("killed by signal")));
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

}  // namespace
