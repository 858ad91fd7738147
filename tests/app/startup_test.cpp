// Start-up and shutdown in the test process: the log sequence, the panels
// shown, the files written, and a working directory that takes no file.
#include <gmock/gmock.h>

#include <QDir>
#include <algorithm>
#include <cstdlib>
#include <QFile>
#include <QFileInfo>

#include "campaign/clock.h"
#include "tests/app/app_fixture.h"
#include "ui/dispatch.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"
#include "toolkit/toolkit_qt.h"

namespace {

using StartupTest = AppTest;

// Reads the UIR version text from the given About panel handle; the string stays empty if the
// control yields nothing.
std::string uir_version(int about)
{
    std::string version;
    GetCtrlVal(about, ABOUT_UIR_VERSION, version);
    return version;
}

TEST_F(StartupTest, WithoutConfigurationTheFactoryBenchStartsAndQuittingWritesBothFiles)
{
    start();
    // The version UIR line is built from the panel's own text, so it matches whatever the panel
    // holds; the emptiness check further down keeps an empty version from passing unnoticed.
    const std::vector<std::string> expected = {
        std::string(112, '-'),
        "RUN TESTER DC/DC",
        "  version CVI : Quarn_2015_11_30",
        "  version UIR : " + uir_version(panel(ABOUT)),
        "initialization parameters from consigne file",
        "Load file consigne.xml",
        work_file("consigne.xml"),
        "Load file consigne.xml",
        work_file("consigne.xml"),
        "  FAIL",
        "initialization parameters from XML file",
        "Load file config_Korvex.xml",
        work_file("config_Korvex.xml"),
        "  FAIL",
        "Control ouput Iout",  // the set-point panel shows the factory mode
        "initialization CVI_TIMER OFF",
    };
    // The log file and the log panel must carry the same sequence, line for line.
    EXPECT_EQ(file_log(), expected);
    EXPECT_EQ(panel_log(), expected);
    EXPECT_FALSE(uir_version(panel(ABOUT)).empty());
    std::string program;
    GetCtrlVal(panel(ABOUT), ABOUT_PROGRAM_VERSION, program);
    EXPECT_EQ(program, "Quarn_2015_11_30");

    // On a start without configuration only TOP and CONTROL are visible; every other panel stays
    // hidden.
    for (PanelKey shown : {TOP, CONTROL}) EXPECT_TRUE(visible(shown)) << panelKeyNames[shown];
    for (PanelKey hidden : {ABOUT, LOG, PORT, MEASURE, GRAPH, INFO})
        EXPECT_FALSE(visible(hidden)) << panelKeyNames[hidden];
    EXPECT_EQ(startOverride, 0);
    // Starts at -1 so a call that leaves it untouched cannot pass as disabled.
    int enabled = -1;
    ASSERT_EQ(GetAsyncTimerAttribute(campaignTimer, ASYNC_ATTR_ENABLED, enabled), 0);
    EXPECT_EQ(enabled, 0);

    shut_down();
    const std::vector<std::string> closing = {"STOP GUI", "Save XML", "  OK", std::string(112, '*')};
    const std::vector<std::string> logged = file_log();
    // Guards the iterator arithmetic below: with fewer than four lines, logged.end() - 4 would
    // fall before begin().
    ASSERT_GE(logged.size(), closing.size());
    EXPECT_EQ(std::vector<std::string>(logged.end() - 4, logged.end()), closing);
    EXPECT_EQ(logFile, nullptr);
    // Both files exist after quitting, though neither existed before the start.
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(work_file("config_Korvex.xml"))));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(work_file("consigne.xml"))));
}

TEST_F(StartupTest, WithConfigurationThePanelsComeBackWhereTheOperatorLeftThem)
{
    start();
    // The geometry set here is written by shut_down and read back by the second start.
    SetPanelAttribute(panel(CONTROL), ATTR_TOP, 120);
    SetPanelAttribute(panel(CONTROL), ATTR_LEFT, 70);
    SetPanelAttribute(panel(CONTROL), ATTR_WIDTH, 640);
    shut_down();
    // Discards the first run's panels so the second start builds new ones from the saved
    // configuration.
    DiscardPanels();

    start();
    // With a saved configuration, LOG and MEASURE are shown too, beside TOP and CONTROL.
    for (PanelKey shown : {TOP, LOG, MEASURE, CONTROL}) EXPECT_TRUE(visible(shown)) << panelKeyNames[shown];
    int top = 0, left = 0, width = 0;
    GetPanelAttribute(panel(CONTROL), ATTR_TOP, top);
    GetPanelAttribute(panel(CONTROL), ATTR_LEFT, left);
    GetPanelAttribute(panel(CONTROL), ATTR_WIDTH, width);
    EXPECT_EQ(top, 120);
    EXPECT_EQ(left, 70);
    EXPECT_EQ(width, 640);
    const std::vector<std::string> logged = panel_log();
    const std::vector<std::string> loaded = {"initialization parameters from consigne file", "  OK",
                                             "initialization parameters from XML file", "  OK",
                                             "Control ouput Iout", "initialization CVI_TIMER OFF"};
    EXPECT_EQ(std::vector<std::string>(logged.end() - 6, logged.end()), loaded);
}

TEST_F(StartupTest, ALogFileThatCannotBeOpenedLeavesTheLogOnThePanel)
{
    // A directory at the log file's path makes opening the log fail, so the log stays on the
    // panel.
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(work_file("velmora.log"))));
    start();
    const std::vector<std::string> logged = panel_log();
    // Guards the four indexed reads below.
    ASSERT_GE(logged.size(), 4u);
    EXPECT_EQ(logged[0], "Save file init");
    EXPECT_EQ(logged[1], work_file("velmora.log"));
    EXPECT_EQ(logged[2], "    FAIL");
    EXPECT_EQ(logged[3], std::string(112, '-'));
    EXPECT_EQ(logFile, nullptr);
    shut_down();
    // A failed log file does not stop the configuration from being saved at quit.
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(work_file("config_Korvex.xml"))));
}

// A working directory removed under the program: every file fails, nothing
// lands elsewhere, and the program still runs and shuts down.
TEST_F(StartupTest, AWorkingDirectoryThatTakesNoFileLeavesTheLogOnThePanel)
{
    // Removes the fixture's work directory before start, so every file the program tries to write
    // there fails.
    ASSERT_TRUE(QDir().rmdir(workDir->path()));
    // Records the earlier state, so the last check holds whether or not a root log already
    // existed.
    const bool rootLogBefore = QFileInfo::exists("/velmora.log");
    start();
    const std::vector<std::string> logged = panel_log();
    ASSERT_GE(logged.size(), 3u);
    EXPECT_EQ(logged[0], "Save file init");
    EXPECT_EQ(logged[1], "./velmora.log");
    EXPECT_EQ(logged[2], "    FAIL");
    shut_down();
    const std::vector<std::string> closing = panel_log();
    EXPECT_NE(std::find(closing.begin(), closing.end(), "Save XML"), closing.end());
    // The line before the closing asterisk rule is the result of Save XML.
    EXPECT_EQ(closing[closing.size() - 2], "  FAIL") << "the configuration could not be saved";
    EXPECT_EQ(closing.back(), std::string(112, '*'));
    // The failed log did not land at the filesystem root instead.
    EXPECT_EQ(QFileInfo::exists("/velmora.log"), rootLogBefore);
}

// A lock directory that is a symbolic link is no place for locks: the window
// connects no instrument, sends nothing, and its log says why once.
using UntrustedLockDir = BenchAppTest;

TEST_F(UntrustedLockDir, ConnectsNothingAndLogsWhy)
{
    const QString real = workDir->path() + "/real", link = workDir->path() + "/locks";
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, link));
    // The environment is process-wide, so the variable is removed right after start to keep it
    // from reaching later tests in the same process.
    setenv("TARVOLEN_LOCK_DIR", link.toUtf8().constData(), 1);
    start();
    unsetenv("TARVOLEN_LOCK_DIR");
    const std::vector<std::string> logged = file_log();
    // Exactly one error line names the symbolic link; a repeat or a missing line fails.
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& line) {
                                return line.starts_with("   ERROR the lock directory ") &&
                                       line.ends_with(" is a symbolic link: no instrument can be locked, none is connected");
                            }),
              1);
    // No command was recorded on any of the five instrument slots.
    for (const char* slot : {"POWER", "LOAD", "AFG", "AFG_2", "PM"})
        EXPECT_THAT(bench.commands(slot), testing::IsEmpty()) << slot;
}

}  // namespace
