// The CATALOGUE panel in the started program: the device typed there is the
// one the next Start records; filters find campaigns, and the one chosen
// opens in the Results panel from the catalogue alone, its folder gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "campaign/catalogue.h"
#include "tests/app/app_fixture.h"
#include "tests/catalogue/catalogue_support.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit_qt.h"
#include "ui/catalogue_panel.h"
#include "ui/results_view.h"

namespace fs = std::filesystem;

namespace {

class CataloguePanelTest : public AppTest {
protected:
    // Sets the control's text and then dispatches a commit, as if the user had edited it.
    void type(const char* control, const std::string& text)
    {
        SetCtrlVal(catalogue_panel(), control, text.c_str());
        DispatchCommit(catalogue_panel(), PanelControl(catalogue_panel(), control));
    }
};

TEST_F(CataloguePanelTest, TheDeviceTypedIsTheOneTheNextStartRecords)
{
    start();
    show_catalogue_panel();
    // Quotes, a non-ASCII letter and SQL text must reach the device record as typed.
    type("CATALOGUE_DEVICE", "DCDC-12 \"β\"; DROP TABLE campaigns");
    type("CATALOGUE_REVISION", "C");
    type("CATALOGUE_NOTE", "after the rework");
    EXPECT_EQ(device_under_test().name, "DCDC-12 \"β\"; DROP TABLE campaigns");
    EXPECT_EQ(device_under_test().revision, "C");
    EXPECT_EQ(device_under_test().note, "after the rework");
}

TEST_F(CataloguePanelTest, FiltersFindCampaignsThatOpenWithoutTheirFolders)
{
    start();
    CatalogueScratch scratch;
    CampaignRecord one, two;
    one.id = "one", one.device = {"DCDC-12", "", "B", ""}, one.started = "2026-01-02T10:00:00Z", one.end = "completed";
    two.id = "two", two.device = {"DCDC-48", "", "A", ""}, two.started = "2026-01-03T10:00:00Z", two.end = "stopped";
    // The folders hold 4 and 3 points, which the point counts plotted below rely on.
    const fs::path first = make_campaign_dir(scratch.dir.path(), "a", 4, &one);
    const fs::path second = make_campaign_dir(scratch.dir.path(), "b", 3, &two);
    std::string failure;
    for (const fs::path& dir : {first, second}) ASSERT_TRUE(catalogue_import(scratch.catalogue(), dir.string(), failure));
    // With campaign one's folder deleted, opening it must work from the catalogue alone.
    fs::remove_all(first);

    show_catalogue_panel();
    // Returns the number found, or -1 when a filter cannot be read.
    EXPECT_EQ(find_catalogued_campaigns(), 2);
    type("CATALOGUE_FILTER_DEVICE", "DCDC-12");
    EXPECT_EQ(find_catalogued_campaigns(), 1);
    type("CATALOGUE_FILTER_VIN_MIN", "twelve");
    // A minimum that is not a number makes the search fail with -1.
    EXPECT_EQ(find_catalogued_campaigns(), -1);
    type("CATALOGUE_FILTER_VIN_MIN", "11.5");
    ASSERT_EQ(find_catalogued_campaigns(), 1);

    // Only campaign one is listed, so index 0 opens its 4 points alone.
    ASSERT_TRUE(open_catalogued_campaign(0, false));
    EXPECT_EQ(GraphPointCount(results_panel(), RESULTS_PLOT), 4);
    type("CATALOGUE_FILTER_DEVICE", "");
    type("CATALOGUE_FILTER_VIN_MIN", "");
    ASSERT_EQ(find_catalogued_campaigns(), 2);
    // Index 0 is now campaign two's 3 points, added to the 4 already shown: 7.
    ASSERT_TRUE(open_catalogued_campaign(0, true));  // the latest, overlaid
    EXPECT_EQ(GraphPointCount(results_panel(), RESULTS_PLOT), 7);
    // An index past the two found opens nothing.
    EXPECT_FALSE(open_catalogued_campaign(5, false));
}

// A part of the device in another case finds it; a date in the locale's
// short form filters, one that is none is refused beside the field; Export
// writes the points found, as --query --points does.
TEST_F(CataloguePanelTest, SearchByAPartDatesOfTheLocaleAndExport)
{
    start();
    CatalogueScratch scratch;
    CampaignRecord one, two;
    one.id = "one", one.device = {"BUCK-5V", "", "B", ""}, one.started = "2026-12-18T10:00:00Z";
    two.id = "two", two.device = {"BOOST-12V", "", "A", ""}, two.started = "2026-12-19T10:00:00Z";
    std::string failure;
    for (const CampaignRecord* record : {&one, &two})
        ASSERT_TRUE(catalogue_import(
            scratch.catalogue(), make_campaign_dir(scratch.dir.path(), record->id, 3, record).string(), failure));
    show_catalogue_panel();
    type("CATALOGUE_FILTER_DEVICE", "buck");
    EXPECT_EQ(find_catalogued_campaigns(), 1);
    type("CATALOGUE_FILTER_DEVICE", "");
    // Under this locale the short date form is day/month/year.
    setenv("LC_TIME", "fr_FR.UTF-8", 1);
    // Up to 18 December keeps the campaign started that day and drops the one from the 19th.
    type("CATALOGUE_FILTER_TO", "18/12/2026");
    EXPECT_EQ(find_catalogued_campaigns(), 1);
    type("CATALOGUE_FILTER_TO", "31/02/2026");
    // 31 February is refused with -1, and the reason is written next to the field.
    EXPECT_EQ(find_catalogued_campaigns(), -1);
    std::string problem;
    GetCtrlVal(catalogue_panel(), "CATALOGUE_FILTER_DATE_PROBLEM", problem);
    EXPECT_EQ(problem, "To: 31/02/2026 is no date: there is no day 31 in 2026-02");
    unsetenv("LC_TIME");
    // With the locale unset, the ISO form is accepted and the problem text is cleared.
    type("CATALOGUE_FILTER_TO", "2026-12-19");
    EXPECT_EQ(find_catalogued_campaigns(), 2);
    GetCtrlVal(catalogue_panel(), "CATALOGUE_FILTER_DATE_PROBLEM", problem);
    EXPECT_EQ(problem, "");

    // Static, so the captureless responder lambda can read it.
    static fs::path out;
    out = scratch.dir.path() / "points.csv";
    SetDialogResponder([](const char*, const std::string&) { return out.string(); });
    DispatchCommit(catalogue_panel(), PanelControl(catalogue_panel(), "CATALOGUE_EXPORT"));
    SetDialogResponder(nullptr);
    const std::string csv = read_file(out);
    // 3 points in each of the two campaigns found; the file must match export_points byte for
    // byte.
    EXPECT_EQ(read_csv(csv).size(), 6u);
    EXPECT_EQ(csv, export_points(scratch.catalogue()));
    // A directory cannot be written to as the export file.
    EXPECT_FALSE(export_catalogued_points(scratch.dir.path().string()));  // a directory
}

}  // namespace
