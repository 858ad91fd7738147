// The graph: one curve per colour, points in the order they came, clearing.
#include <QCoreApplication>
#include <qcustomplot.h>
#include <thread>

#include "tests/toolkit/fixture.h"

namespace {

using GraphTest = ToolkitTest;

// Red points go to one curve and the blue point to a second, so plottableCount counts colours, not
// points, while GraphPointCount sums over the curves: 3 red + 1 blue = 4.
TEST_F(GraphTest, PointsGoToTheCurveOfTheirColourAndDeleteClearsAll)
{
    load_top();
    const int kinds = load_child("KINDS");
    auto* plot = qobject_cast<QCustomPlot*>(PanelControl(kinds, "KINDS_PLOT"));
    ASSERT_TRUE(plot);
    const double points[][2] = {{10, 80}, {5, 70}, {20, 90}};  // abscissas out of order
    for (const auto& p : points) PlotPoint(kinds, "KINDS_PLOT", p[0], p[1], VAL_SOLID_CIRCLE, 0xFF0000);
    PlotPoint(kinds, "KINDS_PLOT", 7, 60, VAL_SOLID_CIRCLE, 0x0000FF);
    EXPECT_EQ(GraphPointCount(kinds, "KINDS_PLOT"), 4);
    ASSERT_EQ(plot->plottableCount(), 2);
    // plottable(0) is the red curve because red came first; its index 1 holds (5, 70), the second
    // point sent, left there although its key is the smallest of the three.
    auto* red = qobject_cast<QCPCurve*>(plot->plottable(0));
    ASSERT_TRUE(red);
    ASSERT_EQ(red->dataCount(), 3);
    EXPECT_EQ(red->data()->at(1)->key, 5) << "kept in arrival order";
    EXPECT_EQ(red->data()->at(1)->value, 70);

    QCoreApplication::processEvents();  // the queued replot fits the axes to the points
    EXPECT_TRUE(plot->xAxis->range().contains(5) && plot->xAxis->range().contains(20));
    EXPECT_TRUE(plot->yAxis->range().contains(60) && plot->yAxis->range().contains(90));

    // The count is read only after processEvents has run the event loop, so a point added from
    // another thread has had its turn before it is counted: 4 + 1 = 5.
    std::thread([kinds] { PlotPoint(kinds, "KINDS_PLOT", 1, 1, VAL_CROSS, 0x00FF00); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(GraphPointCount(kinds, "KINDS_PLOT"), 5);

    // Deleting clears every curve, the green one included, so both counts drop to zero; KINDS_BOX
    // is not a plot, so PlotPoint on it returns a negative code.
    EXPECT_EQ(DeleteGraphPlot(kinds, "KINDS_PLOT", true), 0);
    EXPECT_EQ(GraphPointCount(kinds, "KINDS_PLOT"), 0);
    EXPECT_EQ(plot->plottableCount(), 0);
    EXPECT_LT(PlotPoint(kinds, "KINDS_BOX", 1, 1, VAL_CROSS, 0), 0) << "not a graph";
}

}  // namespace
