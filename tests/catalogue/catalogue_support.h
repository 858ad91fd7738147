// What the catalogue's tests share: a scratch directory holding the campaign
// directories and an SQLite catalogue the program follows campaigns into,
// campaign directories made to order, and the campaigns and table of
// filters both engines are queried with.
#pragma once

#include <filesystem>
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
