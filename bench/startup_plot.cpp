// Plotting many points on the graph: the time to add them one by one, then
// the time of the redraw that shows them all.
//
//   startup_plot_bench [points]   (default 100000; QT_QPA_PLATFORM=offscreen or an X display)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <qcustomplot.h>

#include "toolkit/toolkit_qt.h"

int main(int argc, char** argv)
{
    const int points = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    if (!InitCVIRTE(argc, argv)) return 1;
    const int top = LoadPanel(0, FIXTURE_BUNDLE, "TOP");
    const int panel = LoadPanel(top, FIXTURE_BUNDLE, "KINDS");
    if (top < 0 || panel < 0) return 1;
    DisplayPanel(top);
    DisplayPanel(panel);
    QCoreApplication::processEvents();

    // Efficiency against input power on eight input-voltage curves, abscissas in no order.
    const int colours[] = {0xFF0000, 0x00A000, 0x0000FF, 0xFF8000, 0x8000FF, 0x00A0A0, 0x808000, 0x000000};
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < points; ++i) {
        const double power = std::fmod(i * 7.31, 500.0);
        PlotPoint(panel, "KINDS_PLOT", power, 80 + 15 * std::sin(power / 80.0), VAL_SOLID_CIRCLE, colours[i % 8]);
    }
    const double added = double(timer.nsecsElapsed()) * 1e-9;
    timer.restart();
    QCoreApplication::processEvents();  // the one queued redraw
    const double drawn = double(timer.nsecsElapsed()) * 1e-9;
    timer.restart();
    qobject_cast<QCustomPlot*>(PanelControl(panel, "KINDS_PLOT"))->replot();
    const double redrawn = double(timer.nsecsElapsed()) * 1e-9;

    std::printf("%d points: added in %.3f s (%.2f us each), first redraw %.3f s, full redraw %.3f s, %d on the graph\n",
                points, added, added * 1e6 / points, drawn, redrawn, GraphPointCount(panel, "KINDS_PLOT"));
    CloseCVIRTE();
    return 0;
}
