// The program dying mid-campaign, in a process of its own on benchsim
// (tarvolen_crashing): a fatal error still switches the bench off, by the
// handler's own writes since the campaign's Stop never runs, and the program
// ends by that signal; whatever way it dies, even kill -9, every data row
// saved so far is whole.
#include <gmock/gmock.h>

#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>

#include "tests/app/app_fixture.h"
#include "tests/e2e/operator_script.h"
#include "tests/instruments/fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int PROGRAM_TIME_OUT_MS = 60000;

struct CrashCase {
    const char* crashWith;
    int signal;          // the signal the program must end by
    bool stopsTheBench;  // SIGKILL leaves no handler a chance
    bool killedByTheTest = false;
};

void PrintTo(const CrashCase& crash, std::ostream* out) { *out << crash.crashWith; }

const CrashCase crashCases[] = {
    {"segv", SIGSEGV, true},     {"abort", SIGABRT, true}, {"terminate", SIGABRT, true},
    {"overflow", SIGSEGV, true}, {"kill", SIGKILL, false}, {"outside", SIGKILL, false, true},
};

size_t count_of(const std::string& text, char c) { return size_t(std::count(text.begin(), text.end(), c)); }

// The whole data rows saved so far under a directory, headers left out.
int saved_rows(const fs::path& dir)
{
    int rows = 0;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(dir, error); !error && entry != fs::end(entry);
         entry.increment(error))
        if (entry->path().extension() == ".dat")
            rows += std::max(0, int(count_of(read_text(entry->path()), '\n')) - 1);
    return rows;
}

// Checks that every data file of the campaign directory holds only whole
// rows as wide as its header; gives the rows.
int whole_rows(const fs::path& dir)
{
    int rows = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".dat") continue;
        const std::string text = read_text(entry.path());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_TRUE(!text.empty() && text.back() == '\n') << "a row cut short";
        std::istringstream in(text);
        std::string header;
        std::getline(in, header);
        for (std::string row; std::getline(in, row); ++rows) EXPECT_EQ(count_of(row, '\t'), count_of(header, '\t')) << row;
    }
    return rows;
}

class CrashTest : public ::testing::TestWithParam<CrashCase> {
protected:
    std::string work_file(const std::string& name) const { return (workDir.path() + "/").toStdString() + name; }

    // Runs the program until it ends; killedByTheTest sends it SIGKILL once
    // its data files hold STOP_AT_POINTS rows, wherever it is then.
    void run_program(const char* crashWith, bool killedByTheTest)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("CRASH_WITH", crashWith);
        program.setProgram(CRASHING_BINARY);
        program.setWorkingDirectory(workDir.path());
        program.setProcessEnvironment(environment);
        program.setStandardInputFile(QProcess::nullDevice());
        program.start();
        ASSERT_TRUE(program.waitForStarted());
        if (killedByTheTest) kill_once_saving();
        if (!program.waitForFinished(PROGRAM_TIME_OUT_MS)) {
            program.kill();
            program.waitForFinished();
            FAIL() << "the program did not end";
        }
    }

    void kill_once_saving()
    {
        const fs::path data = work_file(OPERATOR_DATA_DIR);
        while (program.state() == QProcess::Running && saved_rows(data) < STOP_AT_POINTS)
            program.waitForFinished(1);
        program.kill();  // SIGKILL
    }

    QTemporaryDir workDir;
    QProcess program;
};

TEST_P(CrashTest, MidCampaignTheBenchIsSwitchedOffAndNoSavedRowIsCut)
{
    const CrashCase crash = GetParam();
    SimBench bench;
    write_benchsim_config(bench, work_file("config_Korvex.xml"));
    ASSERT_NO_FATAL_FAILURE(run_program(crash.crashWith, crash.killedByTheTest));
    const std::string errors = program.readAllStandardError().toStdString();
    EXPECT_EQ(errors.find("operator:"), std::string::npos) << errors;
    EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(program.exitCode(), crash.signal) << "the signal the program ended by";

    // The campaign was running and never reached its own Stop.
    const std::vector<std::string> logged = unstamped_lines(read_text(work_file("velmora.log")));
    ASSERT_NE(std::find(logged.begin(), logged.end(), "START"), logged.end());
    EXPECT_EQ(std::find(logged.begin(), logged.end(), "STOP"), logged.end());

    if (crash.stopsTheBench) {
        for (const auto& [slot, sequence] : stopSequence) {
            const std::vector<std::string> received = bench.commands(slot);
            ASSERT_GE(received.size(), sequence.size()) << slot;
            EXPECT_THAT(std::vector<std::string>(received.end() - long(sequence.size()), received.end()),
                        testing::ElementsAreArray(sequence))
                << slot;
        }
        EXPECT_EQ(switches_of(bench), ALL_OFF);
    }

    const auto saved = std::find_if(logged.begin(), logged.end(),
                                    [](const std::string& line) { return line.rfind("SAVE FILE: ", 0) == 0; });
    ASSERT_NE(saved, logged.end());
    EXPECT_GE(whole_rows(saved->substr(11)), STOP_AT_POINTS) << "each point plotted, or row seen, before the end is a row";
}

INSTANTIATE_TEST_SUITE_P(Endings, CrashTest, testing::ValuesIn(crashCases),
                         [](const auto& info) { return std::string(info.param.crashWith); });

}  // namespace
