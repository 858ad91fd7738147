// What the catalogue's tests share: a scratch directory holding the campaign
// directories and an SQLite catalogue the program follows campaigns into,
// campaign directories made to order, and the campaigns and table of
// filters both engines are queried with.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "campaign/catalogue.h"
#include "tests/instruments/fixture.h"

struct CatalogueScratch {
    CatalogueScratch();
    ~CatalogueScratch();
    // The SQLite catalogue of the scratch directory, opened on first use.
    const Catalogue& catalogue();

    TempDir dir;
    std::filesystem::path catalogueFile;

private:
    Catalogue open_;
};

std::string read_file(const std::filesystem::path& path);

// A campaign directory with its consigne.xml and one data file of `rows`
// points at Vin 12 V, as the program writes them; with `record` beside them when given.
std::filesystem::path make_campaign_dir(const std::filesystem::path& parent, const std::string& name, int rows,
                                        const CampaignRecord* record = nullptr);

// Three campaigns: two run on benchsim (DCDC-12 rev B at 12 V completed,
// DCDC-12 rev C at 24 V stopped) and one of another bench made to order
// (an awkward name, rev B, at 12 V, failed, in 2025). Their ids in that order.
struct FilterCampaigns {
    std::vector<std::string> ids;
    std::vector<std::filesystem::path> dirs;
};
FilterCampaigns run_filter_campaigns(CatalogueScratch& scratch);

struct FilterCase {
    const char* name;
    CatalogueFilter filter;
    std::vector<std::string> expected;  // ids, in any order
};
std::vector<FilterCase> filter_cases(const std::vector<std::string>& ids);

std::vector<std::string> ids_of(const std::vector<CampaignRecord>& campaigns);

// The records of a CSV text (RFC 4180), each field under its header's name;
// a failure is added for text that is not valid CSV (a quote left open, a
// quote inside a field not quoted, a record of another width than the header).
using CsvRecord = std::map<std::string, std::string>;
std::vector<CsvRecord> read_csv(const std::string& text);
std::vector<std::string> csv_header(const std::string& text);

// The per-point export of what the filter finds, as one text.
std::string export_points(const Catalogue& catalogue, const CatalogueFilter& filter = {});

// The exported points of each campaign directory are its data files' rows,
// value for value and none more, read here from the files' own text: each
// reading and its bound under the file's header names, the lower efficiency
// bound from ErrMaxEfficiency and the upper from ErrMinEfficiency; and
// lower <= efficiency <= upper wherever both are finite.
void expect_export_holds_files(const std::string& csv, const std::vector<std::filesystem::path>& dirs);
