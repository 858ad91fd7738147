// The two files through the built program: started in an empty working
// directory, then again with what the first run wrote, each run ended by
// SIGTERM, on which the program shuts down in order.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <thread>

#include "config/setpoint_file.h"
#include "model/bench.h"
#include "tests/config/config_test_support.h"

using ::testing::ElementsAre;
using namespace std::chrono_literals;

namespace {

// The messages of velmora.log, without their time stamps.
std::vector<std::string> activity_log()
{
    std::istringstream text(read_file("velmora.log"));
    std::vector<std::string> messages;
    for (std::string line; std::getline(text, line);) {
        if (size_t stamp = line.find(" \t"); stamp != std::string::npos) line.erase(0, stamp + 2);
        messages.push_back(line);
    }
    return messages;
}

// The count messages that follow the first occurrence of a message.
std::vector<std::string> after(const std::vector<std::string>& log, const std::string& message, size_t count)
{
    auto at = std::find(log.begin(), log.end(), message);
    if (at == log.end() || size_t(log.end() - at - 1) < count) return {"<" + message + " not followed by enough lines>"};
    return std::vector<std::string>(at + 1, at + 1 + long(count));
}

bool logged_since(size_t lines, const std::string& message)
{
    std::vector<std::string> log = activity_log();
    return log.size() > lines && std::find(log.begin() + long(lines), log.end(), message) != log.end();
}

// Runs the program in the working directory until its event loop runs, then
// ends it with SIGTERM. Its exit status, or -1000 when it did not behave.
int run_program_once()
{
    const size_t linesBefore = activity_log().size();
    const std::string program = std::string(getenv("TV_BIN_DIR")) + "/app/tarvolen";
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return -1000;

    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!logged_since(linesBefore, "RUN GUI")) {
        if (waitpid(pid, &status, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1000;
        }
        std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGTERM);
    deadline = std::chrono::steady_clock::now() + 60s;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1000;
        }
        std::this_thread::sleep_for(50ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

class ProgramRun : public ConfigTest {};

TEST_F(ProgramRun, MissingFilesAreReportedAtStartAndWrittenAtQuit)
{
    ASSERT_EQ(run_program_once(), 0);
    const std::string setpoints = directory + "/consigne.xml";
    const std::string bench = directory + "/config_Korvex.xml";
    std::vector<std::string> log = activity_log();
    EXPECT_THAT(after(log, "initialization parameters from consigne file", 5),
                ElementsAre("Load file consigne.xml", setpoints, "Load file consigne.xml", setpoints, "  FAIL"));
    EXPECT_THAT(after(log, "initialization parameters from XML file", 3),
                ElementsAre("Load file config_Korvex.xml", bench, "  FAIL"));

    // The set-points were written from the panel, which showed the factory reset's cycle count.
    memset(&consigne, 0, sizeof consigne);
    ASSERT_EQ(load_consigne_xml("consigne.xml"), 0);
    EXPECT_EQ(consigne.NB_CYCLE, 1);
    const std::string written = read_file("consigne.xml");
    ASSERT_EQ(save_consigne_xml("again.xml"), 0);
    EXPECT_EQ(read_file("again.xml"), written);
    // The configuration was written from the factory defaults and the panels at their default places.
    EXPECT_EQ(read_file("config_Korvex.xml"), replace_all(golden("config_Korvex_factory.xml"), "@RACINE@", directory));

    // The next start loads both.
    ASSERT_EQ(run_program_once(), 0);
    log = activity_log();
    log.erase(log.begin(), std::find(log.begin() + 1, log.end(), log.front()));  // the second run only
    EXPECT_THAT(after(log, "initialization parameters from consigne file", 1), ElementsAre("  OK"));
    EXPECT_THAT(after(log, "initialization parameters from XML file", 1), ElementsAre("  OK"));
    EXPECT_EQ(read_file("consigne.xml"), written);
}

// An operator's files that the program cannot read survive the quit, which
// still writes both files: each is kept aside, named in the log.
TEST_F(ProgramRun, FilesThatFailToLoadAreKeptAsideAtQuit)
{
    const std::string bench = "<?xml version=\"1.0\"?>\n<CONFIG>\n<ENV racine=\"/bench\" m_V3=\"1\"/>\n";  // no closing tag
    const std::string setpoints = "<?xml version=\"1.0\"?>\n<CONFIG><FREQ>2.5E+05</FRQ></CONFIG>\n";
    write_file("config_Korvex.xml", bench);
    write_file("consigne.xml", setpoints);
    ASSERT_EQ(run_program_once(), 0);

    std::vector<std::string> kept;
    for (const std::string& line : activity_log())
        if (line.starts_with("Unreadable file kept as ")) kept.push_back(line.substr(strlen("Unreadable file kept as ")));
    ASSERT_EQ(kept.size(), 2u);
    std::sort(kept.begin(), kept.end());
    EXPECT_THAT(kept[0], ::testing::StartsWith(directory + "/config_Korvex.xml.unreadable-"));
    EXPECT_THAT(kept[1], ::testing::StartsWith(directory + "/consigne.xml.unreadable-"));
    EXPECT_EQ(read_file(kept[0]), bench);
    EXPECT_EQ(read_file(kept[1]), setpoints);
    EXPECT_EQ(load_consigne_xml("consigne.xml"), 0);
}

}  // namespace
