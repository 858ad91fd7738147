// The campaigns a crash left without their STOP, found on a scratch tree:
// complete, interrupted, resumed, empty, linked and unreadable directories,
// depth and log-size limits, newest first; and through the bench's list of
// campaign directories, whose entries may have moved, gone or become links.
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

#include <gmock/gmock.h>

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

std::vector<std::string> lines_of(const fs::path& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// A campaign saved outside the root is found through the list, once even
// when the root holds it too; every entry that is no longer a campaign
// directory where it was written is skipped with its line and dropped.
TEST(CampaignList, FindsCampaignsOutsideTheRootAndDropsEntriesThatAreNoLongerThere)
{
    start_panels();
    TempDir root, outside, work;
    const fs::path list = work.path() / CAMPAIGN_LIST_NAME;
    campaign(outside.path() / "crashed", line("START").c_str());
    campaign(outside.path() / "complete", (line("START") + line("STOP")).c_str());
    campaign(root.path() / "in_root", line("START").c_str());
    campaign(outside.path() / "moved", line("START").c_str());
    campaign(outside.path() / "target", line("START").c_str());
    fs::create_directory_symlink(outside.path() / "target", outside.path() / "linked");
    write_text(outside.path() / "a_file", "x");
    std::string failure;
    for (const fs::path& dir : {outside.path() / "crashed", outside.path() / "complete", root.path() / "in_root",
                                outside.path() / "moved", outside.path() / "deleted", outside.path() / "linked",
                                outside.path() / "a_file", outside.path() / "crashed"})
        ASSERT_TRUE(remember_campaign_dir(list.string(), dir.string(), failure)) << failure;
    std::ofstream(list, std::ios::app) << "relative/dir\n";
    fs::rename(outside.path() / "moved", outside.path() / "moved_away");
    new_log_messages();

    std::vector<std::string> found;
    for (const InterruptedCampaign& campaign : find_interrupted_campaigns(root.path().string(), list.string()))
        found.push_back(campaign.dir);
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected = {(outside.path() / "crashed").string(), (root.path() / "in_root").string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    const std::string at = "Campaign list: " + outside.path().string();
    const std::vector<std::string> skipped = {at + "/moved skipped, gone (moved or deleted)",
                                              at + "/deleted skipped, gone (moved or deleted)",
                                              at + "/linked skipped, a symbolic link",
                                              at + "/a_file skipped, not a directory",
                                              "Campaign list: relative/dir skipped, not an absolute path"};
    EXPECT_THAT(new_log_messages(), testing::IsSupersetOf(skipped));
    // Written back with what is still there, each once, oldest first.
    EXPECT_EQ(lines_of(list), (std::vector<std::string>{(outside.path() / "complete").string(),
                                                       (root.path() / "in_root").string(),
                                                       (outside.path() / "crashed").string()}));
    find_interrupted_campaigns(root.path().string(), list.string());
    EXPECT_THAT(new_log_messages(), testing::IsEmpty()) << "a tidy list says nothing";
}

// Ten thousand lines: only the list's end is read and its newest entries
// looked at, with a line saying so, and the list is cut to them.
TEST(CampaignList, ALongListIsCutToItsNewestEntries)
{
    start_panels();
    TempDir outside, work;
    const fs::path list = work.path() / CAMPAIGN_LIST_NAME;
    {
        std::ofstream file(list);
        for (int i = 0; i < 10000; ++i) file << (outside.path() / ("gone_" + std::to_string(i))).string() << "\n";
    }
    campaign(outside.path() / "crashed", line("START").c_str());
    std::string failure;
    ASSERT_TRUE(remember_campaign_dir(list.string(), (outside.path() / "crashed").string(), failure)) << failure;
    new_log_messages();
    const std::vector<InterruptedCampaign> found = find_interrupted_campaigns(work.path().string(), list.string());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].dir, (outside.path() / "crashed").string());
    const std::vector<std::string> logged = new_log_messages();
    EXPECT_THAT(logged, testing::Contains(testing::HasSubstr("only its last 64 KiB read")));
    EXPECT_THAT(logged, testing::Contains(testing::HasSubstr("entries, only the newest 100 looked at")));
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(), [](const std::string& l) { return l.find("skipped") != std::string::npos; }),
              long(CAMPAIGN_LIST_ENTRIES) - 1);
    EXPECT_EQ(lines_of(list), std::vector<std::string>{(outside.path() / "crashed").string()});
}

// A list that is a symbolic link is neither read nor written.
TEST(CampaignList, AListThatIsALinkIsLeftAlone)
{
    start_panels();
    TempDir outside, work;
    const fs::path target = outside.path() / "elsewhere.txt";
    campaign(outside.path() / "crashed", line("START").c_str());
    write_text(target, (outside.path() / "crashed").string() + "\n");
    const fs::path list = work.path() / CAMPAIGN_LIST_NAME;
    fs::create_symlink(target, list);
    std::string failure;
    EXPECT_FALSE(remember_campaign_dir(list.string(), (outside.path() / "other").string(), failure));
    EXPECT_TRUE(find_interrupted_campaigns(work.path().string(), list.string()).empty());
    EXPECT_EQ(lines_of(target), std::vector<std::string>{(outside.path() / "crashed").string()});
    EXPECT_TRUE(fs::is_symlink(list));
}

}  // namespace
