// The graph: points plotted one by one, one curve per colour and point style.
//
// A curve keeps its points in the order they came, so adding one is an
// append whatever its abscissa. Each point is drawn from a pixmap made once
// per style and colour, and a replot is queued rather than done at once, so
// a burst of points costs one redraw.
#include <QPainter>
#include <qcustomplot.h>

#include "toolkit/toolkit_qt.h"

namespace {

constexpr int MARKER_SIZE = 7;
const char* const CURVE_KEY = "tarvolenCurve";

int curve_key(PlotStyle style, int colour) { return int(style) << 24 | (colour & 0xFFFFFF); }

QPixmap marker(PlotStyle style, int colour)
{
    static QHash<int, QPixmap> markers;
    const int key = curve_key(style, colour);
    if (auto found = markers.constFind(key); found != markers.constEnd()) return *found;
    QPixmap pixmap(MARKER_SIZE, MARKER_SIZE);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QColor color((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
    const QRectF box(0.5, 0.5, MARKER_SIZE - 1, MARKER_SIZE - 1);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(color);
    switch (style) {
        case VAL_SOLID_CIRCLE: painter.setBrush(color); painter.drawEllipse(box); break;
        case VAL_SOLID_SQUARE: painter.fillRect(box, color); break;
        case VAL_CROSS:
            painter.drawLine(box.topLeft(), box.bottomRight());
            painter.drawLine(box.bottomLeft(), box.topRight());
            break;
    }
    painter.end();
    markers.insert(key, pixmap);
    return pixmap;
}

QCPCurve* curve_for(QCustomPlot* plot, PlotStyle style, int colour)
{
    const int key = curve_key(style, colour);
    for (int i = 0; i < plot->plottableCount(); ++i) {
        QCPAbstractPlottable* plottable = plot->plottable(i);
        if (plottable->property(CURVE_KEY).toInt() == key) return qobject_cast<QCPCurve*>(plottable);
    }
    auto* curve = new QCPCurve(plot->xAxis, plot->yAxis);
    curve->setProperty(CURVE_KEY, key);
    curve->setLineStyle(QCPCurve::lsNone);
    curve->setScatterStyle(QCPScatterStyle(marker(style, colour)));
    return curve;
}

QCustomPlot* plot_of(int panel, Ctrl graph) { return qobject_cast<QCustomPlot*>(PanelControl(panel, graph)); }

// The axes follow the points, with a margin so no point sits on the frame.
void fit_axes(QCustomPlot* plot)
{
    if (plot->plottableCount() == 0) return;
    plot->rescaleAxes();
    plot->xAxis->scaleRange(1.1);
    plot->yAxis->scaleRange(1.1);
}

}  // namespace

void PrepareGraph(QCustomPlot* plot)
{
    plot->setNotAntialiasedElements(QCP::aeAll);
    QObject::connect(plot, &QCustomPlot::beforeReplot, plot, [plot] { fit_axes(plot); });
}

int PlotPoint(int panel, Ctrl graph, double x, double y, PlotStyle style, int colour)
{
    auto plot_one = [panel, role = std::string(graph), x, y, style, colour] {
        QCustomPlot* plot = plot_of(panel, role);
        if (!plot) return -1;
        curve_for(plot, style, colour)->addData(x, y);
        plot->replot(QCustomPlot::rpQueuedReplot);
        return 0;
    };
    if (OnGuiThread()) return plot_one();
    RunOnGuiThread(plot_one);
    return 0;
}

int DeleteGraphPlot(int panel, Ctrl graph, bool redrawNow)
{
    QCustomPlot* plot = OnGuiThread() ? plot_of(panel, graph) : nullptr;
    if (!plot) return -1;
    plot->clearPlottables();
    plot->replot(redrawNow ? QCustomPlot::rpImmediateRefresh : QCustomPlot::rpQueuedReplot);
    return 0;
}

int GraphPointCount(int panel, Ctrl graph)
{
    QCustomPlot* plot = OnGuiThread() ? plot_of(panel, graph) : nullptr;
    if (!plot) return -1;
    int count = 0;
    for (int i = 0; i < plot->plottableCount(); ++i) count += plot->plottable(i)->interface1D()->dataCount();
    return count;
}
