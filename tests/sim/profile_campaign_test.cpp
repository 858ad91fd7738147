// Each shipped example profile end to end: benchsim plays the instrument from
// the profile file, the bench finds the same file in its root directory and
// chooses it by the identity, and a whole campaign runs on it, judged on the
// files, the log and the instruments' state as the campaign tests judge them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "instruments/profile.h"
#include "model/campaign_state.h"
#include "tests/campaign/campaign_bench.h"
#include "toolkit/log.h"

using testing::Contains;
using testing::ElementsAreArray;
using Commands = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

struct Example {
    const char* file;
    std::vector<SlotKey> slots;  // the slots benchsim plays from it
    Commands lastCommands;       // what the end of the campaign leaves on the first slot
};

const Example examples[] = {
    {"dc-supply-e364x.profile", {POWER}, {"CURRent 0.0000", "VOLTage 0.0000", "OUTPut OFF"}},
    {"electronic-load-dl3000.profile",
     {LOAD},
     {":SOURce:VOLTage:LEVel:IMMediate 0.0000", ":SOURce:CURRent:LEVel:IMMediate 0.0000", ":SOURce:INPut:STATe OFF"}},
    {"pulse-generator-33500.profile", {AFG, AFG_2}, {"OUTPut1 OFF", "OUTPut2 OFF"}},
    {"power-analyser-wt3000.profile", {PM}, {}},
};

fs::path shipped_profiles() { return fs::path(std::getenv("TV_SOURCE_DIR")) / "share" / "profiles"; }

class ExampleProfileCampaign : public testing::TestWithParam<Example> {
protected:
    void SetUp() override
    {
        start_panels();
        errorSum = 0;
        copy_text(benchConfig.racine, shipped_profiles().c_str());
        std::ofstream ini(benchFile.path() / "bench.ini");
        for (SlotKey slot : GetParam().slots)
            ini << "[" << slotKeyNames[slot] << "]\nprofile = " << (shipped_profiles() / GetParam().file).string()
                << "\n";
    }
    void TearDown() override { benchConfig.racine[0] = '\0'; }
    TempDir benchFile;
    TempDir results;
};

TEST_P(ExampleProfileCampaign, RunsAWholeCampaign)
{
    const Example& example = GetParam();
    Consigne setpoints = small_campaign();
    setpoints.NB_CYCLE = 1;
    CampaignBench bench(setpoints, {"--bench", (benchFile.path() / "bench.ini").string()});
    for (SlotKey slot : example.slots) {
        ASSERT_EQ(benchConfig.instruments[slot].connected, 1) << slotKeyNames[slot];
        EXPECT_EQ(fs::path(slot_profile(slot).origin).filename(), example.file) << slotKeyNames[slot];
        EXPECT_TRUE(slot_profile(slot).untested);
    }
    for (const char* slot : {"POWER", "LOAD", "AFG", "AFG_2", "PM"}) bench.sim.commands(slot);

    const CampaignRun run = run_campaign(results.path());

    ASSERT_FALSE(run.dir.empty());
    for (const DataFile& file : expect_small_campaign_files(run.dir, setpoints)) {
        SCOPED_TRACE(file.name);
        for (size_t r = 0; r < file.rows.size(); ++r) {
            const double efficiency = file.value(r, "Efficiency (%)");
            EXPECT_GT(efficiency, 0);
            EXPECT_LT(efficiency, 100);
        }
    }
    const std::vector<std::string> logTxt = messages_in(run.dir / "log.txt");
    ASSERT_FALSE(logTxt.empty());
    EXPECT_EQ(logTxt.front(), "START");
    EXPECT_EQ(logTxt.back(), "STOP");
    EXPECT_TRUE(bench.outputs_off());
    if (!example.lastCommands.empty()) {
        const Commands sent = bench.sim.commands(slotKeyNames[example.slots.front()]);
        ASSERT_GE(sent.size(), example.lastCommands.size());
        EXPECT_THAT(Commands(sent.end() - long(example.lastCommands.size()), sent.end()),
                    ElementsAreArray(example.lastCommands));
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, ExampleProfileCampaign, testing::ValuesIn(examples),
                         [](const testing::TestParamInfo<Example>& info) {
                             std::string name;
                             for (const char* c = info.param.file; *c && *c != '.'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// Every shipped example reads without a refusal, and is marked untested.
TEST(ShippedProfiles, AllLoad)
{
    start_panels();
    load_profiles({shipped_profiles().string()});
    EXPECT_TRUE(refused_profiles().empty()) << refused_profiles().front();
    size_t fromFiles = 0;
    for (const Profile* profile : known_profiles())
        if (profile->origin != "built-in") {
            ++fromFiles;
            EXPECT_TRUE(profile->untested) << profile->origin;
        }
    EXPECT_EQ(fromFiles, std::size(examples));
    load_profiles({});
}

}  // namespace
