// The tarvolen program as a process in a temporary working directory: its
// exit status, its log across runs, an orderly end on SIGTERM, SIGINT and SIGHUP, and
// the resource files it refuses.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

namespace {

// An unreadable or missing file gives an empty string, so a log not yet written reads as having no
// lines at all.
std::string read_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Splits a log into its messages: a line stamped "YYYY/MM/DD-HHhMMmSSs", then a space and a tab,
// gives the text after the tab; any other line is kept with "UNSTAMPED " before it, so a test can
// spot lines that lack the stamp.
std::vector<std::string> messages(const std::string& log)
{
    static const std::regex stamped(R"(\d{4}/\d{2}/\d{2}-\d{2}h\d{2}m\d{2}s \t(.*))");
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        // regex_match needs the whole line to fit the pattern, so a stamp found in the middle of a
        // line does not count as one.
        lines.push_back(std::regex_match(line, match, stamped) ? match[1].str() : "UNSTAMPED " + line);
    }
    return lines;
}

// What finish reads back from an ended process: its exit code, whether Qt saw it crash, and all it
// wrote on standard error.
struct Outcome {
    int exitCode = -100;
    bool crashed = false;
    std::string errors;
};

class ProcessTest : public ::testing::Test {
protected:
    QString dir() const { return workDir.path(); }
    QString log_path() const { return dir() + "/velmora.log"; }

    // Every run gets the temporary directory as its working directory, so the log and the XML
    // files land there; standard input is the null device, so any read from it ends at once.
    void start(const QString& program = TARVOLEN_BINARY, const QProcessEnvironment& environment = offscreen())
    {
        process.setProgram(program);
        process.setWorkingDirectory(dir());
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start();
        // ASSERT in a void helper returns only from the helper, so a caller goes on after a failed
        // start.
        ASSERT_TRUE(process.waitForStarted());
    }
    // Waits for the program to run its event loop, as the log says once more than before.
    bool wait_for_event_loop(size_t runsBefore)
    {
        QElapsedTimer waited;
        waited.start();
        // Polls every 10 ms for up to 20 s and gives up early once the process is no longer
        // running, so a program that exits at start-up returns false without waiting out the time.
        while (waited.elapsed() < 20000 && process.state() == QProcess::Running) {
            // The log is appended across runs in one directory, hence the count against
            // runsBefore: the third run of the signal test starts with two "RUN GUI" logged and
            // waits for a third.
            if (event_loops_logged() > runsBefore) return true;
            QThread::msleep(10);
        }
        return false;
    }
    // Rereads and reparses the whole log on each call, which the polling loops rely on to see new
    // lines.
    size_t event_loops_logged() const
    {
        const std::vector<std::string> logged = messages(read_text(log_path()));
        return size_t(std::count(logged.begin(), logged.end(), "RUN GUI"));
    }
    Outcome finish()
    {
        // A program still running after 20 s is killed so the test can end; Qt then reports a
        // crash exit, which the tests check against.
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
        }
        // Standard error is read only after the end, so it holds everything the program wrote
        // there.
        return {process.exitCode(), process.exitStatus() == QProcess::CrashExit,
                process.readAllStandardError().toStdString()};
    }
    Outcome run_until_signal(int signal, const QString& program = TARVOLEN_BINARY)
    {
        // Counted before the start, so a "RUN GUI" left by an earlier run in the same directory
        // does not pass for this run's event loop.
        const size_t runsBefore = event_loops_logged();
        start(program);
        // If the wait fails the signal is still sent and finish still waits, so the failure is
        // reported without leaving the process behind.
        EXPECT_TRUE(wait_for_event_loop(runsBefore));
        ::kill(pid_t(process.processId()), signal);
        return finish();
    }
    // QT_QPA_PLATFORM=offscreen lets the program open its window without any display.
    static QProcessEnvironment offscreen()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        return environment;
    }
    // The program beside a resource file of the test's choice.
    QString program_with_resource(const QByteArray& resource)
    {
        // The tests that use this copy expect it to take the Tarvolen.uir beside it, holding the
        // given bytes, instead of the one next to the built binary.
        const QString program = dir() + "/tarvolen";
        // QFile::copy does not overwrite an existing file, which is why the loop below removes
        // both files after each case.
        EXPECT_TRUE(QFile::copy(TARVOLEN_BINARY, program));
        QFile uir(dir() + "/Tarvolen.uir");
        EXPECT_TRUE(uir.open(QIODevice::WriteOnly));
        uir.write(resource);
        return program;
    }

    // Declared before process, so process is destroyed first and a program still running is ended
    // before its working directory is removed.
    QTemporaryDir workDir;
    QProcess process;
};

TEST_F(ProcessTest, TerminationSignalsShutDownInOrderAndRunsAppendToOneLog)
{
    // The three runs share one working directory and one log, which the frame check below depends
    // on.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const Outcome run = run_until_signal(signal);
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 0);
    }
    const std::vector<std::string> logged = messages(read_text(log_path()));
    const std::string hyphens(112, '-'), asterisks(112, '*');
    std::vector<std::string> frame;  // the banner and closing lines, in order
    for (const std::string& line : logged) {
        // rfind at position 0 tests only for a prefix: every line the runs wrote must carry the
        // stamp.
        EXPECT_EQ(line.rfind("UNSTAMPED", 0), std::string::npos) << line;
        if (line == hyphens || line == asterisks || line == "STOP GUI" || line == "RUN GUI") frame.push_back(line);
    }
    std::vector<std::string> expected;
    // For three runs the expected frame has 12 lines, each run giving hyphens, "RUN GUI", "STOP
    // GUI", asterisks, so a lost, repeated or misordered line breaks the comparison.
    for (int run = 0; run < 3; ++run) expected.insert(expected.end(), {hyphens, "RUN GUI", "STOP GUI", asterisks});
    EXPECT_EQ(frame, expected);
    EXPECT_TRUE(QFile::exists(dir() + "/config_Korvex.xml"));
    EXPECT_TRUE(QFile::exists(dir() + "/consigne.xml"));
}

// Installed, the program finds its forms among its data, not beside itself.
TEST_F(ProcessTest, TheInstalledProgramFindsItsForms)
{
    QTemporaryDir prefix;
    QProcess install;
    // Installs the build tree into a fresh prefix with cmake --install, allowing a minute.
    install.start(CMAKE_COMMAND, {"--install", TV_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    for (const char* file : {"/bin/tarvolen", "/bin/benchsim", "/share/tarvolen/Tarvolen.uir",
                             "/share/applications/tarvolen.desktop", "/share/icons/hicolor/scalable/apps/tarvolen.svg"})
        EXPECT_TRUE(QFile::exists(prefix.path() + file)) << file;
    // The resource file must sit under share and not beside the installed binary, so the run below
    // only succeeds if the program looks for it among its data.
    EXPECT_FALSE(QFile::exists(prefix.path() + "/bin/Tarvolen.uir"));

    const Outcome run = run_until_signal(SIGTERM, prefix.path() + "/bin/tarvolen");
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    const std::vector<std::string> logged = messages(read_text(log_path()));
    EXPECT_NE(std::find(logged.begin(), logged.end(), "STOP GUI"), logged.end());
}

TEST_F(ProcessTest, AResourceFileWithoutInfoEndsWithBadUir)
{
    QFile withoutInfo(BUNDLE_WITHOUT_INFO);
    ASSERT_TRUE(withoutInfo.open(QIODevice::ReadOnly));
    start(program_with_resource(withoutInfo.readAll()));
    const Outcome run = finish();
    EXPECT_FALSE(run.crashed);
    // An exit of -1 shows as 255 because only the low eight bits of an exit status reach the
    // parent.
    EXPECT_EQ(run.exitCode, 255) << "exit status -1";
    EXPECT_NE(run.errors.find("Error: bad UIR"), std::string::npos) << run.errors;
    // No log file exists afterwards, so the refusal comes before anything is logged.
    EXPECT_FALSE(QFile::exists(log_path())) << "nothing is logged before the panels load";
}

TEST_F(ProcessTest, UnusableResourceFilesEndWithBadUirWithoutACrash)
{
    QFile good(BUNDLE);
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray bundle = good.readAll();
    // Three unusable contents: nothing, the first two thirds of a good bundle (3000 bytes of a
    // 4500-byte one, by integer division), and 4096 copies of one byte.
    const std::vector<std::pair<const char*, QByteArray>> resources = {
        {"empty", QByteArray()},
        {"truncated", bundle.left(bundle.size() * 2 / 3)},
        {"garbage", QByteArray(4096, '\x5a')},
    };
    for (const auto& [name, resource] : resources) {
        const QString program = program_with_resource(resource);
        start(program);
        const Outcome run = finish();
        EXPECT_FALSE(run.crashed) << name;
        EXPECT_EQ(run.exitCode, 255) << name;
        EXPECT_NE(run.errors.find("Error: bad UIR"), std::string::npos) << name;
        // Removing both files lets the next case's copy succeed and keeps it from reading the
        // previous case's resource.
        QFile::remove(program);
        QFile::remove(dir() + "/Tarvolen.uir");
    }
    // And no resource file at all.
    ASSERT_TRUE(QFile::copy(TARVOLEN_BINARY, dir() + "/tarvolen"));
    // With Tarvolen.uir removed the copy has no resource file beside it, and the same exit status
    // 255 is expected.
    start(dir() + "/tarvolen");
    EXPECT_EQ(finish().exitCode, 255);
}

TEST_F(ProcessTest, WithoutAScreenTheWindowCannotOpenAndSaysSo)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With the platform variable and both display variables gone, Qt has no display to connect to.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) environment.remove(name);
    start(TARVOLEN_BINARY, environment);
    const Outcome run = finish();
    EXPECT_FALSE(run.crashed);
    // Status 2 keeps this case apart from the 255 of a bad resource file.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.errors.find("tarvolen: no display to open the window on"), std::string::npos) << run.errors;
    EXPECT_FALSE(QFile::exists(log_path()));
}

}  // namespace

// The simulated bench: every slot reaches one of benchsim's instruments.
class BenchProcessTest : public ProcessTest {
protected:
    // Starts benchsim without noise and reads its lines until "READY"; each earlier line of the
    // form "SLOT resource" maps a slot name to the resource string the simulator serves it on, and
    // lines without a space are skipped.
    void SetUp() override
    {
        bench.setProgram(BENCHSIM_BINARY);
        bench.setArguments({"--noise", "0"});
        bench.start();
        ASSERT_TRUE(bench.waitForStarted());
        for (std::string line; line != "READY";) {
            // canReadLine comes first because a line may already be buffered, and waitForReadyRead
            // would then wait up to 5 s for more data.
            ASSERT_TRUE(bench.canReadLine() || bench.waitForReadyRead(5000));
            line = bench.readLine().trimmed().toStdString();
            const size_t space = line.find(' ');
            if (space != std::string::npos) resources[line.substr(0, space)] = line.substr(space + 1);
        }
        // The configuration is written before any test starts the program, so its start-up finds
        // every slot pointed at benchsim.
        write_configuration();
    }
    void TearDown() override
    {
        // terminate sends SIGTERM, and waitForFinished without argument waits for Qt's default of
        // 30 s.
        bench.terminate();
        bench.waitForFinished();
    }
    // Factory placements, and every slot on the simulator through a free resource name.
    void write_configuration()
    {
        std::ostringstream xml;
        // racine names the working directory, and the TOP panel gets a fixed placement.
        xml << "<?xml version=\"1.0\"?>\n<CONFIG>\n<ENV racine=\"" << dir().toStdString()
            << "\" m_V3=\"0\" m_V4=\"0\" m_I3=\"0\" m_I4=\"0\" m_P3=\"0\" m_P4=\"0\"/>\n<PANEL>\n"
            << "<TOP top=\"30\" left=\"15\" height=\"858\" width=\"936\"/>\n</PANEL>\n<INSTRUMENT>\n";
        // resources.at throws if benchsim did not announce a slot, so the test fails instead of
        // writing an empty address.
        for (const char* slot : {"POWER", "LOAD", "AFG", "AFG_2", "PM"})
            xml << "<" << slot << " nbmodule=\"0\" typeCOM=\"2\" LANG=\"0\">\n<USB num=\"" << resources.at(slot)
                << "\"/>\n</" << slot << ">\n";
        xml << "</INSTRUMENT>\n</CONFIG>\n";
        QFile file(dir() + "/config_Korvex.xml");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(xml.str()));
    }

    QProcess bench;
    std::map<std::string, std::string> resources;
};

TEST_F(BenchProcessTest, StartUpSetsUpEveryInstrumentInBenchOrderAndShutdownClosesThem)
{
    // Start-up, then SIGTERM once the event loop runs; the log then holds the set-up and close
    // lines of all five slots.
    const Outcome run = run_until_signal(SIGTERM);
    EXPECT_EQ(run.exitCode, 0);

    std::vector<std::string> connected, closed;
    const std::vector<std::string> logged = messages(read_text(log_path()));
    // For each "CLOSE IVI " line at index i the result line is taken at i + 2; the bound i + 2 <
    // size skips a close line too near the end of the log.
    for (size_t i = 0; i < logged.size(); ++i) {
        if (logged[i].rfind("INSTRUMENT ", 0) == 0) connected.push_back(logged[i]);
        // The identity kept in the slot ends with the instrument's line feed.
        if (logged[i].rfind("CLOSE IVI ", 0) == 0 && i + 2 < logged.size()) closed.push_back(logged[i + 2]);
    }
    // Comparing whole vectors checks the order too: POWER, LOAD, AFG, AFG 2, PM.
    EXPECT_EQ(connected, (std::vector<std::string>{"INSTRUMENT POWER ", "INSTRUMENT LOAD ", "INSTRUMENT AFG ",
                                                   "INSTRUMENT AFG 2 ", "INSTRUMENT PM "}));
    EXPECT_EQ(closed, std::vector<std::string>(5, "  OK"));
}

// A termination signal while the power meter calibrates (two dotted waits of
// five seconds at start-up) ends the wait at once and shuts down in order;
// a second signal right after it ends nothing twice.
TEST_F(BenchProcessTest, SignalsDuringTheCalibrationWaitsShutDownAtOnce)
{
    start();
    QElapsedTimer waited;
    waited.start();
    auto logged_line = [this](const std::string& wanted) {
        const std::vector<std::string> logged = messages(read_text(log_path()));
        return std::find(logged.begin(), logged.end(), wanted) != logged.end();
    };
    while (!logged_line("INSTRUMENT PM ") && waited.elapsed() < 20000) QThread::msleep(10);
    ASSERT_TRUE(logged_line("INSTRUMENT PM "));
    QThread::msleep(1500);  // well inside the first wait
    ::kill(pid_t(process.processId()), SIGTERM);
    ::kill(pid_t(process.processId()), SIGTERM);
    // The timer starts after both signals, so it measures only the shutdown.
    QElapsedTimer shutdown;
    shutdown.start();
    ASSERT_TRUE(process.waitForFinished(5000));
    // Under 2.5 s, half of one five-second wait, shows the wait ended at once instead of running
    // out.
    EXPECT_LT(shutdown.elapsed(), 2500);
    // finish on an ended process returns at once with its status and standard error.
    const Outcome run = finish();
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 0) << run.errors;

    const std::vector<std::string> logged = messages(read_text(log_path()));
    // Exactly one "STOP GUI": the second signal did not start a second shutdown.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "STOP GUI"), 1);
    // The asterisks line closes the log, so nothing was logged after the shutdown.
    EXPECT_EQ(logged.back(), std::string(112, '*'));
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "initialization CVI_TIMER OFF"), 0)
        << "the set-up after the instruments is skipped";
    EXPECT_TRUE(QFile::exists(dir() + "/config_Korvex.xml"));
    EXPECT_TRUE(QFile::exists(dir() + "/consigne.xml"));
}
