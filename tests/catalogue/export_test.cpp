// The per-point export on SQLite: campaigns run on benchsim come out as
// their data files hold them, value for value, with their set-points beside
// them; a resumed campaign whole; settle times from settle.txt; campaigns
// longer than a page of points whole and in order; and awkward device names
// as valid CSV.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "campaign/campaign_record.h"
#include "campaign/catalogue.h"
#include "campaign/resume.h"
#include "campaign/settle_file.h"
#include "campaign/sweep.h"
#include "tests/campaign/campaign_bench.h"
#include "tests/catalogue/catalogue_support.h"

namespace fs = std::filesystem;
using testing::ElementsAre;

namespace {

// A device name with a quote, a comma, a tab, a newline and two bytes that are not valid UTF-8,
// all of which the CSV must carry back unchanged.
const std::string awkwardDevice = std::string("BUCK \"5V\", rev\tA\nsecond line \xFF\xFE");

// Gathers one named column in row order; at() throws on a missing column, so a renamed header
// fails the test.
std::vector<std::string> column(const std::vector<CsvRecord>& rows, const std::string& name)
{
    std::vector<std::string> values;
    for (const CsvRecord& row : rows) values.push_back(row.at(name));
    return values;
}

TEST(PerPointExport, ACampaignComesOutAsItsDataFilesHoldIt)
{
    CatalogueScratch scratch;
    CampaignBench bench(small_campaign());
    // The serial's comma and the note's quotes test CSV quoting too.
    set_device_under_test({awkwardDevice, "SN,1", "B", "note \"quoted\""});
    const CampaignRun run = run_campaign(scratch.dir.path());
    ASSERT_FALSE(run.dir.empty());

    const std::string csv = export_points(scratch.catalogue());
    EXPECT_THAT(csv_header(csv),
                ElementsAre("campaign_id", "started", "ended", "end", "device_name", "device_serial",
                            "device_revision", "note", "host", "mode", "phases", "frequency_Hz", "interleaving",
                            "cycle", "point", "vin_set_V", "vout_set_V", "duty_set_pct", "iout_set_A", "pout_set_W",
                            "vin_V", "err_vin_V", "iin_A", "err_iin_A", "pin_W", "err_pin_W", "vout_V", "err_vout_V",
                            "iout_A", "err_iout_A", "pout_W", "err_pout_W", "efficiency_pct", "efficiency_lower_pct",
                            "efficiency_upper_pct", "v3_V", "i3_A", "p3_W", "v4_V", "i4_A", "p4_W", "settle_s",
                            "settled"));
    // Checks every exported reading against the campaign's own data files.
    expect_export_holds_files(csv, {run.dir});
    const std::vector<CsvRecord> rows = read_csv(csv);
    ASSERT_EQ(rows.size(), 48u);  // 2 cycles x 2 output voltages x 3 input voltages x 4 load currents
    const Consigne setpoints = small_campaign();
    std::set<std::string> vins, vouts, loads, cycles;
    for (size_t i = 0; i < rows.size(); ++i) {
        const CsvRecord& row = rows[i];
        EXPECT_EQ(row.at("device_name"), awkwardDevice);
        EXPECT_EQ(row.at("device_serial"), "SN,1");
        EXPECT_EQ(row.at("note"), "note \"quoted\"");
        EXPECT_EQ(row.at("mode"), "iout");
        EXPECT_EQ(c_number(row.at("phases")), setpoints.PHASE);
        EXPECT_EQ(c_number(row.at("frequency_Hz")), setpoints.FREQ);
        EXPECT_EQ(c_number(row.at("interleaving")), setpoints.INTERLEAVING);
        // Points are numbered across the whole campaign, 0 to 47, not restarted per cycle.
        EXPECT_EQ(row.at("point"), std::to_string(i));
        // In iout mode only current set-points apply, so the duty and power set-points stay empty.
        EXPECT_EQ(row.at("duty_set_pct"), "");
        EXPECT_EQ(row.at("pout_set_W"), "");
        EXPECT_EQ(row.at("settle_s"), "");  // no settle mode
        EXPECT_EQ(row.at("v3_V"), "");      // element 3 not measured
        // The set-points the readings were taken at: benchsim's converter follows them.
        EXPECT_NEAR(c_number(row.at("vin_V")), c_number(row.at("vin_set_V")), 0.1);
        EXPECT_NEAR(c_number(row.at("vout_V")), c_number(row.at("vout_set_V")), 0.1);
        EXPECT_NEAR(c_number(row.at("iout_A")), c_number(row.at("iout_set_A")), 0.1);
        // std::set orders strings, so "12" < "18" < "24" holds here only because they have the
        // same length.
        vins.insert(row.at("vin_set_V")), vouts.insert(row.at("vout_set_V"));
        loads.insert(row.at("iout_set_A")), cycles.insert(row.at("cycle"));
    }
    EXPECT_THAT(vins, ElementsAre("12", "18", "24"));
    EXPECT_THAT(vouts, ElementsAre("3", "5"));
    EXPECT_THAT(loads, ElementsAre("1", "2", "3", "4"));
    EXPECT_THAT(cycles, ElementsAre("0", "1"));
}

// Stopped after two of its four points and resumed: the four points, once each.
TEST(PerPointExport, AResumedCampaignHasAllItsPoints)
{
    CatalogueScratch scratch;
    CampaignBench bench(one_step_campaign(4));
    long points = 0;
    // Counts PointSaved events; the handle returned is released with forget_campaign_observer once
    // the first run is over.
    const int counting = observe_campaign([&points](const CampaignEvent& event) {
        points += event.kind == CampaignEventKind::PointSaved;
    });
    CampaignRun first;
    {
        // Scoped so the stop condition applies only to the first run and is gone before the
        // resume.
        StopPress stop([&] { return points >= 2; });
        first = run_campaign(scratch.dir.path());
    }
    forget_campaign_observer(counting);
    ASSERT_FALSE(first.dir.empty());
    // Fewer than four rows in the data file shows the first run did stop early.
    ASSERT_LT(data_files(first.dir).at(0).rows.size(), 4u);
    ResumePlan plan;
    std::string failure;
    // Returns 0 on success; otherwise failure holds the reason.
    ASSERT_EQ(read_resume_plan(first.dir.string(), benchConfig, plan, failure), 0) << failure;
    // The resume runs with the stopped campaign's own set-points.
    consigne = plan.setpoints;
    arm_resume(plan, consigne);
    fnct_start();
    ASSERT_EQ(data_files(first.dir).at(0).rows.size(), 4u);

    const std::string csv = export_points(scratch.catalogue());
    expect_export_holds_files(csv, {first.dir});
    const std::vector<CsvRecord> rows = read_csv(csv);
    // Each point appears once; none of those saved before the stop is exported twice.
    EXPECT_THAT(column(rows, "point"), ElementsAre("0", "1", "2", "3"));
    EXPECT_THAT(column(rows, "iout_set_A"), ElementsAre("1", "2", "3", "4"));
    // The end state is the campaign's, so every row gets the resumed run's completed.
    EXPECT_THAT(column(rows, "end"), ElementsAre("completed", "completed", "completed", "completed"));
}

// A campaign made before the catalogue, in settle mode: each point's settle
// time and whether it settled come from settle.txt.
TEST(PerPointExport, SettleTimesComeFromTheSideFile)
{
    CatalogueScratch scratch;
    CampaignRecord record;
    record.id = "settled-one";
    // Three points, so settle.txt gets three lines of file name, seconds and state, one per point
    // in order.
    const fs::path dir = make_campaign_dir(scratch.dir.path(), "2026_02_01-08h00m00s", 3, &record);
    const std::string file = data_files(dir).at(0).name;
    std::ofstream(dir / SETTLE_FILE_NAME) << file << "\t1.250\tsettled\n"
                                          << file << "\t30.000\tnot settled\n"
                                          << file << "\t0.500\tsettled\n";
    std::string failure;
    ASSERT_TRUE(catalogue_import(scratch.catalogue(), dir.string(), failure)) << failure;
    const std::vector<CsvRecord> rows = read_csv(export_points(scratch.catalogue()));
    // Seconds are exported without trailing zeros, and the state becomes 1 or 0.
    EXPECT_THAT(column(rows, "settle_s"), ElementsAre("1.25", "30", "0.5"));
    EXPECT_THAT(column(rows, "settled"), ElementsAre("1", "0", "1"));
}

// More points than a page: all of them, in order, each once.
TEST(PerPointExport, CampaignsLongerThanAPageComeOutWholeAndInOrder)
{
    CatalogueScratch scratch;
    std::string failure;
    for (const char* id : {"long-a", "long-b"}) {
        CampaignRecord record;
        record.id = id;
        // long-a gets the later start, 2026-03-02, yet is expected first in the export.
        record.started = std::string("2026-03-0") + (id[5] == 'a' ? "2" : "1");
        ASSERT_TRUE(catalogue_save_campaign(scratch.catalogue(), record, failure)) << failure;
        // One transaction around the 2345 inserts of each campaign.
        ASSERT_TRUE(scratch.catalogue().run("BEGIN", {}, failure)) << failure;
        // 2345 points, with vin equal to the point index, so each row's place can be checked by
        // value.
        for (long p = 0; p < 2345; ++p)
            ASSERT_TRUE(catalogue_add_point(scratch.catalogue(), id, {.index = p, .vin = double(p)}, failure))
                << failure;
        ASSERT_TRUE(scratch.catalogue().run("COMMIT", {}, failure)) << failure;
    }
    const std::vector<CsvRecord> rows = read_csv(export_points(scratch.catalogue()));
    ASSERT_EQ(rows.size(), 2u * 2345);
    for (size_t i = 0; i < rows.size(); ++i) {
        const size_t p = i % 2345;
        ASSERT_EQ(rows[i].at("campaign_id"), i < 2345 ? "long-a" : "long-b");
        ASSERT_EQ(rows[i].at("point"), std::to_string(p));
        // Whole-number voltages are expected back as plain integers.
        ASSERT_EQ(rows[i].at("vin_V"), std::to_string(p));
        ASSERT_EQ(rows[i].at("err_vin_V"), "");  // not given
    }
}

}  // namespace
