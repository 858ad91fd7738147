// A campaign resumed from a data file edited here by hand: two whole rows
// stamped 500 s and 501 s, then a third row whole but for its line end, as a
// power cut can leave it. The resume counts two saved rows, measures the third
// point again, and its clock goes on from 501 s.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "campaign/resume.h"
#include "campaign/sweep.h"
#include "model/campaign_state.h"
#include "tests/campaign/campaign_bench.h"

namespace fs = std::filesystem;

namespace {

// The line with its time field replaced.
std::string stamped(const std::string& line, const char* seconds)
{
    return seconds + line.substr(line.find('\t'));
}

TEST(ResumeRows, ARowWithoutItsLineEndIsMeasuredAgainAndTheClockGoesOn)
{
    start_panels();
    errorSum = 0;
    TempDir results;
    CampaignBench bench(one_step_campaign(4));  // load currents 1, 2, 3 and 4 A
    const CampaignRun first = run_campaign(results.path());
    const std::vector<DataFile> whole = data_files(first.dir);
    ASSERT_EQ(whole.size(), 1u);
    ASSERT_EQ(whole[0].rows.size(), 4u);
    const fs::path file = first.dir / whole[0].name;

    const std::vector<std::string> lines = read_lines(file);
    ASSERT_EQ(lines.size(), 5u);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << lines[0] << '\n' << stamped(lines[1], "500") << '\n' << stamped(lines[2], "501") << '\n'
            << stamped(lines[3], "502");  // every field, no line end
    }

    ResumePlan plan;
    std::string failure;
    ASSERT_EQ(read_resume_plan(first.dir.string(), benchConfig, plan, failure), 0) << failure;
    EXPECT_EQ(plan.saved, 2);
    EXPECT_EQ(plan.total, 4);
    EXPECT_EQ(plan.lastSeconds, 501);

    consigne = plan.setpoints;
    arm_resume(plan, consigne);
    fnct_start();
    ASSERT_EQ(last_campaign_result(), 0);

    const std::vector<DataFile> resumed = data_files(first.dir);
    ASSERT_EQ(resumed.size(), 1u);
    const DataFile& data = resumed[0];
    ASSERT_EQ(data.rows.size(), 4u);
    for (size_t r = 0; r < 4; ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        EXPECT_EQ(data.rows[r].size(), data.header.size());
        EXPECT_NEAR(data.value(r, "Iout(A)"), 1.0 + double(r), 0.05);
    }
    EXPECT_EQ(data.value(0, "temps(s)"), 500);
    EXPECT_EQ(data.value(1, "temps(s)"), 501);
    EXPECT_GE(data.value(2, "temps(s)"), 501);
    EXPECT_GE(data.value(3, "temps(s)"), data.value(2, "temps(s)"));
}

}  // namespace
