// The Results panel and the plot buttons, as the operator uses them: plots
// exported in three formats, zoom kept until reset, campaigns reopened,
// overlaid, shown on other axes and reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QComboBox>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>

#include "campaign/results.h"
#include "model/campaign_state.h"
#include "tests/campaign/campaign_bench.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"
#include "toolkit/toolkit_qt.h"
#include "ui/dispatch.h"
#include "ui/results_view.h"

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Drives the Results panel and the graph panel's buttons through the same callbacks the UI uses,
// and answers every file dialog with the string in answer through answer_dialog. The suite loads
// the results panel once from the .uir file under TV_BIN_DIR and installs the responder. Before
// each test, errorSum is reset and the log is drained, so new_log_messages shows only that test's
// lines. The tests either plot points or run two bench campaigns into a temporary directory. They
// then inspect the QCustomPlot widgets directly (curves, legend items, axis ranges and labels) and
// the first bytes of exported files.
std::string answer;  // what the next dialog answers
std::string answer_dialog(const char*, const std::string&) { return answer; }

// Returns at most the first bytes of file; gcount trims the buffer, so a missing or short file
// gives a shorter, possibly empty, string that fails the magic comparison instead of throwing.
std::string head_of(const fs::path& file, size_t bytes)
{
    std::ifstream in(file, std::ios::binary);
    std::string text(bytes, '\0');
    in.read(text.data(), std::streamsize(bytes));
    text.resize(size_t(in.gcount()));
    return text;
}

// Null when the control is not a QCustomPlot, since qobject_cast returns null on a type mismatch.
QCustomPlot* plot_of(int panel, Ctrl role) { return qobject_cast<QCustomPlot*>(PanelControl(panel, role)); }

// Collects only QCPCurve plottables, in plottable order, so error bars or other plottables are
// skipped and indices count curves only.
std::vector<QCPCurve*> curves_of(QCustomPlot* plot)
{
    std::vector<QCPCurve*> curves;
    for (int i = 0; i < plot->plottableCount(); ++i)
        if (auto* curve = qobject_cast<QCPCurve*>(plot->plottable(i))) curves.push_back(curve);
    return curves;
}

// Simulates a commit on a button by calling its callback directly with no event data.
void press(int panel, Ctrl button) { CVI_button(panel, button, EVENT_COMMIT, nullptr, 0, 0); }

class ResultsViewTest : public testing::Test {
protected:
    // Runs once for the whole suite, so the Results panel must be loaded under the TOP panel
    // before any test presses a Results control; TV_BIN_DIR must be set, since its value builds
    // the .uir path.
    static void SetUpTestSuite()
    {
        start_panels();
        register_callbacks();
        const std::string uir = std::string(std::getenv("TV_BIN_DIR")) + "/app/Tarvolen.uir";
        ASSERT_EQ(load_results_panel(benchConfig.panels[TOP].handle, uir.c_str()), 0);
        // From here on every file dialog returns answer, so a test picks a path by assigning
        // answer before pressing.
        SetDialogResponder(answer_dialog);
    }
    static void TearDownTestSuite() { SetDialogResponder(nullptr); }
    void SetUp() override
    {
        // Zeroes the error count and discards log lines left by earlier tests, so each test's
        // new_log_messages sees only what that test caused.
        errorSum = 0;
        new_log_messages();
    }
    int graph() const { return benchConfig.panels[GRAPH].handle; }
    // A fresh temporary directory per test; exports and campaign runs write under it.
    TempDir dir;
};

TEST_F(ResultsViewTest, TheLivePlotExportsAsPngSvgAndPdf)
{
    // The graph panel is shared by the suite's tests, so the live plot is cleared first.
    DeleteGraphPlot(graph(), GRAPH_PLOT, true);
    PlotPointWithBounds(graph(), GRAPH_PLOT, "Vin 12.0 V, Vout 5.0 V", 5, 93, 92.5, 93.6, VAL_SOLID_SQUARE, 0xFF0000);
    PlotPointWithBounds(graph(), GRAPH_PLOT, "Vin 12.0 V, Vout 5.0 V", 10, 94, 93.4, 94.5, VAL_SOLID_SQUARE, 0xFF0000);
    // Each export name paired with the leading bytes its file must start with; the extensionless
    // name expects a PNG, looked for with .png appended.
    const std::pair<const char*, std::string> formats[] = {
        {"plot.png", "\x89PNG"}, {"plot.svg", "<?xml"}, {"plot.pdf", "%PDF"}, {"plot", "\x89PNG"}};
    for (const auto& [name, magic] : formats) {
        answer = (dir.path() / name).string();
        press(graph(), GRAPH_EXPORT);
        // For plot the file is looked for at plot.png; the other names are checked as given.
        const fs::path written = fs::path(answer).has_extension() ? fs::path(answer) : fs::path(answer + ".png");
        EXPECT_EQ(head_of(written, magic.size()), magic) << name;
    }
    // The SVG is read further, 4000 bytes, because the svg element comes after the XML prologue.
    EXPECT_THAT(head_of(dir.path() / "plot.svg", 4000), HasSubstr("<svg"));

    // A parent directory that does not exist makes the export fail, and the failure is logged as
    // an indented FAIL line.
    answer = (dir.path() / "no such directory" / "plot.png").string();
    press(graph(), GRAPH_EXPORT);
    EXPECT_THAT(new_log_messages(), Contains("    FAIL"));
    answer.clear();  // the operator cancels: nothing is written, nothing logged
    press(graph(), GRAPH_EXPORT);
    EXPECT_TRUE(new_log_messages().empty());
}

TEST_F(ResultsViewTest, AZoomStaysWhilePointsComeUntilItIsReset)
{
    DeleteGraphPlot(graph(), GRAPH_PLOT, true);
    QCustomPlot* plot = plot_of(graph(), GRAPH_PLOT);
    PlotPointWithBounds(graph(), GRAPH_PLOT, "a", 5, 90, 89, 91, VAL_SOLID_SQUARE, 0);
    PlotPointWithBounds(graph(), GRAPH_PLOT, "a", 10, 92, 91, 93, VAL_SOLID_SQUARE, 0);
    // The replot rescales the axes; an upper bound above 93 shows the rescale took in the second
    // point's upper bar (93), not just its value (92).
    plot->replot();
    EXPECT_GT(plot->yAxis->range().upper, 93) << "the axes take the bars in";

    // A turn of the wheel zooms; a point far away then leaves the axes where they are.
    const QPointF centre = plot->axisRect()->center();
    // One wheel notch, an angle delta of 120, delivered at the axis-rect centre.
    QWheelEvent wheel(centre, plot->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(plot, &wheel);
    // Stored to show that the point at x = 100 does not move the x axis while the zoom is kept.
    const QCPRange zoomed = plot->xAxis->range();
    PlotPointWithBounds(graph(), GRAPH_PLOT, "a", 100, 95, 94, 96, VAL_SOLID_SQUARE, 0);
    plot->replot();
    EXPECT_EQ(plot->xAxis->range(), zoomed);

    // Reset drops the kept zoom, so after the replot the x axis again reaches past x = 100.
    press(graph(), GRAPH_RESET_ZOOM);
    plot->replot();
    EXPECT_GT(plot->xAxis->range().upper, 100);
    // The legend names the curve; the bars are not in it.
    EXPECT_EQ(plot->legend->itemCount(), 1);
    EXPECT_TRUE(plot->legend->visible());
    // Three points, at x = 5, 10 and 100, all under the one curve name a.
    EXPECT_EQ(GraphPointCount(graph(), GRAPH_PLOT), 3);
}

TEST_F(ResultsViewTest, CampaignsReopenOverlayChangeAxesAndReport)
{
    // A campaign of one step with three points; the bench object lives through both runs.
    CampaignBench bench(one_step_campaign(3));
    fs::create_directories(dir.path() / "before");
    fs::create_directories(dir.path() / "after");
    // Two runs into separate parent directories; each CampaignRun.dir must be non-empty before it
    // is used, as the assertions below require.
    const CampaignRun first = run_campaign(dir.path() / "before");
    const CampaignRun second = run_campaign(dir.path() / "after");
    // Re-installs answer_dialog so the open and overlay dialogs below read answer.
    SetDialogResponder(answer_dialog);
    ASSERT_FALSE(first.dir.empty());
    ASSERT_FALSE(second.dir.empty());
    const int panel = results_panel();
    QCustomPlot* plot = plot_of(panel, RESULTS_PLOT);

    answer = first.dir.string();
    // Opening from the menu also shows the Results panel, checked through ATTR_VISIBLE.
    CVI_menu(0, MENU_OPEN_CAMPAIGN, nullptr, 0);
    int visible = 0;
    GetPanelAttribute(panel, ATTR_VISIBLE, visible);
    EXPECT_EQ(visible, 1);
    ASSERT_EQ(curves_of(plot).size(), 1u);
    EXPECT_EQ(curves_of(plot)[0]->name().toStdString(), "Vin 12.0 V, Vout 3.0 V");
    EXPECT_EQ(curves_of(plot)[0]->dataCount(), 3);
    std::string text;
    GetCtrlVal(panel, RESULTS_TEXT, text);
    // The summary names the campaign by the last component of its directory, followed by its
    // counts of data files and points.
    EXPECT_THAT(text, HasSubstr(first.dir.filename().string() + ": 1 data files, 3 points"));

    answer = second.dir.string();
    // Overlay appends the second campaign's curve after the first; its name gains the directory
    // prefix, and a different pen colour tells the two apart.
    press(panel, RESULTS_OVERLAY);
    ASSERT_EQ(curves_of(plot).size(), 2u);
    EXPECT_EQ(curves_of(plot)[1]->name().toStdString(), second.dir.filename().string() + ": Vin 12.0 V, Vout 3.0 V");
    EXPECT_NE(curves_of(plot)[0]->pen().color(), curves_of(plot)[1]->pen().color());

    // Losses against the output current.
    qobject_cast<QComboBox*>(PanelControl(panel, RESULTS_X))->setCurrentIndex(RESULT_X_IOUT);
    qobject_cast<QComboBox*>(PanelControl(panel, RESULTS_Y))->setCurrentIndex(RESULT_Y_LOSSES);
    CVI_ring(panel, RESULTS_Y, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(plot->xAxis->label().toStdString(), "Iout (A)");
    EXPECT_EQ(plot->yAxis->label().toStdString(), "Losses Pin - Pout (W)");
    // The campaign read back from disk gives the expected numbers: the third point's key is its
    // output current and its value is Pin minus Pout of the same row.
    const CampaignResults campaign = read_campaign(first.dir.string());
    const QCPCurve* curve = curves_of(plot)[0];
    ASSERT_EQ(curve->dataCount(), 3);
    EXPECT_DOUBLE_EQ(curve->data()->at(2)->key, campaign.steps[0].data.value(2, DAT_IOUT));
    EXPECT_DOUBLE_EQ(curve->data()->at(2)->value,
                     campaign.steps[0].data.value(2, DAT_PIN) - campaign.steps[0].data.value(2, DAT_POUT));

    // Report writes report.html into each shown campaign's directory and logs each path indented
    // by two spaces.
    press(panel, RESULTS_REPORT);
    EXPECT_TRUE(fs::exists(first.dir / "report.html"));
    EXPECT_TRUE(fs::exists(second.dir / "report.html"));
    EXPECT_THAT(new_log_messages(), Contains("  " + (second.dir / "report.html").string()));

    // Reopening replaces what was shown.
    answer = second.dir.string();
    // RESULTS_OPEN, unlike RESULTS_OVERLAY, replaces the curves shown, so only one remains.
    press(panel, RESULTS_OPEN);
    EXPECT_EQ(curves_of(plot).size(), 1u);
}

// The entries of a plot's legend, by their curves' names.
std::vector<std::string> legend_names(QCustomPlot* plot)
{
    std::vector<std::string> names;
    // Collects only plottable legend items; any other legend item is skipped.
    for (int i = 0; i < plot->legend->itemCount(); ++i)
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(plot->legend->item(i)))
            names.push_back(item->plottable()->name().toStdString());
    return names;
}

// The curves' points drawn under the legend.
int points_under_legend(QCustomPlot* plot)
{
    int covered = 0;
    // Each point is mapped to pixels through its own curve's axes and tested against the legend's
    // outer rectangle, margins included.
    const QRectF legend = plot->legend->outerRect();
    for (QCPCurve* curve : curves_of(plot))
        for (auto point = curve->data()->constBegin(); point != curve->data()->constEnd(); ++point)
            if (legend.contains(curve->coordsToPixels(point->key, point->value))) ++covered;
    return covered;
}

// Overlaid, every view says whose points are whose: each curve's legend
// names its campaign as its directory is written (underscores kept), the
// maps and regulation plots are titled with the campaigns, and the legend
// covers no point.
TEST_F(ResultsViewTest, AnOverlaysLegendNamesBothCampaigns)
{
    CampaignBench bench(one_step_campaign(3));
    fs::create_directories(dir.path() / "a");
    fs::create_directories(dir.path() / "b");
    const CampaignRun first = run_campaign(dir.path() / "a");
    const CampaignRun second = run_campaign(dir.path() / "b");
    SetDialogResponder(answer_dialog);
    const std::vector<std::string> names = {first.dir.filename().string(), second.dir.filename().string()};
    // Each campaign directory name must contain an underscore, so the checks below show the
    // underscore survives into legends and titles.
    for (const std::string& name : names) ASSERT_NE(name.find('_'), std::string::npos) << name;
    // Opens both directories at once as one overlay.
    show_campaigns({first.dir.string(), second.dir.string()});
    const int panel = results_panel();
    QCustomPlot* plot = plot_of(panel, RESULTS_PLOT);
    auto* views = qobject_cast<QComboBox*>(PanelControl(panel, RESULTS_Y));
    ASSERT_NE(views, nullptr);
    // Walks every Y view the combo offers, committing each one through the callback as a user
    // would.
    for (int view = 0; view < views->count(); ++view) {
        views->setCurrentIndex(view);
        CVI_ring(panel, RESULTS_Y, EVENT_COMMIT, nullptr, 0, 0);
        plot->replot();
        plot->replot();  // the legend placed where it is free, laid out
        const std::string shown = views->currentText().toStdString();
        // Efficiency map views are checked by their title, not their legend, so for them only the
        // text at layout cell (0,0) is examined.
        const bool map = shown.starts_with("Efficiency map");
        std::string title;
        // The title is read only when the layout's first element is a text element; otherwise
        // title stays empty and the map check fails.
        if (auto* element = qobject_cast<QCPTextElement*>(plot->plotLayout()->element(0, 0)))
            title = element->text().toStdString();
        for (const std::string& name : names) {
            if (map) {
                EXPECT_THAT(title, HasSubstr(name)) << shown;
                continue;
            }
            const std::vector<std::string> legend = legend_names(plot);
            // Each campaign needs a legend entry beginning with its directory name and a colon.
            EXPECT_THAT(legend, Contains(testing::StartsWith(name + ": "))) << shown;
        }
        // On failure the message prints the legend and axis-rect geometry, showing where the
        // legend landed.
        if (!map) EXPECT_EQ(points_under_legend(plot), 0) << shown << ": legend " << plot->legend->outerRect().x() << ","
                                                << plot->legend->outerRect().y() << " "
                                                << plot->legend->outerRect().width() << "x"
                                                << plot->legend->outerRect().height() << " in a plot "
                                                << plot->axisRect()->rect().width() << "x"
                                                << plot->axisRect()->rect().height();
    }
}

// A legend draws the names as written: an underscore is not lost.
TEST(GraphLegend, DrawsUnderscores)
{
    start_panels();
    GraphCurve curve;
    curve.x = {1, 2};
    curve.y = {1, 2};
    curve.name = "2026_12_18-01h28m04s";
    const std::string withUnderscores = GraphCurvesPng({curve}, "x", "y", 400, 300);
    // The two renders differ only in underscores versus spaces in the curve name; identical PNG
    // bytes would mean the underscores were drawn like spaces.
    curve.name = "2026 12 18-01h28m04s";
    EXPECT_NE(GraphCurvesPng({curve}, "x", "y", 400, 300), withUnderscores);
}

}  // namespace
