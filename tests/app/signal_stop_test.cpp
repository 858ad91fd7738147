// The command-line run against benchsim, signalled by another process: every
// catchable terminating signal switches the bench off within a second and
// ends with status 1 and one log line naming it; a burst of signals, some of
// them during the stop sequence, loses no saved row; a standard stream that
// breaks (a pipe to `head` that ends) or a file-size limit never kills the
// program with the bench on.
#include <gmock/gmock.h>

#include <QProcess>
#include <QTemporaryDir>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "config/setpoint_file.h"
#include "tests/app/app_fixture.h"
#include "tests/campaign/campaign_bench.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::Contains;

namespace {

constexpr int PROGRAM_TIME_OUT_MS = 60000;

struct Outcome {
    int status = -100;
    bool crashed = false;
    std::string errors;
};

class SignalStopTest : public testing::Test {
protected:
    std::string work(const std::string& name) const { return (workDir.path() + "/").toStdString() + name; }

    void write_files(const Consigne& setpoints)
    {
        consigne = setpoints;
        ASSERT_EQ(save_consigne_xml(work("consigne_run.xml").c_str()), 0);
        write_benchsim_config(bench, work("config_Korvex.xml"));
    }

    std::vector<std::string> run_arguments() const
    {
        return {"--run", work("consigne_run.xml"), "--out", work("data")};
    }

    // The program itself, or a shell line around it ("$0" is the program and
    // "$@" its arguments).
    void start(const char* shellLine = nullptr)
    {
        QStringList arguments;
        for (const std::string& argument : run_arguments()) arguments << QString::fromStdString(argument);
        if (shellLine) {
            arguments.prepend(FAST_BINARY);
            arguments.prepend(shellLine);
            arguments.prepend("-c");
            program.setProgram("/bin/bash");
        } else {
            program.setProgram(FAST_BINARY);
        }
        program.setArguments(arguments);
        program.setWorkingDirectory(workDir.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        program.setProcessEnvironment(environment);
        program.setStandardInputFile(QProcess::nullDevice());
        // Whatever ran the tests may have had some signals ignored, which the program keeps.
        program.setChildProcessModifier([] {
            for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
        });
        program.start();
        ASSERT_TRUE(program.waitForStarted());
    }

    Outcome finish()
    {
        Outcome outcome;
        if (!program.waitForFinished(PROGRAM_TIME_OUT_MS)) {
            program.kill();
            program.waitForFinished();
            ADD_FAILURE() << "the program did not end";
        }
        outcome.crashed = program.exitStatus() == QProcess::CrashExit;
        outcome.status = program.exitCode();
        outcome.errors = program.readAllStandardError().toStdString();
        return outcome;
    }

    // Waits, while the program runs, until `ready` holds; false when it never did.
    bool wait_until(const std::function<bool()>& ready)
    {
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        while (program.state() == QProcess::Running && Clock::now() < giveUp) {
            if (ready()) return true;
            program.waitForFinished(2);
        }
        return false;
    }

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
    QProcess program;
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
    ::kill(pid_t(program.processId()), GetParam().number);
    expect_off_within_a_second(sent);
    const Outcome outcome = finish();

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
    for (int i = 0; i < 40 && program.state() == QProcess::Running; ++i) {
        ::kill(pid_t(program.processId()), burst[i % std::size(burst)]);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    expect_off_within_a_second(sent);
    const Outcome outcome = finish();

    EXPECT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    const std::vector<std::string> log = program_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "SIGNAL SIGTERM"), 1);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.rfind("SIGNAL ", 0) == 0; }), 1);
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
    const Outcome outcome = finish();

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
    const Outcome outcome = finish();

    EXPECT_FALSE(outcome.crashed);
    EXPECT_LT(outcome.status, 128) << outcome.errors;
    EXPECT_THAT(outcome.errors, testing::Not(testing::HasSubstr("killed by signal")));
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

}  // namespace
