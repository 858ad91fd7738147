// What reaches the disk, seen through the saves' call for it: every data
// row is pushed down as soon as it is written, and a configuration file is
// on the disk under its temporary name before it is renamed over the old one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/setpoint_file.h"
#include "model/campaign_state.h"
#include "tests/campaign/campaign_bench.h"
#include "toolkit/disk_sync.h"

namespace fs = std::filesystem;
using testing::ElementsAre;

namespace {

// One call for the disk: the file it named and what that file held then.
struct SyncCall {
    std::string path;
    DiskSync what;
    std::string text;  // empty for a directory
};

std::vector<SyncCall> calls;

std::string path_of(int fd)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return length < 0 ? std::string() : std::string(target, size_t(length));
}

std::string text_of(const std::string& path)
{
    if (fs::is_directory(path)) return {};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int recording_sync(int fd, DiskSync what)
{
    const std::string path = path_of(fd);
    calls.push_back({path, what, text_of(path)});
    return what == DiskSync::DATA ? fdatasync(fd) : fsync(fd);
}

class DiskSyncTest : public testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        previous = set_disk_sync_call(recording_sync);
    }
    void TearDown() override { set_disk_sync_call(previous); }
    DiskSyncCall previous = nullptr;
    TempDir dir;
};

// Each line of a data file, its header included, is pushed to the disk
// before the next one is written: at each call the file ends with one more
// whole line.
TEST_F(DiskSyncTest, EveryDataRowIsPushedToTheDiskAsItIsWritten)
{
    start_panels();
    errorSum = 0;
    CampaignBench bench(one_step_campaign(3));
    const CampaignRun run = run_campaign(dir.path());
    const std::vector<DataFile> files = data_files(run.dir);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].rows.size(), 3u);
    const std::string file = fs::canonical(run.dir / files[0].name).string();

    std::vector<size_t> linesAtEachCall;
    for (const SyncCall& call : calls) {
        if (call.path != file) continue;
        EXPECT_EQ(call.what, DiskSync::DATA);
        EXPECT_EQ(call.text.back(), '\n');
        linesAtEachCall.push_back(size_t(std::count(call.text.begin(), call.text.end(), '\n')));
    }
    EXPECT_THAT(linesAtEachCall, ElementsAre(1u, 2u, 3u, 4u));
}

// The set-point file: its new text is on the disk under the temporary name
// while the old text is still the file's, then the directory is pushed
// down; after the rename, once more.
TEST_F(DiskSyncTest, ASavedConfigurationIsOnTheDiskBeforeItReplacesTheOldOne)
{
    const fs::path target = fs::canonical(dir.path()) / "consigne.xml";
    std::ofstream(target) << "old text\n";
    consigne = one_step_campaign(2);
    ASSERT_EQ(save_consigne_xml(target.c_str()), 0);
    const std::string saved = text_of(target.string());
    ASSERT_NE(saved, "old text\n");

    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].path, target.string() + ".part");
    EXPECT_EQ(calls[0].what, DiskSync::ALL);
    EXPECT_EQ(calls[0].text, saved);
    for (size_t i : {1, 2}) {
        EXPECT_EQ(calls[i].path, target.parent_path().string());
        EXPECT_EQ(calls[i].what, DiskSync::ALL);
    }
}

}  // namespace
