// The campaigns a crash left without their STOP, found on a scratch tree:
// complete, interrupted, resumed, empty, linked and unreadable directories,
// depth and log-size limits, newest first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "campaign/interrupted.h"
#include "tests/instruments/fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* DATA = "Ph_2_Vin12.0_Vout_3.0_C0.dat";

std::string line(const char* message) { return std::string("2026/12/15-14h00m00s \t") + message + "\n"; }

void write_text(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A campaign directory with a data file and the log given (none when null).
void campaign(const fs::path& dir, const char* log)
{
    write_text(dir / DATA, "0\t1.0\n");
    if (log) write_text(dir / "log.txt", log);
}

void set_time(const fs::path& dir, std::time_t when)
{
    const timespec times[2] = {{when, 0}, {when, 0}};
    for (const char* name : {DATA, "log.txt"}) utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::vector<std::string> found_under(const fs::path& root)
{
    std::vector<std::string> dirs;
    for (const InterruptedCampaign& found : find_interrupted_campaigns(root.string()))
        dirs.push_back(fs::relative(found.dir, root).string());
    return dirs;
}

TEST(InterruptedCampaigns, TheLastStartWithoutAStopTellsAnInterruptedCampaign)
{
    struct Case {
        const char* name;
        std::optional<std::string> log;  // none: no log.txt
        bool interrupted;
    };
    const std::string started = line("SAVE FILE: x") + line("START") + line("INSTRUMENT PM ");
    const std::string stopped = started + line("STOP");
    const Case cases[] = {
        {"complete", stopped, false},
        {"crashed", started, true},
        {"resumed_then_crashed", stopped + line("START"), true},
        {"resumed_and_complete", stopped + line("START") + line("STOP"), false},
        {"stop_gui_is_not_stop", started + line("STOP GUI"), true},
        {"no_log", std::nullopt, true},
        {"empty_log", "", true},
        {"stop_with_crlf", started + "2026/12/15-14h00m01s \tSTOP\r\n", false},
    };
    TempDir root;
    for (const Case& c : cases) campaign(root.path() / "results" / c.name, c.log ? c.log->c_str() : nullptr);
    std::vector<std::string> expected;
    for (const Case& c : cases)
        if (c.interrupted) expected.push_back(std::string("results/") + c.name);
    std::vector<std::string> found = found_under(root.path());
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

TEST(InterruptedCampaigns, OnlyDataFilesOfTheDirectoryItselfMakeACampaign)
{
    TempDir root;
    write_text(root.path() / "empty_log_only" / "log.txt", line("START"));  // no data file: no campaign
    fs::create_directories(root.path() / "empty");
    write_text(root.path() / "notes" / "readme.txt", "x");
    // A data file that is a link does not count; nor does a ".dat" directory.
    campaign(root.path() / "elsewhere", line("START").c_str());
    fs::create_directories(root.path() / "linked_data");
    fs::create_symlink(root.path() / "elsewhere" / DATA, root.path() / "linked_data" / DATA);
    write_text(root.path() / "linked_data" / "log.txt", line("START"));
    fs::create_directories(root.path() / "dat_dir" / "x.dat");
    EXPECT_EQ(found_under(root.path()), std::vector<std::string>{"elsewhere"});
}

TEST(InterruptedCampaigns, NoLinkIsFollowedAndAnUnreadableLogIsNotListed)
{
    TempDir outside;
    campaign(outside.path() / "crashed", line("START").c_str());
    TempDir root;
    fs::create_directory_symlink(outside.path() / "crashed", root.path() / "linked_campaign");
    fs::create_directory_symlink(outside.path(), root.path() / "linked_tree");
    // log.txt a link to a log without STOP, a FIFO (which must not hang the
    // search), a directory, and (unless root reads anything) a file nobody may read.
    write_text(outside.path() / "log_without_stop.txt", line("START"));
    campaign(root.path() / "log_link", nullptr);
    fs::create_symlink(outside.path() / "log_without_stop.txt", root.path() / "log_link" / "log.txt");
    campaign(root.path() / "log_fifo", nullptr);
    ASSERT_EQ(mkfifo((root.path() / "log_fifo" / "log.txt").c_str(), 0600), 0);
    campaign(root.path() / "log_dir", nullptr);
    fs::create_directories(root.path() / "log_dir" / "log.txt");
    campaign(root.path() / "log_private", line("START").c_str());
    fs::permissions(root.path() / "log_private" / "log.txt", fs::perms::none);
    const std::vector<std::string> expected =
        geteuid() == 0 ? std::vector<std::string>{"log_private"} : std::vector<std::string>{};
    EXPECT_EQ(found_under(root.path()), expected);
}

TEST(InterruptedCampaigns, TheSearchStopsAtItsDepthAndReadsOnlyTheEndOfALog)
{
    TempDir root;
    fs::path deep = root.path();
    for (int level = 1; level <= INTERRUPTED_SEARCH_DEPTH + 1; ++level) {
        deep /= "d" + std::to_string(level);
        campaign(deep / "campaign", line("START").c_str());
    }
    // A log far longer than the part read: its STOP at the end still counts,
    // and a START long before a crash is not needed to tell it.
    const std::string filler(INTERRUPTED_LOG_TAIL, 'x');
    campaign(root.path() / "long_complete", (line("START") + filler + "\n" + line("STOP")).c_str());
    campaign(root.path() / "long_crashed", (line("START") + line("STOP") + line("START") + filler + "\n").c_str());
    std::vector<std::string> found = found_under(root.path());
    std::sort(found.begin(), found.end());
    const std::vector<std::string> expected = {"d1/campaign", "d1/d2/campaign", "d1/d2/d3/campaign",
                                               "long_crashed"};
    EXPECT_EQ(found, expected) << "campaigns below depth " << INTERRUPTED_SEARCH_DEPTH << " are not looked for";
}

TEST(InterruptedCampaigns, NewestFirstAndNothingForARootThatIsNotThere)
{
    TempDir root;
    const std::time_t now = std::time(nullptr);
    const char* names[] = {"2026_12_13-10h00m00s", "2026_12_15-10h00m00s", "2026_12_14-10h00m00s"};
    const std::time_t ages[] = {3 * 86400, 3600, 86400};
    for (int i = 0; i < 3; ++i) {
        campaign(root.path() / names[i], line("START").c_str());
        set_time(root.path() / names[i], now - ages[i]);
    }
    const std::vector<InterruptedCampaign> found = find_interrupted_campaigns(root.path().string() + "/");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].dir, (root.path() / names[1]).string());
    EXPECT_EQ(found[1].dir, (root.path() / names[2]).string());
    EXPECT_EQ(found[2].dir, (root.path() / names[0]).string());
    EXPECT_EQ(found[0].lastWrite, now - ages[1]);
    EXPECT_EQ(found[0].dataFiles, 1u);
    EXPECT_TRUE(find_interrupted_campaigns((root.path() / "missing").string()).empty());
    EXPECT_TRUE(find_interrupted_campaigns("").empty());
}

}  // namespace
