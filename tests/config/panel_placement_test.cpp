// Panel placement through the real toolkit and the real resource file: the
// default placement, and an operator's arrangement carried to the next start.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "config/bench_file.h"
#include "config/factory.h"
#include "model/bench.h"
#include "tests/config/config_test_support.h"
#include "toolkit/toolkit_qt.h"

namespace {

struct Geometry {
    int top, left, height, width;
    bool operator==(const Geometry&) const = default;
};

void PrintTo(const Geometry& g, std::ostream* out)
{
    *out << "{top " << g.top << ", left " << g.left << ", height " << g.height << ", width " << g.width << "}";
}

std::string resource_file() { return std::string(getenv("TV_BIN_DIR")) + "/app/Tarvolen.uir"; }

// Loads the eight panels as start-up does and shows them, as the operator sees them.
void load_panels()
{
    int top = LoadPanel(0, resource_file(), panelKeyNames[TOP]);
    ASSERT_GT(top, 0) << resource_file();
    benchConfig.panels[TOP].handle = top;
    for (int key = ABOUT; key < PANEL_COUNT; ++key) {
        benchConfig.panels[key].handle = LoadPanel(top, resource_file(), panelKeyNames[key]);
        ASSERT_GT(benchConfig.panels[key].handle, 0) << panelKeyNames[key];
    }
    for (const PanelPlacement& panel : benchConfig.panels) DisplayPanel(panel.handle);
}

Geometry live_geometry(int key)
{
    Geometry g{};
    int handle = benchConfig.panels[key].handle;
    GetPanelAttribute(handle, ATTR_TOP, g.top);
    GetPanelAttribute(handle, ATTR_LEFT, g.left);
    GetPanelAttribute(handle, ATTR_HEIGHT, g.height);
    GetPanelAttribute(handle, ATTR_WIDTH, g.width);
    return g;
}

// Where the operator drags and stretches each panel.
Geometry arranged(int key)
{
    return {60 + 7 * key, 20 + 5 * key, 300 + 11 * key, 700 + 13 * key};
}

class PanelPlacementTest : public ConfigTest {
protected:
    static void SetUpTestSuite()
    {
        static char name[] = "config_placement_test";
        static char* argv[] = {name, nullptr};
        ASSERT_NE(InitCVIRTE(1, argv), 0);
    }
    void SetUp() override
    {
        ConfigTest::SetUp();
        memset(&benchConfig, 0, sizeof benchConfig);
    }
};

TEST_F(PanelPlacementTest, ResetPlacesEveryPanelAtItsDefault)
{
    load_panels();
    init_reset_panel();
    const Geometry defaults[PANEL_COUNT] = {
        {30, 15, 858, 936},  {271, 413, 275, 375}, {754, 3, 100, 930}, {45, 93, 356, 755},
        {325, 3, 402, 930},  {46, 3, 253, 611},    {46, 621, 253, 311}, {300, 3, 100, 930},
    };
    for (int key = 0; key < PANEL_COUNT; ++key) EXPECT_EQ(live_geometry(key), defaults[key]) << panelKeyNames[key];
}

TEST_F(PanelPlacementTest, AnOperatorsArrangementReappearsAtTheNextStart)
{
    load_panels();
    init_usine();
    for (int key = 0; key < PANEL_COUNT; ++key) {
        const Geometry g = arranged(key);
        int handle = benchConfig.panels[key].handle;
        SetPanelAttribute(handle, ATTR_TOP, g.top);
        SetPanelAttribute(handle, ATTR_LEFT, g.left);
        SetPanelAttribute(handle, ATTR_HEIGHT, g.height);
        SetPanelAttribute(handle, ATTR_WIDTH, g.width);
    }
    ASSERT_EQ(save_xml(), 0);

    // The next start: a cleared record, freshly loaded panels, the file, the placements applied.
    memset(&benchConfig, 0, sizeof benchConfig);
    load_panels();
    ASSERT_EQ(load_xml(), 0);
    init_panel();
    for (int key = 0; key < PANEL_COUNT; ++key) EXPECT_EQ(live_geometry(key), arranged(key)) << panelKeyNames[key];
}

// Stored placements the screen cannot hold. Each is given to every panel.
struct StoredCase {
    const char* name;
    Geometry stored;
};

const StoredCase storedCases[] = {
    {"Huge", {100000, 100000, 100000, 100000}},
    {"Negative", {-500, -700, -50, -60}},
    {"IntMax", {INT_MAX, INT_MAX, INT_MAX, INT_MAX}},
    {"IntMin", {INT_MIN, INT_MIN, INT_MIN, INT_MIN}},
    {"Crossed", {INT_MIN, INT_MAX, INT_MAX, INT_MIN}},
    {"Zero", {0, 0, 0, 0}},
};

class StoredPlacementTest : public PanelPlacementTest, public testing::WithParamInterface<StoredCase> {};

// Each panel lies where there is room for it, at least at its minimum size,
// and reports (and saves) the stored placement until it is moved.
TEST_P(StoredPlacementTest, IsAppliedWithinTheRoomAndKept)
{
    const Geometry stored = GetParam().stored;
    load_panels();
    for (PanelPlacement& panel : benchConfig.panels) {
        panel.top = stored.top;
        panel.left = stored.left;
        panel.height = stored.height;
        panel.width = stored.width;
    }
    init_panel();
    QWidget* top = PanelWidget(benchConfig.panels[TOP].handle);
    QCoreApplication::processEvents();
    top->grab();  // the first paint

    const QRect screen = top->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(top->frameGeometry())) << "TOP";
    EXPECT_GE(top->width(), top->minimumSizeHint().width());
    EXPECT_GE(top->height(), top->minimumSizeHint().height());
    // A panel lies inside the shown part of the MDI area, unless that is
    // smaller than the panel's minimum: then it sits at the origin at that minimum.
    const QSize room = top->findChild<QMdiArea*>()->contentsRect().size();
    for (int key = ABOUT; key < PANEL_COUNT; ++key) {
        const int handle = benchConfig.panels[key].handle;
        const QWidget* client = PanelWidget(handle);
        const QRect frame = PanelFrame(handle)->geometry();
        const QSize minimum = client->minimumSizeHint();
        SCOPED_TRACE(panelKeyNames[key]);
        EXPECT_GE(frame.left(), 0);
        EXPECT_GE(frame.top(), 0);
        EXPECT_TRUE(frame.right() < room.width() || (frame.left() == 0 && client->width() == minimum.width()));
        EXPECT_TRUE(frame.bottom() < room.height() || (frame.top() == 0 && client->height() == minimum.height()));
        EXPECT_GE(client->width(), minimum.width());
        EXPECT_GE(client->height(), minimum.height());
    }
    for (int key = 0; key < PANEL_COUNT; ++key) EXPECT_EQ(live_geometry(key), stored) << panelKeyNames[key];

    ASSERT_EQ(save_xml(), 0);
    memset(&benchConfig, 0, sizeof benchConfig);
    ASSERT_EQ(load_xml(), 0);
    for (int key = 0; key < PANEL_COUNT; ++key) {
        const PanelPlacement& panel = benchConfig.panels[key];
        EXPECT_EQ(Geometry({panel.top, panel.left, panel.height, panel.width}), stored) << panelKeyNames[key];
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, StoredPlacementTest, testing::ValuesIn(storedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Once the operator moves a panel, where it now is becomes its placement.
// On a screen smaller than the layout (the offscreen screen is 800x600) the
// main window shrinks, and the panels the layout puts below or right of what
// the MDI area shows are brought into it, so none starts where the operator
// must scroll to find it.
TEST_F(PanelPlacementTest, OnASmallScreenEveryPanelStartsInTheShownArea)
{
    load_panels();
    init_reset_panel();
    QWidget* top = PanelWidget(benchConfig.panels[TOP].handle);
    for (int key : {ABOUT, LOG, PORT, MEASURE, CONTROL, GRAPH, INFO}) DisplayPanel(benchConfig.panels[key].handle);
    QCoreApplication::processEvents();
    auto* area = top->findChild<QMdiArea*>();
    ASSERT_LT(area->contentsRect().height(), benchConfig.panels[TOP].height);  // smaller than the layout
    // Only a panel whose minimum is larger than the shown area passes its edge, from the origin.
    const QSize shown = area->contentsRect().size();
    for (int key : {ABOUT, LOG, PORT, MEASURE, CONTROL, GRAPH, INFO}) {
        const QRect frame = PanelFrame(benchConfig.panels[key].handle)->geometry();
        SCOPED_TRACE(panelKeyNames[key]);
        EXPECT_GE(frame.top(), 0);
        EXPECT_GE(frame.left(), 0);
        EXPECT_TRUE(frame.bottom() < shown.height() || frame.top() == 0);
        EXPECT_TRUE(frame.right() < shown.width() || frame.left() == 0);
    }
}

TEST_F(PanelPlacementTest, AMovedPanelReportsWhereItIs)
{
    load_panels();
    init_usine();
    const int log = benchConfig.panels[LOG].handle;
    SetPanelAttribute(log, ATTR_TOP, 100000);
    EXPECT_EQ(live_geometry(LOG).top, 100000);

    QMdiSubWindow* frame = PanelFrame(log);
    frame->move(frame->pos() - QPoint(0, 20));
    const QRect client = frame->geometry().marginsRemoved(frame->contentsMargins());
    EXPECT_LT(client.top(), 100000);
    EXPECT_EQ(live_geometry(LOG), Geometry({client.top(), client.left(), client.height(), client.width()}));
}

// A file without a PANEL section, or without one panel, places those panels at the factory placement.
TEST_F(PanelPlacementTest, PanelsMissingFromTheFileTakeTheFactoryPlacement)
{
    write_file(directory + "/config_Korvex.xml",
               "<CONFIG><PANEL><LOG top=\"7\" left=\"8\" height=\"150\" width=\"400\"/></PANEL></CONFIG>");
    ASSERT_EQ(load_xml(), 0);
    const PanelPlacement& log = benchConfig.panels[LOG];
    EXPECT_EQ(Geometry({log.top, log.left, log.height, log.width}), Geometry({7, 8, 150, 400}));
    const PanelPlacement& measure = benchConfig.panels[MEASURE];
    EXPECT_EQ(Geometry({measure.top, measure.left, measure.height, measure.width}), Geometry({325, 3, 402, 930}));

    memset(&benchConfig, 0, sizeof benchConfig);
    write_file(directory + "/config_Korvex.xml", "<CONFIG><ENV racine=\"/r\"/></CONFIG>");
    ASSERT_EQ(load_xml(), 0);
    const PanelPlacement& top = benchConfig.panels[TOP];
    EXPECT_EQ(Geometry({top.top, top.left, top.height, top.width}), Geometry({30, 15, 858, 936}));
}

}  // namespace
