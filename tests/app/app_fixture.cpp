/*
 * Fixtures that run the program inside the test process. Each test runs in a fresh temporary
 * directory made current, so relative files such as velmora.log and config_Korvex.xml land there.
 * The runtime is initialised once per suite, start and shut_down bracket init_main and init_close,
 * and TearDown undoes the panels and dialog responder and returns to the original directory before
 * deleting the temporary one. Helpers read the LOG panel and velmora.log without their stamps,
 * write a bench file pointing each slot at benchsim, and extract the switches from benchsim's
 * STATE line.
 */
#include "tests/app/app_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <regex>
#include <sstream>

#include "tests/app/operator_steps.h"
#include "ui/dispatch.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"
#include "toolkit/toolkit_qt.h"

namespace {
// Kept so TearDown can leave the temporary directory before deleting it.
QString originalDir;
}

void AppTest::SetUpTestSuite()
{
    // Static storage, so argv outlives this call.
    static char name[] = "app_startup_test";
    static char* argv[] = {name, nullptr};
    ASSERT_EQ(InitCVIRTE(1, argv), 1);
    originalDir = QDir::currentPath();
}

void AppTest::SetUp()
{
    // The global bench configuration and set-points are reset, so no test sees another's values.
    benchConfig = {};
    consigne = {};
    verboseLog = 0;
    workDir = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(QDir::setCurrent(workDir->path()));
}

void AppTest::TearDown()
{
    // The program is closed first, and the working directory is restored before workDir.reset
    // deletes it.
    shut_down();
    DiscardPanels();
    SetDialogResponder(nullptr);
    QDir::setCurrent(originalDir);
    workDir.reset();
}

void AppTest::start()
{
    init_main(BUNDLE);
    started = true;
}

void AppTest::shut_down()
{
    // The flag makes init_close run at most once, even when a test calls shut_down before TearDown
    // does.
    if (!started) return;
    started = false;
    init_close();
}

void BenchAppTest::SetUp()
{
    AppTest::SetUp();
    // The fast clock is set before the bench file is written, and BenchAppTest::TearDown puts it
    // back to 1.
    SetClockSpeed(FAST_CLOCK);
    write_benchsim_config(bench, work_file("config_Korvex.xml"));
}

void BenchAppTest::TearDown()
{
    AppTest::TearDown();
    SetClockSpeed(1);
}

std::string AppTest::work_file(const char* name) const { return (workDir->path() + "/" + name).toStdString(); }

bool AppTest::visible(PanelKey key) const
{
    // It starts at -1, so a failed query reads as not visible.
    int value = -1;
    EXPECT_EQ(GetPanelAttribute(panel(key), ATTR_VISIBLE, value), 0);
    return value == 1;
}

std::vector<std::string> AppTest::panel_log() const
{
    std::string text;
    GetCtrlVal(panel(LOG), LOG_TEXT, text);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Example: the text "\nA\nB" gives "", "A", "B", and then "A", "B".
    if (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());  // every message opens a line
    return lines;
}

std::vector<std::string> AppTest::file_log() const { return unstamped_lines(read_text(work_file("velmora.log"))); }

std::string read_text(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    // A missing or unreadable file gives empty text, so file_log gives no lines.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

std::vector<std::string> unstamped_lines(const std::string& text)
{
    // A line is a stamp of digit groups, a space, a tab, then the message, which is captured. Any
    // other line is kept with an "UNSTAMPED " prefix rather than dropped.
    static const std::regex stamped(R"(\d{4}/\d{2}/\d{2}-\d{2}h\d{2}m\d{2}s \t(.*))");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        lines.push_back(std::regex_match(line, match, stamped) ? match[1].str() : "UNSTAMPED " + line);
    }
    return lines;
}

void write_benchsim_config(const SimBench& bench, const std::string& path)
{
    std::ostringstream xml;
    const std::string root = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
    xml << "<?xml version=\"1.0\"?>\n<CONFIG>\n<ENV racine=\"" << root << "\" m_V3=\"1\" m_V4=\"0\" m_I3=\"0\" m_I4=\"0\" "
           "m_P3=\"0\" m_P4=\"0\"/>\n<PANEL>\n<TOP top=\"30\" left=\"15\" height=\"858\" width=\"936\"/>\n</PANEL>\n"
           "<INSTRUMENT>\n";
    // Each of the five slots gets benchsim's resource for that slot. All other attributes are
    // fixed.
    for (const char* slot : {"POWER", "LOAD", "AFG", "AFG_2", "PM"})
        xml << "<" << slot << " nbmodule=\"0\" typeCOM=\"2\" LANG=\"0\">\n<USB num=\"" << bench.resource(slot)
            << "\"/>\n</" << slot << ">\n";
    xml << "</INSTRUMENT>\n</CONFIG>\n";
    QFile file(QString::fromStdString(path));
    // On failure this fatal assertion returns only from this helper.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(xml.str()));
}

std::string switches_of(const SimBench& bench)
{
    // Example: "out=1,0,0,0 x supply=12.0,1 load=3.0,0" gives "out=1,0,0,0 supply=1 load=0", the
    // digit after the last comma of each field.
    static const std::regex state(R"(out=(\d,\d,\d,\d) .*supply=[^ ]*,(\d) load=[^ ]*,(\d))");
    const std::string line = bench.control("STATE");
    std::smatch match;
    // Without a match the line itself is returned, which never equals ALL_OFF and shows in the
    // failure message.
    if (!std::regex_search(line, match, state)) return "no state in: " + line;
    return "out=" + match[1].str() + " supply=" + match[2].str() + " load=" + match[3].str();
}

// PM has no entry here.
const std::map<std::string, std::vector<std::string>> stopSequence = {
    {"POWER", {"CURR 0.00E+00", "VOLT 0.00E+00", "OUTP 0"}},
    {"LOAD", {"VOLT 0.0000E+00", "CURR 0.0000E+00", "INP 0"}},
    {"AFG", {"OUTPut1:STATe OFF", "OUTPut2:STATe OFF"}},
    {"AFG_2", {"OUTPut1:STATe OFF", "OUTPut2:STATe OFF"}},
};
