// The watchdog (tarvolen-watchdog) against benchsim on each transport: the
// command-line run killed (SIGKILL) or stopped (SIGSTOP) mid-campaign ends
// with the supply, the four generator outputs and the load off, by the
// watchdog, which says so in velmora.log; it does nothing during a healthy
// campaign nor after a clean end; its own death leaves the program running
// with one log line; a program killed in the middle of a command does not get
// that command merged with the watchdog's first bytes. And one bench, one
// program: a second run on a bench in use is refused before it sends anything.
#include <gmock/gmock.h>

#include <QProcess>
#include <QTemporaryDir>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "config/setpoint_file.h"
#include "driver/emergency.h"
#include "driver/engine.h"
#include "driver/inst.h"
#include "driver/watchdog_link.h"
#include "tests/app/app_fixture.h"
#include "tests/campaign/campaign_bench.h"

using namespace std::chrono_literals;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr int PROGRAM_TIME_OUT_MS = 60000;
// The watchdog's heartbeat time-out in these tests.
constexpr const char* HEARTBEAT_TIMEOUT_MS = "1000";
// How long the bench may take to be off once the program is gone or stopped:
// the heartbeat time-out, the kill and the stop sequence, on a busy machine.
constexpr auto OFF_WITHIN = 8s;

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Signals one process of the test's own; never a group, never every process (a pid of 0 or less).
void signal_one(pid_t pid, int signal)
{
    ASSERT_GT(pid, 0) << "no process to signal";
    ::kill(pid, signal);
}

bool supply_on(const SimBench& bench) { return switches_of(bench).find("supply=1") != std::string::npos; }

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> children;
    if (parent <= 0) return children;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t afterName = line.rfind(')');
        if (afterName == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + afterName + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            children.push_back(pid);
    }
    if (proc) closedir(proc);
    return children;
}

// The commands a slot received, the empty lines (a lone terminator) left out.
std::vector<std::string> non_empty(const std::vector<std::string>& commands)
{
    std::vector<std::string> kept;
    for (const std::string& command : commands)
        if (!command.empty()) kept.push_back(command);
    return kept;
}

struct Transport {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const Transport& transport, std::ostream* out) { *out << transport.name; }

const Transport transports[] = {
    {"RawSocket", {"--noise", "0"}},
    {"Vxi11", {"--noise", "0", "--transport", "vxi11", "--vxi11-base", "127.0.93.2"}},
    {"Pty", {"--noise", "0", "--transport", "pty"}},
};

class WatchdogTest : public testing::Test {
protected:
    WatchdogTest() { lockDir = workDir.path().toStdString() + "/locks"; }

    std::string work(const std::string& name) const { return workDir.path().toStdString() + "/" + name; }

    void write_files(const Consigne& setpoints, const SimBench& bench)
    {
        consigne = setpoints;
        ASSERT_EQ(save_consigne_xml(work("consigne_run.xml").c_str()), 0);
        write_benchsim_config(bench, work("config_Korvex.xml"));
    }

    // `tarvolen --run` (or the executable named) on the real clock, in a
    // working directory of its own.
    void start(QProcess& program, const std::string& dir, const char* binary = TARVOLEN_BINARY,
               const QProcessEnvironment& extra = {})
    {
        QDir().mkpath(QString::fromStdString(work(dir)));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("TARVOLEN_WATCHDOG");
        environment.insert("TARVOLEN_WATCHDOG_TIMEOUT_MS", HEARTBEAT_TIMEOUT_MS);
        environment.insert("TARVOLEN_LOCK_DIR", QString::fromStdString(lockDir));
        environment.insert(extra);
        program.setProgram(binary);
        program.setArguments({"--run", QString::fromStdString(work("consigne_run.xml")), "--out",
                              QString::fromStdString(work(dir + "/out")), "--config",
                              QString::fromStdString(work("config_Korvex.xml"))});
        program.setWorkingDirectory(QString::fromStdString(work(dir)));
        program.setProcessEnvironment(environment);
        program.setStandardInputFile(QProcess::nullDevice());
        program.start();
        ASSERT_TRUE(program.waitForStarted());
    }

    void finish(QProcess& program)
    {
        if (program.waitForFinished(PROGRAM_TIME_OUT_MS)) return;
        program.kill();
        program.waitForFinished();
        ADD_FAILURE() << "the program did not end";
    }

    std::vector<std::string> log_of(const std::string& dir) const { return unstamped_lines(read_text(work(dir + "/velmora.log"))); }

    bool logged(const std::string& dir, const std::string& line) const
    {
        const std::vector<std::string> lines = log_of(dir);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The watchdog's lines: what it did, one slot after the other, in the order of the stop sequence.
    void expect_watchdog_stopped_the_bench(const std::string& dir)
    {
        ASSERT_TRUE(wait_until([&] { return logged(dir, "WATCHDOG END"); }, OFF_WITHIN)) << read_text(work(dir + "/velmora.log"));
        const std::vector<std::string> lines = log_of(dir);
        auto first = std::find(lines.begin(), lines.end(), "WATCHDOG STOP POWER");
        ASSERT_NE(first, lines.end());
        EXPECT_THAT(std::vector<std::string>(first, lines.end()),
                    testing::ElementsAre("WATCHDOG STOP POWER", "  OK", "WATCHDOG STOP AFG", "  OK",
                                         "WATCHDOG STOP AFG_2", "  OK", "WATCHDOG STOP LOAD", "  OK", "WATCHDOG END"));
    }

    QTemporaryDir workDir;
    std::string lockDir;
};

bool is_watchdog_action(const std::string& line) { return line.rfind("WATCHDOG", 0) == 0 && line != "WATCHDOG ON"; }

class WatchdogOnTransport : public WatchdogTest, public testing::WithParamInterface<Transport> {
protected:
    // A campaign run until the supply is on, then the program gets the signal.
    void signal_mid_campaign(int signal)
    {
        SimBench bench(GetParam().options);
        ASSERT_NO_FATAL_FAILURE(write_files(small_campaign(), bench));
        QProcess program;
        ASSERT_NO_FATAL_FAILURE(start(program, "run"));
        ASSERT_TRUE(wait_until([&] { return supply_on(bench); }, 30s)) << read_text(work("run/velmora.log"));
        ASSERT_TRUE(logged("run", "WATCHDOG ON"));
        std::this_thread::sleep_for(300ms);  // into the campaign's regulation
        const pid_t pid = pid_t(program.processId());
        for (const char* slot : {"POWER", "LOAD", "AFG", "AFG_2"}) bench.commands(slot);
        ASSERT_NO_FATAL_FAILURE(signal_one(pid, signal));

        EXPECT_TRUE(wait_until([&] { return switches_of(bench) == ALL_OFF; }, OFF_WITHIN)) << switches_of(bench);
        ASSERT_NO_FATAL_FAILURE(expect_watchdog_stopped_the_bench("run"));
        const std::string how = signal == SIGKILL ? "WATCHDOG: program " + std::to_string(pid) + " ended without quitting"
                                                  : "WATCHDOG: no heartbeat from program " + std::to_string(pid) +
                                                        " for 1.0 s: program killed (SIGKILL)";
        EXPECT_TRUE(logged("run", how)) << read_text(work("run/velmora.log"));
        for (const auto& [slot, sequence] : stopSequence) {
            const std::vector<std::string> received = non_empty(bench.commands(slot));
            ASSERT_GE(received.size(), sequence.size()) << slot;
            EXPECT_THAT(std::vector<std::string>(received.end() - long(sequence.size()), received.end()),
                        testing::ElementsAreArray(sequence))
                << slot;
        }
        finish(program);
        EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(program.exitCode(), SIGKILL) << "a stopped program is killed before the watchdog acts";
    }
};

TEST_P(WatchdogOnTransport, KilledMidCampaignTheWatchdogSwitchesTheBenchOff) { signal_mid_campaign(SIGKILL); }

TEST_P(WatchdogOnTransport, StoppedMidCampaignTheWatchdogKillsTheProgramAndSwitchesTheBenchOff)
{
    signal_mid_campaign(SIGSTOP);
}

// A stop the program catches goes its own way: the program switches the bench
// off and quits, and the watchdog, told so, ends without acting.
TEST_P(WatchdogOnTransport, ASignalTheProgramCatchesLeavesTheWatchdogIdle)
{
    SimBench bench(GetParam().options);
    ASSERT_NO_FATAL_FAILURE(write_files(small_campaign(), bench));
    QProcess program;
    ASSERT_NO_FATAL_FAILURE(start(program, "run"));
    ASSERT_TRUE(wait_until([&] { return supply_on(bench); }, 30s)) << read_text(work("run/velmora.log"));
    ASSERT_TRUE(logged("run", "WATCHDOG ON"));
    const std::vector<pid_t> watchdogs = children_of(pid_t(program.processId()));
    ASSERT_EQ(watchdogs.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(signal_one(pid_t(program.processId()), SIGTERM));

    EXPECT_TRUE(wait_until([&] { return switches_of(bench) == ALL_OFF; }, OFF_WITHIN)) << switches_of(bench);
    finish(program);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(wait_until([&] { return ::kill(watchdogs.front(), 0) != 0; }, 2s)) << "the watchdog ended with the program";
    EXPECT_TRUE(logged("run", "SIGNAL SIGTERM"));
    EXPECT_THAT(log_of("run"), Not(Contains(testing::Truly(is_watchdog_action))));
}

INSTANTIATE_TEST_SUITE_P(Transports, WatchdogOnTransport, testing::ValuesIn(transports),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatchdogTest, AHealthyCampaignAndItsCleanEndLeaveTheWatchdogIdle)
{
    SimBench bench({"--noise", "0"});
    ASSERT_NO_FATAL_FAILURE(write_files(one_step_campaign(6), bench));
    QProcess program;
    ASSERT_NO_FATAL_FAILURE(start(program, "run"));
    ASSERT_TRUE(wait_until([&] { return logged("run", "WATCHDOG ON"); }, 30s));
    const std::vector<pid_t> watchdogs = children_of(pid_t(program.processId()));
    ASSERT_EQ(watchdogs.size(), 1u);
    finish(program);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    ASSERT_GT(watchdogs.front(), 0);
    EXPECT_TRUE(wait_until([&] { return ::kill(watchdogs.front(), 0) != 0; }, 2s)) << "the watchdog ended with the program";
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(HEARTBEAT_TIMEOUT_MS)));
    EXPECT_THAT(log_of("run"), Not(Contains(testing::Truly(is_watchdog_action))));
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

TEST_F(WatchdogTest, TheWatchdogsOwnDeathLeavesTheProgramRunningWithOneLogLine)
{
    SimBench bench({"--noise", "0"});
    ASSERT_NO_FATAL_FAILURE(write_files(one_step_campaign(8), bench));
    QProcess program;
    ASSERT_NO_FATAL_FAILURE(start(program, "run"));
    ASSERT_TRUE(wait_until([&] { return supply_on(bench); }, 30s));
    const std::vector<pid_t> watchdogs = children_of(pid_t(program.processId()));
    ASSERT_EQ(watchdogs.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(signal_one(watchdogs.front(), SIGKILL));
    finish(program);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const std::vector<std::string> lines = log_of("run");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "WATCHDOG LOST: the bench is no longer watched"), 1);
    EXPECT_THAT(lines, Contains("STOP"));
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

TEST_F(WatchdogTest, ASecondRunOnABenchInUseIsRefusedBeforeItSendsAnything)
{
    SimBench bench({"--noise", "0"});
    ASSERT_NO_FATAL_FAILURE(write_files(small_campaign(), bench));
    QProcess first, second;
    ASSERT_NO_FATAL_FAILURE(start(first, "first"));
    ASSERT_TRUE(wait_until([&] { return supply_on(bench); }, 30s));
    for (const char* slot : {"POWER", "LOAD", "AFG", "AFG_2", "PM"}) bench.commands(slot);

    ASSERT_NO_FATAL_FAILURE(start(second, "second"));
    finish(second);
    EXPECT_EQ(second.exitCode(), 1);
    const std::string firstPid = std::to_string(first.processId());
    EXPECT_THAT(second.readAllStandardError().toStdString(),
                HasSubstr("the instrument POWER (" + bench.resource("POWER") + ") is in use by tarvolen, pid " +
                          firstPid + ": nothing was sent to it"));
    const std::vector<std::string> lines = log_of("second");
    auto failed = std::find(lines.begin(), lines.end(), "INSTRUMENT POWER ");
    ASSERT_NE(failed, lines.end());
    EXPECT_THAT(std::vector<std::string>(failed, failed + 3),
                testing::ElementsAre("INSTRUMENT POWER ", "  FAIL",
                                     "  " + bench.resource("POWER") + " in use by tarvolen, pid " + firstPid));
    for (const char* slot : {"POWER", "LOAD", "AFG", "AFG_2", "PM"})
        EXPECT_THAT(bench.commands(slot), Not(Contains(testing::AnyOf("*IDN?", "ID?", "*RST")))) << slot;

    ASSERT_NO_FATAL_FAILURE(signal_one(pid_t(first.processId()), SIGTERM));
    finish(first);
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

// The watchdog's own faults, mid-campaign (a wait that only a stop ends):
// stopped (SIGSTOP), stopped and then the program killed, stopped for a while
// and then answering late. A watchdog that does not answer is an alarm
// ("WATCHDOG SILENT: ...") and never keeps the program from ending; one in
// a session of its own outlives the program's process group.
class WatchdogFault : public WatchdogTest {
protected:
    void SetUp() override
    {
        Consigne setpoints = one_step_campaign(1);
        setpoints.DELAY_CAL = 1e300;
        ASSERT_NO_FATAL_FAILURE(write_files(setpoints, bench));
    }
    void TearDown() override
    {
        if (watchdog > 0) ::kill(watchdog, SIGCONT);  // a watchdog left stopped ends by itself once it runs
    }

    // The program started, its campaign on, its watchdog stopped and the silence logged.
    void stop_the_watchdog_mid_campaign()
    {
        ASSERT_NO_FATAL_FAILURE(start(program, "run"));
        ASSERT_TRUE(wait_until([&] { return supply_on(bench); }, 30s)) << read_text(work("run/velmora.log"));
        ASSERT_TRUE(logged("run", "WATCHDOG ON"));
        const std::vector<pid_t> watchdogs = children_of(pid_t(program.processId()));
        ASSERT_EQ(watchdogs.size(), 1u);
        watchdog = watchdogs.front();
        ASSERT_NO_FATAL_FAILURE(signal_one(watchdog, SIGSTOP));
        ASSERT_TRUE(wait_until([&] { return silence_logged("run"); }, 8s)) << read_text(work("run/velmora.log"));
    }

    bool silence_logged(const std::string& dir) const
    {
        const std::vector<std::string> lines = log_of(dir);
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("WATCHDOG SILENT: no answer for ", 0) == 0;
        });
    }

    // Not yet gone, nor a zombie waiting for whoever inherited it.
    bool watchdog_alive() const
    {
        std::ifstream stat("/proc/" + std::to_string(watchdog) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t afterName = line.rfind(')');
        return afterName != std::string::npos && afterName + 2 < line.size() && line[afterName + 2] != 'Z';
    }

    SimBench bench{{"--noise", "0"}};
    QProcess program;
    pid_t watchdog = -1;
};

TEST_F(WatchdogFault, StoppedTheProgramStillEndsWithinASecondOfSigterm)
{
    ASSERT_NO_FATAL_FAILURE(stop_the_watchdog_mid_campaign());

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(signal_one(pid_t(program.processId()), SIGTERM));
    const bool ended = program.waitForFinished(1000);
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_EQ(switches_of(bench), ALL_OFF);
    if (!ended) finish(program);
    EXPECT_TRUE(ended && took < 1s) << "the program did not end within a second of SIGTERM";
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(logged("run", "SIGNAL SIGTERM"));

    // Told to quit while stopped, it ends without acting once it runs.
    EXPECT_TRUE(watchdog_alive());
    ASSERT_NO_FATAL_FAILURE(signal_one(watchdog, SIGCONT));
    EXPECT_TRUE(wait_until([&] { return !watchdog_alive(); }, 2s));
    const std::vector<std::string> lines = log_of("run");
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("WATCHDOG STOP", 0) == 0 || line.rfind("WATCHDOG:", 0) == 0;
    }));
}

// The program killed while its watchdog is stopped: the watchdog is no member
// of the group the kernel hangs up, and switches the bench off once it runs.
// A program started meanwhile on the same bench waits for it to let go of the
// dead program's locks instead of being refused.
TEST_F(WatchdogFault, StoppedThenTheProgramKilledTheWatchdogLivesAndTheNextRunWaitsForIt)
{
    ASSERT_NO_FATAL_FAILURE(stop_the_watchdog_mid_campaign());
    const pid_t pid = pid_t(program.processId());
    ASSERT_NO_FATAL_FAILURE(signal_one(pid, SIGKILL));
    finish(program);

    QProcess next;
    ASSERT_NO_FATAL_FAILURE(start(next, "next"));
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(watchdog_alive()) << "the watchdog died with the program";
    EXPECT_TRUE(supply_on(bench)) << "the dead program's bench is still on: nobody else may have driven it";
    ASSERT_NO_FATAL_FAILURE(signal_one(watchdog, SIGCONT));
    ASSERT_NO_FATAL_FAILURE(expect_watchdog_stopped_the_bench("run"));
    EXPECT_TRUE(logged("run", "WATCHDOG: program " + std::to_string(pid) + " ended without quitting"));

    // The next run got the bench once the watchdog had switched it off, and ran its campaign.
    EXPECT_TRUE(wait_until([&] { return supply_on(bench); }, 30s)) << read_text(work("next/velmora.log"));
    ASSERT_NO_FATAL_FAILURE(signal_one(pid_t(next.processId()), SIGTERM));
    finish(next);
    EXPECT_EQ(next.exitCode(), 1);
    EXPECT_THAT(next.readAllStandardError().toStdString(), Not(HasSubstr("in use by")));
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

// A watchdog that answers late (stopped for longer than its heartbeat
// time-out, then let go on): the silence and the answer are logged, and the
// watchdog does not take its own pause for the program's.
TEST_F(WatchdogFault, AnsweringLateItIsLoggedAndLeavesTheCampaignAlone)
{
    Consigne setpoints = one_step_campaign(1);
    setpoints.DELAY_CAL = 8;
    ASSERT_NO_FATAL_FAILURE(write_files(setpoints, bench));
    ASSERT_NO_FATAL_FAILURE(stop_the_watchdog_mid_campaign());
    ASSERT_NO_FATAL_FAILURE(signal_one(watchdog, SIGCONT));
    EXPECT_TRUE(wait_until([&] { return logged("run", "WATCHDOG ANSWERS"); }, 2s)) << read_text(work("run/velmora.log"));

    finish(program);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const std::vector<std::string> lines = log_of("run");
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("WATCHDOG STOP", 0) == 0 || line.rfind("WATCHDOG:", 0) == 0;
    }));
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

// No watchdog beside the program: no campaign starts, and nothing is switched
// on; TARVOLEN_WATCHDOG=off is the way to run without one.
class WithoutWatchdog : public WatchdogTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(write_files(one_step_campaign(1), bench));
        const std::filesystem::path built(TARVOLEN_BINARY);
        alone = work("alone");
        std::filesystem::create_directories(alone);
        for (const std::filesystem::path file : {built, built.parent_path() / "Tarvolen.uir"})
            std::filesystem::copy(file, alone / file.filename());
    }

    bool supply_switched_on()
    {
        const std::vector<std::string> commands = bench.commands("POWER");
        return std::find(commands.begin(), commands.end(), "OUTP 1") != commands.end();
    }

    SimBench bench{{"--noise", "0"}};
    std::filesystem::path alone;
};

TEST_F(WithoutWatchdog, StartIsRefusedBeforeTheBenchIsSwitchedOn)
{
    QProcess program;
    ASSERT_NO_FATAL_FAILURE(start(program, "run", (alone / "tarvolen").c_str()));
    finish(program);

    EXPECT_EQ(program.exitCode(), 1);
    const std::string why = "no watchdog runs (TARVOLEN_WATCHDOG=off runs without one)";
    EXPECT_THAT(program.readAllStandardError().toStdString(), HasSubstr("no campaign: " + why));
    EXPECT_THAT(log_of("run"), Contains("   ERROR Start refused: " + why));
    EXPECT_FALSE(supply_switched_on());
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

TEST_F(WithoutWatchdog, RunsWhenAskedToRunWithoutOne)
{
    QProcess program;
    QProcessEnvironment off;
    off.insert("TARVOLEN_WATCHDOG", "off");
    ASSERT_NO_FATAL_FAILURE(start(program, "run", (alone / "tarvolen").c_str(), off));
    finish(program);

    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_THAT(log_of("run"), Contains("WATCHDOG OFF (TARVOLEN_WATCHDOG=off)"));
    EXPECT_TRUE(supply_switched_on());
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

// A stand-in for the program, in a process of its own on the driver alone:
// the supply's stop sequence recorded and handed to a watchdog, then
// `lastWords` on the supply's session, then SIGKILL.
[[noreturn]] void die_after(const std::string& resource, const std::string& log, void (*lastWords)(ViSession vi))
{
    ViSession vi = 0;
    if (inst_init(resource.c_str(), VI_FALSE, VI_FALSE, &vi) != VI_SUCCESS) _exit(10);
    emergency_record_begin(vi);
    inst_WriteInstrData(vi, "OUTP 0");
    emergency_record_end(vi);
    std::string why;
    if (!watchdog_start(WATCHDOG_BINARY, {"--pid", std::to_string(getpid()), "--log", log}, why)) _exit(11);
    watchdog_watch(0, "POWER", vi);
    lastWords(vi);
    std::this_thread::sleep_for(200ms);  // the watchdog has what was handed over
    raise(SIGKILL);
    _exit(14);
}

// A command cut short on the wire.
void write_half_a_command(ViSession vi)
{
    EmergencyRecording recording;
    if (!emergency_recording(engine_io_session(vi), recording) || recording.fd < 0) _exit(12);
    if (write(recording.fd, "VOLT 1", 6) != 6) _exit(13);
}

// The bench of the stand-in's test.
const SimBench* standInBench = nullptr;

// The instrument drops the connection; the next command goes on a new one.
void reconnect_after_a_drop(ViSession vi)
{
    if (standInBench->control("DROP POWER") != "OK") _exit(15);
    std::this_thread::sleep_for(100ms);
    if (inst_WriteInstrData(vi, "*CLS") != VI_SUCCESS) _exit(16);
}

class WatchdogOnStream : public WatchdogTest {
protected:
    // Runs the stand-in to its death; false when it did not die by SIGKILL.
    void run_stand_in(const SimBench& bench, void (*lastWords)(ViSession vi))
    {
        setenv("TARVOLEN_LOCK_DIR", lockDir.c_str(), 1);
        const pid_t child = fork();
        if (child == 0) die_after(bench.resource("POWER"), work("velmora.log"), lastWords);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        ASSERT_TRUE(wait_until([&] { return read_text(work("velmora.log")).find("WATCHDOG END") != std::string::npos; },
                               OFF_WITHIN));
    }
};

TEST_F(WatchdogOnStream, AReconnectionReachesTheWatchdog)
{
    SimBench bench({"--noise", "0"});
    standInBench = &bench;
    ASSERT_NO_FATAL_FAILURE(run_stand_in(bench, reconnect_after_a_drop));
    EXPECT_THAT(non_empty(bench.commands("POWER", 2)), testing::ElementsAre("*CLS", "OUTP 0"));
    EXPECT_THAT(log_of("."), testing::ElementsAre(HasSubstr("ended without quitting"), "WATCHDOG STOP POWER", "  OK",
                                                  "WATCHDOG END"));
}

// A stand-in at rest after its campaign: armed, disarmed (the stop sequence
// has run), then silent for three heartbeat time-outs, as a program stopped
// at rest is, and then it quits.
[[noreturn]] void fall_silent_after_a_campaign(const std::string& log)
{
    std::string why;
    if (!watchdog_start(WATCHDOG_BINARY, {"--pid", std::to_string(getpid()), "--log", log}, why)) _exit(11);
    watchdog_arm();
    watchdog_beat();
    watchdog_disarm();
    std::this_thread::sleep_for(3 * std::chrono::milliseconds(std::atoi(HEARTBEAT_TIMEOUT_MS)));
    watchdog_quit();
    _exit(0);
}

TEST_F(WatchdogTest, ADisarmedWatchdogLeavesASilentProgramAlone)
{
    setenv("TARVOLEN_WATCHDOG_TIMEOUT_MS", HEARTBEAT_TIMEOUT_MS, 1);
    const pid_t child = fork();
    if (child == 0) fall_silent_after_a_campaign(work("velmora.log"));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the silent program was killed";
    EXPECT_EQ(read_text(work("velmora.log")), "");
}

class CutCommand : public WatchdogOnStream, public testing::WithParamInterface<Transport> {};

TEST_P(CutCommand, IsNotMergedWithTheWatchdogsFirstBytes)
{
    SimBench bench(GetParam().options);
    ASSERT_NO_FATAL_FAILURE(run_stand_in(bench, write_half_a_command));
    EXPECT_THAT(non_empty(bench.commands("POWER", 2)), testing::ElementsAre("VOLT 1", "OUTP 0"));
}

// A link of the watchdog's own (VXI-11) starts clean: only the byte streams.
INSTANTIATE_TEST_SUITE_P(Streams, CutCommand, testing::Values(transports[0], transports[2]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
