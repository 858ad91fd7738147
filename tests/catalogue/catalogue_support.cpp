#include "tests/catalogue/catalogue_support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "campaign/campaign_run.h"
#include "campaign/measure_point.h"
#include "campaign/result_files.h"
#include "config/setpoint_file.h"
#include "tests/campaign/campaign_bench.h"

namespace fs = std::filesystem;

namespace {

const std::string otherDevice = std::string("other \xFF \"board\"; DELETE FROM points; --");

std::string today_utc()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

}  // namespace

CatalogueScratch::CatalogueScratch() : catalogueFile(dir.path() / "catalogue.sqlite")
{
    keep_campaign_records("test");
    keep_campaign_catalogue();
    copy_text(benchConfig.racine, dir.path().c_str());
    set_catalogue_target(catalogueFile.string());
    set_device_under_test({});
}

CatalogueScratch::~CatalogueScratch()
{
    set_catalogue_target("");
    benchConfig.racine[0] = '\0';
}

const Catalogue& CatalogueScratch::catalogue()
{
    std::string failure;
    if (!open_.db && !open_catalogue(catalogueFile.string(), open_, failure)) ADD_FAILURE() << failure;
    return open_;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path make_campaign_dir(const fs::path& parent, const std::string& name, int rows, const CampaignRecord* record)
{
    const fs::path dir = parent / name;
    fs::create_directories(dir);
    const Consigne kept = consigne;
    consigne = one_step_campaign(rows);
    save_consigne_xml((dir / "consigne.xml").c_str());
    std::ofstream data(dir / data_file_name(consigne.PHASE, consigne.Mode_Iout, 12.0, consigne.Vout_START, 0));
    consigne = kept;
    const BenchConfig noChannels{};
    data << data_header(noChannels);
    for (int i = 0; i < rows; ++i) {
        MeasurePoint point{};
        point.Vin = 12.0, point.Iin = 0.5 + 0.1 * i, point.Pin = point.Vin * point.Iin;
        point.Vout = 3.3, point.Iout = 1.0 + i, point.Pout = point.Vout * point.Iout;
        point.Efficiency = 80.0 + i, point.ErrMinEfficiency = 79.5 + i, point.ErrMaxEfficiency = 80.5 + i;
        data << data_row(i, point, noChannels);
    }
    if (record) {
        std::string failure;
        EXPECT_TRUE(write_campaign_record(dir.string(), *record, failure)) << failure;
    }
    return dir;
}

FilterCampaigns run_filter_campaigns(CatalogueScratch& scratch)
{
    FilterCampaigns made;
    const fs::path root = scratch.dir.path() / "campaigns";
    fs::create_directories(root);
    CampaignBench bench(one_step_campaign(2));
    auto run = [&](const std::string& revision, double vin, bool stop) {
        Consigne setpoints = one_step_campaign(2);
        setpoints.Vin_START = setpoints.Vin_STOP = vin;
        consigne = setpoints;
        set_device_under_test({"DCDC-12", "SN-1", revision, "x' OR '1'='1"});
        long points = 0;
        const int counting = observe_campaign([&points](const CampaignEvent& event) {
            points += event.kind == CampaignEventKind::PointSaved;
        });
        StopPress press([&] { return stop && points >= 1; });
        const CampaignRun campaign = run_campaign(root);
        forget_campaign_observer(counting);
        CampaignRecord record;
        EXPECT_TRUE(read_campaign_record(campaign.dir.string(), record));
        made.ids.push_back(record.id);
        made.dirs.push_back(campaign.dir);
    };
    run("B", 12.0, false);
    run("C", 24.0, true);
    CampaignRecord other;
    other.id = "2025-06-01T08:00:00Z-other";
    other.device = {otherDevice, "SN-9", "B", ""};
    other.host = "bench-2";
    other.started = "2025-06-01T08:00:00Z";
    other.ended = "2025-06-01T09:00:00Z";
    other.end = "failed";
    other.vinMin = other.vinMax = 12.0;
    made.dirs.push_back(make_campaign_dir(root, "2025_06_01-10h00m00s", 3, &other));
    made.ids.push_back(other.id);
    std::string failure;
    EXPECT_TRUE(catalogue_import(scratch.catalogue(), made.dirs.back().string(), failure)) << failure;
    return made;
}

std::vector<FilterCase> filter_cases(const std::vector<std::string>& ids)
{
    const std::string& a = ids.at(0);  // DCDC-12 B, 12 V, completed, today
    const std::string& b = ids.at(1);  // DCDC-12 C, 24 V, stopped, today
    const std::string& c = ids.at(2);  // other, B, 12 V, failed, bench-2, 2025-06-01
    const std::string today = today_utc();  // a and b started within the same second or two
    return {
        {"no filter", {}, {b, a, c}},
        {"device", {.device = "DCDC-12"}, {b, a}},
        {"device typed with bytes and SQL", {.device = otherDevice}, {c}},
        {"device as an SQL fragment", {.device = "x' OR '1'='1"}, {}},
        {"revision", {.revision = "B"}, {a, c}},
        {"device and revision", {.device = "DCDC-12", .revision = "C"}, {b}},
        {"bench", {.bench = "bench-2"}, {c}},
        {"from today", {.from = today}, {b, a}},
        {"to a day in 2025", {.to = "2025-06-01"}, {c}},
        {"a range of 2025", {.from = "2025-01-01", .to = "2025-12-31"}, {c}},
        {"Vin around 24 V", {.vinMin = 20.0, .vinMax = 30.0}, {b}},
        {"Vin 12 V exactly", {.vinMin = 12.0, .vinMax = 12.0}, {a, c}},
        {"Vin from 13 V", {.vinMin = 13.0}, {b}},
        {"Vin up to 50 V", {.vinMax = 50.0}, {b, a, c}},
        {"completed", {.end = "completed"}, {a}},
        {"stopped", {.end = "stopped"}, {b}},
        {"failed", {.end = "failed"}, {c}},
        {"nothing matches", {.device = "DCDC-12", .end = "failed"}, {}},
    };
}

std::vector<std::string> ids_of(const std::vector<CampaignRecord>& campaigns)
{
    std::vector<std::string> ids;
    for (const CampaignRecord& campaign : campaigns) ids.push_back(campaign.id);
    return ids;
}
