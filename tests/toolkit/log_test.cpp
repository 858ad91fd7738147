// The activity log: stamp, panel, files, status lines.
#include <QFile>
#include <ctime>
#include <regex>

#include "model/bench.h"
#include "model/log_stamp.h"
#include "tests/toolkit/fixture.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

namespace {

// A failed open is recorded as a test failure and leaves the returned text empty.
std::string read_text(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll().toStdString();
}

// Each test gets TOP shown, LOG loaded as its child with its handle in benchConfig, where save_LOG
// finds the panel, and a fresh directory; logFile and campaignLogFile stay null unless a test
// opens them.
class LogTest : public ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        load_top();
        benchConfig.panels[LOG].handle = load_child("LOG");
        dir = temp_dir();
    }
    void TearDown() override
    {
        // Pending repeat counts are written before the files are closed, so a test that ends
        // during a run of repeats still has its count written; both handles go back to null for
        // the next test.
        flush_log_repeats();
        for (FILE** file : {&logFile, &campaignLogFile}) {
            if (*file) std::fclose(*file);
            *file = nullptr;
        }
        // Cleared so that a line logged in a later test does not reach this test's LOG panel.
        benchConfig.panels[LOG].handle = 0;
        ToolkitTest::TearDown();
    }
    std::string panel_text()
    {
        std::string text;
        GetCtrlVal(benchConfig.panels[LOG].handle, LOG_TEXT, text);
        return text;
    }
    std::string dir;
};

TEST(LogStamp, FieldsAreZeroPaddedAndTheYearIsPlain)
{
    // Single-digit month, day, hour and minute get a leading zero; the stamp ends with a space and
    // a tab before the message.
    EXPECT_EQ(log_stamp(2016, 1, 3, 9, 5, 0), "2016/01/03-09h05m00s \t");
    EXPECT_EQ(log_stamp(2015, 11, 30, 23, 59, 59), "2015/11/30-23h59m59s \t");
}

TEST_F(LogTest, LinesReachThePanelAndBothFilesUnchangedAndStamped)
{
    // "a" adds to the general log while "w" starts the campaign log afresh; both must receive the
    // same bytes.
    logFile = std::fopen((dir + "/velmora.log").c_str(), "a");
    campaignLogFile = std::fopen((dir + "/log.txt").c_str(), "w");
    save_LOG("RUN TESTER DC/DC");
    // Percent signs and a backslash go through as plain text, not as a format; test_LOG(0) and
    // test_LOG(-1) give "  OK" and "  FAIL".
    save_LOG("value %s %d 100% \\ done");
    test_LOG(0);
    test_LOG(-1);

    // Flushed after every line: read while the files are still open.
    const std::string logged = read_text(dir + "/velmora.log");
    EXPECT_EQ(logged, read_text(dir + "/log.txt"));
    // A line counts only if it is a whole stamp, a tab, the message and a newline; any other shape
    // is skipped and so missing from messages, and the search for '\r' makes sure line ends are
    // bare newlines.
    const std::regex line(R"(\d{4}/\d{2}/\d{2}-\d{2}h\d{2}m\d{2}s \t(.*)\n)");
    std::vector<std::string> messages;
    for (auto it = std::sregex_iterator(logged.begin(), logged.end(), line); it != std::sregex_iterator(); ++it)
        messages.push_back((*it)[1]);
    const std::vector<std::string> expected = {"RUN TESTER DC/DC", "value %s %d 100% \\ done", "  OK", "  FAIL"};
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(logged.find('\r'), std::string::npos);
    // The panel shows each message after a newline, without stamps, so its text starts with a
    // newline and has none at the end.
    EXPECT_EQ(panel_text(), "\nRUN TESTER DC/DC\nvalue %s %d 100% \\ done\n  OK\n  FAIL");
}

// An error line repeated at every turn of a loop is written once, then
// counted when another line comes or the count is asked for; the lines keep
// their text. Any other line is written every time: an identification's
// empty fields and a second STOP are lines of their own.
TEST_F(LogTest, ARepeatedErrorLineIsWrittenOnceWithItsCount)
{
    logFile = std::fopen((dir + "/velmora.log").c_str(), "a");
    campaignLogFile = std::fopen((dir + "/log.txt").c_str(), "w");
    // 1000 identical lines give the line once and "(repeated 999 times)" when STOP arrives; the
    // two PWM(0.40) lines give one line and a count of 1 at flush_log_repeats.
    for (int i = 0; i < 1000; ++i) save_LOG("   ERROR PWM(-inf)<1.00");
    save_LOG("STOP");
    save_LOG("STOP");
    save_LOG("   ERROR PWM(0.40)<1.00");
    save_LOG("   ERROR PWM(0.40)<1.00");
    flush_log_repeats();
    save_LOG("   ERROR PWM(0.40)<1.00");  // a fresh start after the count: written again
    for (int i = 0; i < 3; ++i) save_LOG("   ");

    const std::string logged = read_text(dir + "/velmora.log");
    EXPECT_EQ(logged, read_text(dir + "/log.txt"));
    const std::regex line(R"(\d{4}/\d{2}/\d{2}-\d{2}h\d{2}m\d{2}s \t(.*)\n)");
    std::vector<std::string> messages;
    for (auto it = std::sregex_iterator(logged.begin(), logged.end(), line); it != std::sregex_iterator(); ++it)
        messages.push_back((*it)[1]);
    const std::vector<std::string> expected = {
        "   ERROR PWM(-inf)<1.00", "   (repeated 999 times)", "STOP", "STOP", "   ERROR PWM(0.40)<1.00",
        "   (repeated 1 times)",   "   ERROR PWM(0.40)<1.00", "   ",   "   ",  "   "};
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(panel_text(), "\n   ERROR PWM(-inf)<1.00\n   (repeated 999 times)\nSTOP\nSTOP\n   ERROR PWM(0.40)<1.00\n"
                            "   (repeated 1 times)\n   ERROR PWM(0.40)<1.00\n   \n   \n   ");
}

// Stamped in a zone far from UTC, so that a stamp in UTC shows.
TEST_F(LogTest, LinesAreStampedWithTheLocalTime)
{
    // The far zone holds for the whole test; the stamp read back as if UTC must lie between the
    // two readings of time() plus OFFSET, so a stamp taken in UTC would fall 13 h 45 min short.
    const FarTimeZone zone;
    logFile = std::fopen((dir + "/velmora.log").c_str(), "a");
    const std::time_t before = std::time(nullptr);
    save_LOG("STAMPED");
    const std::time_t after = std::time(nullptr);
    const std::string logged = read_text(dir + "/velmora.log");
    std::smatch stamp;
    ASSERT_TRUE(std::regex_match(logged, stamp, std::regex(R"((\d{4})/(\d{2})/(\d{2})-(\d{2})h(\d{2})m(\d{2})s \tSTAMPED\n)")))
        << logged;
    // The captures come in the order year, month, day, hours, minutes, seconds, as as_utc takes
    // them.
    auto field = [&](int index) { return std::stoi(stamp[index]); };
    const std::time_t stamped = as_utc(field(1), field(2), field(3), field(4), field(5), field(6));
    EXPECT_GE(stamped, before + FarTimeZone::OFFSET);
    EXPECT_LE(stamped, after + FarTimeZone::OFFSET);
}

TEST_F(LogTest, WithoutFilesLinesReachThePanelOnly)
{
    // No file is opened, so both file handles are null and the line reaches the panel alone, with
    // no failure.
    save_LOG("Save file init");
    EXPECT_EQ(panel_text(), "\nSave file init");
}

TEST_F(LogTest, FormattedLinesAreCutToTheLineBuffer)
{
    logFile = std::fopen((dir + "/velmora.log").c_str(), "a");
    save_LOGf("CLOSE IVI %s", "a 50% answer");
    // 400 x's are cut to 254, so no run of 255 is found; the first line fits and keeps its percent
    // sign, which came in as an argument and not in the format.
    save_LOGf("%s", std::string(400, 'x').c_str());
    const std::string logged = read_text(dir + "/velmora.log");
    EXPECT_NE(logged.find("\tCLOSE IVI a 50% answer\n"), std::string::npos);
    EXPECT_NE(logged.find("\t" + std::string(254, 'x') + "\n"), std::string::npos);
    EXPECT_EQ(logged.find(std::string(255, 'x')), std::string::npos);
}

}  // namespace
