/*
 * Provides shared support for the catalogue tests. A scratch fixture points the global bench root
 * and catalogue target at a temporary directory. Helpers build campaign directories with data
 * files and records, and a set of three campaigns (two run on the bench, one made by hand and
 * imported) comes with a table of filters and the ids each should find. A strict CSV reader and a
 * check that a points export matches the campaigns' data files complete it. CatalogueScratch must
 * outlive everything else here, since the other helpers rely on the globals it sets and its
 * destructor clears.
 */
#include "tests/catalogue/catalogue_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Mixes a byte outside ASCII, double quotes and SQL text, so the filters must match it as plain
// bytes; it serves both as the made-up campaign's device and as a filter value.
const std::string otherDevice = std::string("other \xFF \"board\"; DELETE FROM points; --");

// Gives today's date in UTC as YYYY-MM-DD (ten characters and the terminator, within the 16-byte
// buffer), for a filter starting on the day the bench campaigns ran.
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

// catalogueFile is built from dir, which works only because dir is declared before it in the
// struct.
CatalogueScratch::CatalogueScratch() : catalogueFile(dir.path() / "catalogue.sqlite")
{
    keep_campaign_records("test");
    keep_campaign_catalogue();
    // Makes the scratch directory the bench root, so anything written under the root lands in the
    // temporary directory.
    copy_text(benchConfig.racine, dir.path().c_str());
    set_catalogue_target(catalogueFile.string());
    // Clears the device so one from an earlier test is not carried into this one.
    set_device_under_test({});
}

CatalogueScratch::~CatalogueScratch()
{
    // Resets the globals the constructor set, so a later test does not write into the removed
    // directory.
    set_catalogue_target("");
    benchConfig.racine[0] = '\0';
}

const Catalogue& CatalogueScratch::catalogue()
{
    std::string failure;
    // Opens the catalogue on first use only; a failed open adds a non-fatal failure and returns
    // the unopened catalogue, and the next call tries again.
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
    // The global consigne is swapped for a one-step campaign only while the XML and the data file
    // name are produced, then restored before any row is written.
    const Consigne kept = consigne;
    consigne = one_step_campaign(rows);
    save_consigne_xml((dir / "consigne.xml").c_str());
    std::ofstream data(dir / data_file_name(consigne.PHASE, consigne.Mode_Iout, 12.0, consigne.Vout_START, 0));
    consigne = kept;
    // A default BenchConfig is used for both the header and the rows, so their columns agree.
    const BenchConfig noChannels{};
    data << data_header(noChannels);
    for (int i = 0; i < rows; ++i) {
        MeasurePoint point{};
        // For row i = 2 this gives Iin 0.7 and Pin 8.4, Iout 3 and Pout 9.9, and efficiency 82
        // between 81.5 and 82.5.
        point.Vin = 12.0, point.Iin = 0.5 + 0.1 * i, point.Pin = point.Vin * point.Iin;
        point.Vout = 3.3, point.Iout = 1.0 + i, point.Pout = point.Vout * point.Iout;
        // As the program writes them: ErrMinEfficiency the upper bound, ErrMaxEfficiency the lower.
        point.Efficiency = 80.0 + i, point.ErrMinEfficiency = 80.5 + i, point.ErrMaxEfficiency = 79.5 + i;
        data << data_row(i, point, noChannels);
    }
    // Without a record the directory holds only consigne.xml and its data file.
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
    // Each run sets Vin start and stop to one value, so the campaign's Vin range is that single
    // voltage. It uses a note holding SQL text and counts saved points through an observer that is
    // removed once the run returns.
    auto run = [&](const std::string& revision, double vin, bool stop) {
        Consigne setpoints = one_step_campaign(2);
        setpoints.Vin_START = setpoints.Vin_STOP = vin;
        consigne = setpoints;
        set_device_under_test({"DCDC-12", "SN-1", revision, "x' OR '1'='1"});
        long points = 0;
        const int counting = observe_campaign([&points](const CampaignEvent& event) {
            points += event.kind == CampaignEventKind::PointSaved;
        });
        // With stop set, the press fires once a point has been saved, so the "C" run ends as
        // stopped rather than completed.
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
    // Only this hand-made campaign is imported here; the filter cases expect the two runs in the
    // catalogue without an import.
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
    // Covers case-insensitive matching on a part of a text, "%" and "_" taken as literal
    // characters, SQL fragments taken as text, and open and closed date and Vin ranges; "from
    // today" leaves out c, which started in 2025.
    return {
        {"no filter", {}, {b, a, c}},
        {"device", {.device = "DCDC-12"}, {b, a}},
        {"device typed with bytes and SQL", {.device = otherDevice}, {c}},
        {"device as an SQL fragment", {.device = "x' OR '1'='1"}, {}},
        {"a part of the device, in lower case", {.device = "dcdc"}, {b, a}},
        {"a part with bytes, quotes and SQL, in upper case", {.device = "\xFF \"BOARD\"; DELETE"}, {c}},
        {"a percent sign is text", {.device = "DCDC%"}, {}},
        {"an underscore is text", {.device = "DC_C"}, {}},
        {"a serial, in lower case", {.serial = "sn-9"}, {c}},
        {"a note as SQL text", {.note = "' or '1'='1"}, {b, a}},
        {"a note's percent sign is text", {.note = "%"}, {}},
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

namespace {

// The records of a CSV text as lists of fields.
std::vector<std::vector<std::string>> csv_records(const std::string& text)
{
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    // quoted is true inside quotes; wasQuoted marks a field that began with a quote, after whose
    // closing quote only a comma or line end may follow.
    bool quoted = false, wasQuoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside quotes is one quote character: "a""b" reads as a"b.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += '"', ++i;
            else if (c == '"') quoted = false;
            else field += c;
        } else if (c == '"') {
            // A quote may only open a field, as its first character.
            if (!field.empty() || wasQuoted) ADD_FAILURE() << "a quote inside a field not quoted, at " << i;
            quoted = wasQuoted = true;
        } else if (c == ',' || c == '\n') {
            record.push_back(field);
            field.clear();
            wasQuoted = false;
            // A line end closes both the field and the record, so every record must end with one.
            if (c == '\n') records.push_back(std::move(record)), record.clear();
        } else {
            if (wasQuoted) ADD_FAILURE() << "text after a closing quote, at " << i;
            field += c;
        }
    }
    if (quoted) ADD_FAILURE() << "a quote left open";
    // Text such as "a,b" without a final line end is reported; empty text gives no records.
    if (!field.empty() || !record.empty()) ADD_FAILURE() << "the last record has no line end";
    return records;
}

std::vector<double> numbers(const std::vector<std::string>& texts)
{
    std::vector<double> values;
    for (const std::string& text : texts) values.push_back(c_number(text));
    return values;
}

}  // namespace

std::vector<std::string> csv_header(const std::string& text)
{
    const auto records = csv_records(text);
    // Empty text gives an empty header.
    return records.empty() ? std::vector<std::string>{} : records[0];
}

std::vector<CsvRecord> read_csv(const std::string& text)
{
    const auto records = csv_records(text);
    std::vector<CsvRecord> read;
    if (records.empty()) return read;
    // Record 0 is the header; a record of another width is reported and skipped, so the records
    // after it are still read.
    for (size_t r = 1; r < records.size(); ++r) {
        if (records[r].size() != records[0].size()) {
            ADD_FAILURE() << "record " << r << " has " << records[r].size() << " fields, the header "
                          << records[0].size();
            continue;
        }
        CsvRecord record;
        // If two header names are the same, the later field overwrites the earlier one in the map.
        for (size_t f = 0; f < records[0].size(); ++f) record[records[0][f]] = records[r][f];
        read.push_back(std::move(record));
    }
    return read;
}

std::string export_points(const Catalogue& catalogue, const CatalogueFilter& filter)
{
    std::string csv, failure;
    // The callback appends each piece of text and always returns true.
    EXPECT_TRUE(catalogue_export_points(
        catalogue, filter, [&csv](const std::string& text) { return csv += text, true; }, failure))
        << failure;
    return csv;
}

void expect_export_holds_files(const std::string& csv, const std::vector<fs::path>& dirs)
{
    // The export's column and the data file's, side by side.
    const std::pair<const char*, const char*> columns[] = {
        {"vin_V", "Vin(V)"},           {"err_vin_V", "ErrVin(V)"},    {"iin_A", "Iin(A)"},
        {"err_iin_A", "ErrIin(A)"},    {"pin_W", "Pin(W)"},           {"err_pin_W", "ErrPin(W)"},
        {"vout_V", "Vout(V)"},         {"err_vout_V", "ErrVout(V)"},  {"iout_A", "Iout(A)"},
        {"err_iout_A", "ErrIout(A)"},  {"pout_W", "Pout(W)"},         {"err_pout_W", "ErrPout(W)"},
        {"efficiency_pct", "Efficiency (%)"},
        {"efficiency_lower_pct", "ErrMaxEfficiency (%)"},
        {"efficiency_upper_pct", "ErrMinEfficiency (%)"},
    };
    // The export is parsed once, and its rows are then sorted out by campaign_id for each
    // directory.
    const std::vector<CsvRecord> exported = read_csv(csv);
    for (const fs::path& dir : dirs) {
        SCOPED_TRACE(dir.string());
        CampaignRecord record;
        ASSERT_TRUE(read_campaign_record(dir.string(), record));
        std::vector<std::vector<double>> fromExport, fromFiles;
        for (const CsvRecord& row : exported) {
            if (row.at("campaign_id") != record.id) continue;
            std::vector<std::string> texts;
            // The order of the columns table fixes the order within each vector, so export rows
            // and file rows compare position by position.
            for (const auto& [name, header] : columns) texts.push_back(row.at(name));
            fromExport.push_back(numbers(texts));
            const double efficiency = c_number(row.at("efficiency_pct"));
            const double lower = c_number(row.at("efficiency_lower_pct"));
            const double upper = c_number(row.at("efficiency_upper_pct"));
            // The bound checks run only when both values are finite, so rows with NaN or infinite
            // values are not checked against their bounds.
            if (std::isfinite(lower) && std::isfinite(efficiency)) EXPECT_LE(lower, efficiency);
            if (std::isfinite(upper) && std::isfinite(efficiency)) EXPECT_LE(efficiency, upper);
        }
        for (const DataFile& file : data_files(dir))
            for (size_t row = 0; row < file.rows.size(); ++row) {
                std::vector<double> values;
                for (const auto& [name, header] : columns) values.push_back(file.value(row, header));
                fromFiles.push_back(values);
            }
        // Without this, an export and data files that were both empty would compare equal.
        ASSERT_FALSE(fromFiles.empty());
        // Sorting both sides makes the comparison independent of row order; the values must still
        // match exactly.
        std::sort(fromExport.begin(), fromExport.end());
        std::sort(fromFiles.begin(), fromFiles.end());
        EXPECT_EQ(fromExport, fromFiles);
    }
}
