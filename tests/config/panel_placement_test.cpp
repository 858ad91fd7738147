// Panel placement through the real toolkit and the real resource file: the
// default placement, and an operator's arrangement carried to the next start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "config/bench_file.h"
#include "config/factory.h"
#include "model/bench.h"
#include "tests/config/config_test_support.h"
#include "toolkit/toolkit.h"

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

}  // namespace
