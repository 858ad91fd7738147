// Campaigns read back from their directories: a campaign run on benchsim
// reopens onto the points the live plot drew; damaged directories still
// open; the log's instrument identities; overlays; the HTML report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "campaign/results.h"
#include "config/setpoint_file.h"
#include "model/campaign_state.h"
#include "tests/campaign/campaign_bench.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit_qt.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
namespace fs = std::filesystem;

namespace {

// A curve as a graph shows it: name, colour and points with their bars.
struct ShownCurve {
    std::string name;
    // RGB without the alpha byte, as 0xRRGGBB.
    unsigned colour;
    std::vector<std::array<double, 4>> points;  // x, y, low, high
};

// Two passes. The first maps each error-bar plottable to the plottable it belongs to. The second
// reads every QCPCurve in plot order, pairing point k with bar k, and skips plottables of other
// kinds. A curve without bars gets low and high equal to its value, from a zero-initialised
// QCPErrorBarsData.
std::vector<ShownCurve> curves_on(QCustomPlot* plot)
{
    std::vector<ShownCurve> shown;
    std::map<QCPAbstractPlottable*, QCPErrorBars*> bars;
    for (int i = 0; i < plot->plottableCount(); ++i)
        if (auto* b = qobject_cast<QCPErrorBars*>(plot->plottable(i))) bars[b->dataPlottable()] = b;
    for (int i = 0; i < plot->plottableCount(); ++i) {
        auto* curve = qobject_cast<QCPCurve*>(plot->plottable(i));
        if (!curve) continue;
        // The mask drops the alpha byte so colours compare as 0xRRGGBB.
        ShownCurve c{curve->name().toStdString(), curve->pen().color().rgb() & 0xFFFFFFu, {}};
        int k = 0;
        for (auto p = curve->data()->constBegin(); p != curve->data()->constEnd(); ++p, ++k) {
            const QCPErrorBarsData e = bars.count(curve) ? bars[curve]->data()->at(k) : QCPErrorBarsData();
            c.points.push_back({p->key, p->value, p->value - e.errorMinus, p->value + e.errorPlus});
        }
        shown.push_back(c);
    }
    return shown;
}

// The graph panel's plot control, or null if that control is not a QCustomPlot.
QCustomPlot* graph_plot() { return qobject_cast<QCustomPlot*>(PanelControl(benchConfig.panels[GRAPH].handle, GRAPH_PLOT)); }

// The file keeps five significant digits of what the live plot was given.
void expect_same_curves(const std::vector<ShownCurve>& live, const std::vector<ShownCurve>& reopened)
{
    // Each value must match within 1e-4 of its own size (93.241 within about 0.0093), so a live
    // value of 0 must reopen as exactly 0.
    ASSERT_EQ(live.size(), reopened.size());
    for (size_t c = 0; c < live.size(); ++c) {
        SCOPED_TRACE(live[c].name);
        EXPECT_EQ(reopened[c].name, live[c].name);
        EXPECT_EQ(reopened[c].colour, live[c].colour);
        ASSERT_EQ(reopened[c].points.size(), live[c].points.size());
        for (size_t p = 0; p < live[c].points.size(); ++p)
            for (size_t v = 0; v < 4; ++v)
                EXPECT_NEAR(reopened[c].points[p][v], live[c].points[p][v], 1e-4 * std::fabs(live[c].points[p][v]));
    }
}

class ResultsTest : public testing::Test {
protected:
    void SetUp() override
    {
        start_panels();
        // errorSum is reset so an error count left by an earlier test does not carry into this
        // one.
        errorSum = 0;
    }
    TempDir results;
};

TEST_F(ResultsTest, AReopenedCampaignPlotsThePointsTheLivePlotDrew)
{
    const Consigne setpoints = small_campaign();
    CampaignBench bench(setpoints);
    const CampaignRun run = run_campaign(results.path());
    ASSERT_FALSE(run.dir.empty());
    const std::vector<ShownCurve> live = curves_on(graph_plot());
    // 12 curves, one per step: Vin 12, 18 and 24 (step 6), Vout 3 and 5, and two cycles.
    ASSERT_EQ(live.size(), 12u);

    const CampaignResults campaign = read_campaign(run.dir.string());
    EXPECT_THAT(campaign.skipped, IsEmpty());
    ASSERT_EQ(campaign.steps.size(), 12u);
    // Steps come in the order the live plot drew them, from the first file of cycle 0 to the last
    // of cycle 1, since the curves are compared index by index below.
    EXPECT_EQ(campaign.steps[0].file, "Ph_4_Vin12.0_Vout_3.0_C0.dat");
    EXPECT_EQ(campaign.steps[11].file, "Ph_4_Vin24.0_Vout_5.0_C1.dat");
    EXPECT_EQ(campaign.steps[11].cycle, 1);
    EXPECT_DOUBLE_EQ(campaign.steps[11].target, 5.0);
    for (const CampaignStep& step : campaign.steps) {
        EXPECT_TRUE(step.data.ours);
        EXPECT_EQ(step.data.rows.size(), 4u) << step.file;
        // 20 columns: the fixed ones only, with no optional column written.
        EXPECT_EQ(step.data.columns.size(), 20u) << step.file;
    }
    ASSERT_TRUE(campaign.setpointsRead);
    EXPECT_EQ(campaign.setpoints.NB_CYCLE, 2);
    EXPECT_EQ(campaign.setpoints.Vin_STEP, 6);

    // Drawn on the graph the way the results window draws it.
    DeleteGraphPlot(benchConfig.panels[GRAPH].handle, GRAPH_PLOT, true);
    // Index 0 of 1: a single campaign, so the curve names carry no campaign prefix.
    for (const GraphCurve& curve : campaign_curves(campaign, RESULT_X_PIN, RESULT_Y_EFFICIENCY, 0, 1))
        PlotCurve(benchConfig.panels[GRAPH].handle, GRAPH_PLOT, curve);
    const std::vector<ShownCurve> reopened = curves_on(graph_plot());
    expect_same_curves(live, reopened);

    // And the files' own numbers, read here: each point at its row's Pin and efficiency.
    const std::vector<DataFile> files = data_files(run.dir);
    ASSERT_EQ(reopened.size(), campaign.steps.size());
    for (size_t c = 0; c < reopened.size(); ++c) {
        // Matched by name, so the order data_files returns does not matter.
        const auto file = std::find_if(files.begin(), files.end(),
                                       [&](const DataFile& f) { return f.name == campaign.steps[c].file; });
        ASSERT_NE(file, files.end()) << campaign.steps[c].file;
        ASSERT_EQ(reopened[c].points.size(), file->rows.size()) << file->name;
        for (size_t r = 0; r < file->rows.size(); ++r) {
            EXPECT_EQ(reopened[c].points[r][0], file->value(r, "Pin(W)")) << file->name << " row " << r;
            EXPECT_EQ(reopened[c].points[r][1], file->value(r, "Efficiency (%)")) << file->name << " row " << r;
        }
    }
}

TEST_F(ResultsTest, DamagedDirectoriesOpenAsFarAsTheyAreSound)
{
    // A directory named like a campaign, holding a cut data file, a foreign .dat, a truncated
    // setpoint file and a subdirectory named like a data file.
    const fs::path dir = results.path() / "2024_01_02-03h04m05s";
    fs::create_directories(dir);
    const std::string header = "temps(s)\tVin(V)\tPin(W)\tPout(W)\tEfficiency (%)\n";
    std::ofstream(dir / "Ph_1_Vin12.0_ALPHA_40.0_C0.dat") << header << "3\t1.2E+01\t5.0E+00\t4.5E+00\t9.0E+01\n4\t1.2E+01\t6.0";
    std::ofstream(dir / "notes.dat") << "bench 3, probe on the left\n";
    std::ofstream(dir / "consigne.xml") << "<consigne><PHASE>";
    // The subdirectory becomes neither a step nor a skipped entry: there are two steps, not three.
    fs::create_directories(dir / "sub.dat");

    // The trailing slash still leaves the directory's own name as the campaign name.
    const CampaignResults campaign = read_campaign(dir.string() + "/");
    EXPECT_EQ(campaign.name, "2024_01_02-03h04m05s");
    EXPECT_FALSE(campaign.setpointsRead);
    ASSERT_EQ(campaign.steps.size(), 2u);
    EXPECT_EQ(campaign.steps[0].file, "Ph_1_Vin12.0_ALPHA_40.0_C0.dat");
    // ALPHA in the file name makes this a duty step, named below by its duty of 40.0 %.
    EXPECT_TRUE(campaign.steps[0].duty);
    EXPECT_THAT(campaign.skipped,
                ElementsAre("Ph_1_Vin12.0_ALPHA_40.0_C0.dat: skipped row cut short (line 3)",
                            "notes.dat: skipped no \"temps(s)\" header, not a data file (line 1)"));

    // Without bound columns: the points without bars; the foreign file: a curve with no point.
    const std::vector<GraphCurve> curves = campaign_curves(campaign, RESULT_X_POUT, RESULT_Y_LOSSES, 0, 1);
    ASSERT_EQ(curves.size(), 2u);
    EXPECT_EQ(curves[0].name, "Vin 12.0 V, duty 40.0 %");
    EXPECT_THAT(curves[0].x, ElementsAre(4.5));
    // Losses are Pin - Pout: 5.0 - 4.5 = 0.5 at Pout 4.5.
    EXPECT_THAT(curves[0].y, ElementsAre(0.5));
    // The file has no ErrPin or ErrPout column, so the curve has no bounds.
    EXPECT_THAT(curves[0].low, IsEmpty());
    EXPECT_EQ(curves[1].name, "notes.dat");
    EXPECT_THAT(curves[1].x, IsEmpty());

    const std::string html = campaign_report_html(campaign);
    // The report says the setpoint file could not be read, and the skip reason's quotes are
    // escaped as &quot;.
    EXPECT_THAT(html, HasSubstr("consigne.xml is missing or unreadable"));
    EXPECT_THAT(html, HasSubstr("<li>notes.dat: skipped no &quot;temps(s)&quot; header"));
}

// A data file written here by hand: 120 W in with a 0.36 W bound, 100 W out
// with a 0.5 W bound. Its loss is 20 W, its bar 0.86 W either side, drawn
// against Pout, in the results window and in the report alike.
TEST_F(ResultsTest, LossesArePinLessPoutWithBothPowerBoundsAgainstPout)
{
    const fs::path dir = results.path() / "2024_01_02-03h04m05s";
    fs::create_directories(dir);
    std::ofstream(dir / "Ph_1_Vin12.0_Vout_5.0_C0.dat")
        << "temps(s)\tPin(W)\tErrPin(W)\tPout(W)\tErrPout(W)\tEfficiency (%)\n"
        << "3\t1.2000E+02\t3.6000E-01\t1.0000E+02\t5.0000E-01\t8.3333E+01\n";

    const CampaignResults campaign = read_campaign(dir.string());
    const std::vector<GraphCurve> losses = campaign_curves(campaign, RESULT_X_POUT, RESULT_Y_LOSSES, 0, 1);
    ASSERT_EQ(losses.size(), 1u);
    ASSERT_EQ(losses[0].x.size(), 1u);
    EXPECT_DOUBLE_EQ(losses[0].x[0], 100);
    EXPECT_DOUBLE_EQ(losses[0].y[0], 20);
    ASSERT_EQ(losses[0].low.size(), 1u);
    EXPECT_NEAR(losses[0].low[0], 19.14, 1e-9);   // 20 - (0.36 + 0.5)
    EXPECT_NEAR(losses[0].high[0], 20.86, 1e-9);  // 20 + (0.36 + 0.5)

    const std::string html = campaign_report_html(campaign);
    // Both plots of the report are present, named by their alt text, for the same file the results
    // window drew.
    EXPECT_THAT(html, HasSubstr("<img alt=\"Efficiency (%) against Pin (W)\""));
    EXPECT_THAT(html, HasSubstr("<img alt=\"Losses Pin - Pout (W) against Pout (W)\""));
}

TEST(InstrumentIdentities, AreTheConnectionLinesOfTheLog)
{
    // Lines come with and without a timestamp prefix. After 'INSTRUMENT <slot>' and '+++' come
    // manufacturer, model, serial number and firmware in that order, read without their trailing
    // spaces. 'FAIL' marks a slot that did not connect, and the stray trace line yields no
    // identity.
    const std::vector<std::string> log = {
        "2026/12/15-07h00m00s \tINSTRUMENT POWER ",
        "2026/12/15-07h00m00s \t+++",
        "2026/12/15-07h00m00s \t  Velmora ",
        "2026/12/15-07h00m00s \t  PSU-60 ",
        "2026/12/15-07h00m00s \t  SN123 ",
        "2026/12/15-07h00m00s \t  1.02 ",
        "INSTRUMENT LOAD ",
        "  FAIL",
        " trace line",
        "INSTRUMENT PM ",
        "+++",
        "  Korvex ",
        "  WT-4 ",
        "START",
    };
    const std::vector<InstrumentIdentity> ids = instrument_identities(log);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0].slot, "POWER");
    EXPECT_EQ(ids[0].manufacturer, "Velmora");
    EXPECT_EQ(ids[0].firmware, "1.02");
    EXPECT_EQ(ids[1].slot, "LOAD");
    EXPECT_TRUE(ids[1].failed);
    EXPECT_EQ(ids[2].model, "WT-4");
    // Only two identity lines follow, so the serial number is left empty.
    EXPECT_EQ(ids[2].serialNumber, "");
}

TEST(CampaignCurves, OverlaidCampaignsEachHaveAFamilyOfShadesAndAPointStyle)
{
    CampaignResults campaign;
    campaign.name = "before";
    for (double vin : {12.0, 18.0, 24.0}) {
        // Steps with names but no data: the curves still get names, colours and styles.
        CampaignStep step;
        step.named = true, step.vin = vin, step.target = 5;
        campaign.steps.push_back(step);
    }
    // Index 0 of 2 overlaid campaigns, then index 1; with more than one, each name gains its
    // campaign's name as a prefix.
    const auto a = campaign_curves(campaign, RESULT_X_PIN, RESULT_Y_EFFICIENCY, 0, 2);
    campaign.name = "after";
    const auto b = campaign_curves(campaign, RESULT_X_PIN, RESULT_Y_EFFICIENCY, 1, 2);
    EXPECT_EQ(a[0].name, "before: Vin 12.0 V, Vout 5.0 V");
    EXPECT_EQ(b[2].name, "after: Vin 24.0 V, Vout 5.0 V");
    EXPECT_NE(a[0].style, b[0].style);
    // Colours are 0xRRGGBB ints: blue is the low byte, red is bits 16 to 23.
    auto blue = [](int c) { return c & 0xFF; };
    auto red = [](int c) { return c >> 16 & 0xFF; };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_GT(blue(a[i].colour), red(a[i].colour)) << i;
        EXPECT_GT(red(b[i].colour), blue(b[i].colour)) << i;
    }
    // The first campaign's shades lean blue and the second's red, yet shades within one family
    // still differ.
    EXPECT_NE(a[0].colour, a[2].colour);
}

TEST_F(ResultsTest, TheReportHoldsSetPointsIdentitiesPlotsAndPoints)
{
    // One step of 3 points, the three point rows counted at the end of the report.
    const Consigne setpoints = one_step_campaign(3);
    CampaignBench bench(setpoints);
    const CampaignRun run = run_campaign(results.path());
    ASSERT_FALSE(run.dir.empty());
    // log.txt holds START to STOP only: the report names the instruments connected now.
    const CampaignResults withoutIdentities = read_campaign(run.dir.string());
    // With no identity lines to read, instruments holds one entry per slot, filled from
    // benchConfig.
    EXPECT_TRUE(withoutIdentities.instrumentsConnectedNow);
    ASSERT_EQ(withoutIdentities.instruments.size(), size_t(SLOT_COUNT));
    EXPECT_EQ(withoutIdentities.instruments[PM].slot, "PM");
    EXPECT_EQ(withoutIdentities.instruments[PM].model, benchConfig.instruments[PM].model);
    EXPECT_THAT(campaign_report_html(withoutIdentities), HasSubstr("connected when the report was written"));
    {
        // Appends an identity for PM whose manufacturer has angle brackets, so escaping can be
        // checked, and the report then takes identities from the log.
        std::ofstream log(run.dir / "log.txt", std::ios::app);
        log << "2026/12/15-07h00m00s \tINSTRUMENT PM \n2026/12/15-07h00m00s \t+++\n"
            << "2026/12/15-07h00m00s \t  <Korvex> \n";
    }
    // The report is written as report.html in the run directory, and its path is returned.
    const std::string path = write_campaign_report(read_campaign(run.dir.string()));
    ASSERT_EQ(path, (run.dir / "report.html").string());
    std::ifstream in(path);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(html, HasSubstr("<h1>Campaign " + run.dir.filename().string() + "</h1>"));
    EXPECT_THAT(html, HasSubstr("<tr><th>Vin (V)</th><td>12</td><td>12</td>"));
    EXPECT_THAT(html, HasSubstr("<tr><th>Control mode</th><td>Iout</td></tr>"));
    EXPECT_THAT(html, HasSubstr("<td>&lt;Korvex&gt;</td>"));
    EXPECT_THAT(html, Not(HasSubstr("connected when the report was written")));
    // Plots are embedded as base64 PNG data, and no image points to an http source.
    EXPECT_THAT(html, HasSubstr("src=\"data:image/png;base64,iVBORw0KGgo"));
    EXPECT_THAT(html, Not(HasSubstr("src=\"http")));
    EXPECT_THAT(html, HasSubstr("Vin 12.0 V, Vout 3.0 V <span class=\"file\">Ph_4_Vin12.0_Vout_3.0_C0.dat, 3 points"));
    size_t rows = 0;
    // Counts '<tr><td>' openings, stepping one character past each hit: one per point row, so
    // three for the three points.
    for (size_t at = 0; (at = html.find("<tr><td>", at)) != std::string::npos; ++at) ++rows;
    EXPECT_EQ(rows, 3u);
    EXPECT_THAT(html, Not(HasSubstr("Left out")));
}

}  // namespace
