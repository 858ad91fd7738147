// The graph: points plotted one by one, one curve per colour and point style,
// or per name for curves whose points carry error bars and a legend entry.
//
// A curve keeps its points in the order they came, so adding one is an
// append whatever its abscissa. Each point is drawn from a pixmap made once
// per style and colour, and a replot is queued rather than done at once, so
// a burst of points costs one redraw. The axes follow the points until the
// operator zooms or drags; a double click gives them back to the points.
#include <QBuffer>
#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <vector>
#include <QFileInfo>
#include <QPainter>
#include <QSvgGenerator>
#include <qcustomplot.h>

#include "toolkit/screen_room.h"
#include "toolkit/toolkit_qt.h"

namespace {

constexpr int MARKER_SIZE = 7;
const char* const CURVE_KEY = "tarvolenCurve";
const char* const CURVE_NAME = "tarvolenCurveName";
const char* const ERROR_BARS = "tarvolenErrorBars";
const char* const ZOOMED = "tarvolenZoomed";  // the operator moved the axes: they stay put

constexpr int WHISKER_PIXELS = 4;
constexpr int LEGEND_POINT_SIZE = 8;
constexpr int LEGEND_BESIDE_SHARE = 3;  // beside the plot only when it takes at most a third of its width
constexpr int AXIS_NAME_POINT_SIZE = 8;
// Exported images: this size in points, PNG at twice the pixels.
constexpr int EXPORT_WIDTH = 900;
constexpr int EXPORT_HEIGHT = 600;
constexpr double PNG_SCALE = 2.0;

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
        case VAL_LINE: break;
    }
    painter.end();
    markers.insert(key, pixmap);
    return pixmap;
}

QColor colour_of(int colour) { return QColor((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF); }

// Halfway to white: the bars stay apart from the points, and black ones grey.
QColor lighter(const QColor& colour)
{
    return QColor((colour.red() + 255) / 2, (colour.green() + 255) / 2, (colour.blue() + 255) / 2);
}

QCPCurve* new_curve(QCustomPlot* plot, PlotStyle style, int colour, const QString& name)
{
    auto* curve = new QCPCurve(plot->xAxis, plot->yAxis);
    curve->setProperty(CURVE_KEY, curve_key(style, colour));
    curve->setProperty(CURVE_NAME, name);
    curve->setLineStyle(style == VAL_LINE ? QCPCurve::lsLine : QCPCurve::lsNone);
    curve->setScatterStyle(style == VAL_LINE ? QCPScatterStyle() : QCPScatterStyle(marker(style, colour)));
    curve->setPen(QPen(colour_of(colour)));
    curve->setName(name);
    if (name.isEmpty()) curve->removeFromLegend();
    return curve;
}

QCPCurve* find_curve(QCustomPlot* plot, PlotStyle style, int colour, const QString& name)
{
    const int key = curve_key(style, colour);
    for (int i = 0; i < plot->plottableCount(); ++i) {
        QCPAbstractPlottable* plottable = plot->plottable(i);
        if (plottable->property(CURVE_KEY).toInt() == key && plottable->property(CURVE_NAME).toString() == name)
            return qobject_cast<QCPCurve*>(plottable);
    }
    return nullptr;
}

QCPCurve* curve_for(QCustomPlot* plot, PlotStyle style, int colour)
{
    if (QCPCurve* found = find_curve(plot, style, colour, QString())) return found;
    return new_curve(plot, style, colour, QString());
}

// Error bars drawn pixel by pixel: the bars falling on one pixel column are
// merged into the runs they cover, each drawn once with a whisker at both
// ends. A hundred thousand points thus cost a few thousand lines, where
// drawing each bar would cost three lines per point. The bars are merged in
// sorted order, so a redraw costs what the points cost, not the plot's area.
class MergedErrorBars : public QCPErrorBars {
public:
    using QCPErrorBars::QCPErrorBars;

    // The ranges straight from the two data arrays: the axes are fitted at
    // every redraw, and the general lookups cost more than the drawing.
    QCPRange getKeyRange(bool& found, QCP::SignDomain domain) const override
    {
        found = false;
        return dataPlottable() ? dataPlottable()->getKeyRange(found, domain) : QCPRange();
    }

    QCPRange getValueRange(bool& found, QCP::SignDomain domain, const QCPRange& keys) const override
    {
        found = false;
        auto* curve = qobject_cast<QCPCurve*>(dataPlottable());
        if (!curve) return QCPRange();
        const bool anyKey = keys == QCPRange();
        double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
        const QSharedPointer<QCPErrorBarsDataContainer> errors = data();
        auto point = curve->data()->constBegin();
        const int count = std::min(curve->data()->size(), int(errors->size()));
        for (int i = 0; i < count; ++i, ++point) {
            if (!anyKey && !keys.contains(point->key)) continue;
            for (const double value : {point->value - errors->at(i).errorMinus, point->value + errors->at(i).errorPlus}) {
                if (!std::isfinite(value) || (domain == QCP::sdPositive && value <= 0) || (domain == QCP::sdNegative && value >= 0)) continue;
                lowest = std::min(lowest, value);
                highest = std::max(highest, value);
            }
        }
        found = lowest <= highest;
        return found ? QCPRange(lowest, highest) : QCPRange();
    }

protected:
    void draw(QCPPainter* painter) override
    {
        auto* curve = qobject_cast<QCPCurve*>(dataPlottable());
        const QRect area = clipRect();
        if (!curve || area.isEmpty()) return;
        collect_bars(curve, area);
        sort_bars(area.width());
        lines_.clear();
        add_runs(area, lines_);
        painter->setPen(pen());
        painter->drawLines(lines_);
    }

private:
    // One bar on the plot area: its pixel column and rows, from the area's corner.
    struct Bar {
        int column;
        int top;
        int bottom;
        auto operator<=>(const Bar&) const = default;
    };

    void collect_bars(QCPCurve* curve, const QRect& area)
    {
        const int width = area.width(), height = area.height();
        const QSharedPointer<QCPCurveDataContainer> points = curve->data();
        const QSharedPointer<QCPErrorBarsDataContainer> errors = data();
        const QCPAxis* keys = keyAxis();
        const QCPAxis* values = valueAxis();
        bars_.clear();
        auto point = points->constBegin();
        const int count = std::min(points->size(), int(errors->size()));
        for (int i = 0; i < count; ++i, ++point) {
            const QCPErrorBarsData& error = errors->at(i);
            const double x = keys->coordToPixel(point->key);
            // An unbounded end (an infinite error) is drawn to the plot's edge.
            const double y1 = to_area(values->coordToPixel(point->value - error.errorMinus), area);
            const double y2 = to_area(values->coordToPixel(point->value + error.errorPlus), area);
            if (!std::isfinite(x) || std::isnan(y1) || std::isnan(y2)) continue;
            const int column = int(std::lround(x)) - area.left();
            if (column < 0 || column >= width) continue;
            const int top = std::max(0, int(std::lround(std::min(y1, y2))) - area.top());
            const int bottom = std::min(height - 1, int(std::lround(std::max(y1, y2))) - area.top());
            if (top <= bottom) bars_.push_back({column, top, bottom});
        }
    }

    // A pixel row held just outside the area: the bar's end is then cut at the
    // edge like any other, and an infinite row needs no rounding.
    static double to_area(double row, const QRect& area)
    {
        return std::isnan(row) ? row : std::clamp(row, area.top() - 1.0, area.bottom() + 1.0);
    }

    // By column, counted out (a time linear in the bars and the columns),
    // then each column's few bars by their top.
    void sort_bars(int width)
    {
        columnStarts_.assign(size_t(width) + 1, 0);
        for (const Bar& bar : bars_) ++columnStarts_[size_t(bar.column) + 1];
        for (int column = 0; column < width; ++column) columnStarts_[column + 1] += columnStarts_[column];
        sorted_.resize(bars_.size());
        for (const Bar& bar : bars_) sorted_[columnStarts_[bar.column]++] = bar;
        // Each start has moved to the next column's: the column's bars end there.
        for (int column = 0, begin = 0; column < width; begin = columnStarts_[column++])
            std::sort(sorted_.begin() + begin, sorted_.begin() + columnStarts_[column]);
        bars_.swap(sorted_);
    }

    // The bars sorted by column and top: each run of rows they cover without
    // a gap, column by column, becomes one line with its two whiskers.
    void add_runs(const QRect& area, QVector<QLineF>& lines) const
    {
        const double half = whiskerWidth() / 2;
        for (size_t i = 0; i < bars_.size();) {
            const int column = bars_[i].column, first = bars_[i].top;
            int last = bars_[i].bottom;
            for (++i; i < bars_.size() && bars_[i].column == column && bars_[i].top <= last + 1; ++i)
                last = std::max(last, bars_[i].bottom);
            const double x = area.left() + column, top = area.top() + first, bottom = area.top() + last;
            if (bottom > top) lines.append(QLineF(x, top, x, bottom));
            lines.append(QLineF(x - half, top, x + half, top));
            lines.append(QLineF(x - half, bottom, x + half, bottom));
        }
    }

    // Kept from one redraw to the next, so that a redraw allocates nothing.
    std::vector<Bar> bars_;
    std::vector<Bar> sorted_;
    std::vector<int> columnStarts_;
    QVector<QLineF> lines_;
};

// Error bars are drawn in a lighter shade of their curve's colour, under its points.
QCPErrorBars* add_error_bars(QCPCurve* curve, int colour)
{
    auto* bars = new MergedErrorBars(curve->keyAxis(), curve->valueAxis());
    bars->setDataPlottable(curve);
    bars->setErrorType(QCPErrorBars::etValueError);
    bars->setWhiskerWidth(WHISKER_PIXELS);
    bars->setSymbolGap(0);
    bars->setPen(QPen(lighter(colour_of(colour))));
    bars->removeFromLegend();
    bars->setSelectable(QCP::stNone);
    bars->setLayer(curve->layer());
    curve->setProperty(ERROR_BARS, QVariant::fromValue<QObject*>(bars));
    return bars;
}

QCPErrorBars* error_bars_of(QCPCurve* curve) { return qobject_cast<QCPErrorBars*>(curve->property(ERROR_BARS).value<QObject*>()); }

QCPCurve* named_curve_for(QCustomPlot* plot, PlotStyle style, int colour, const QString& name)
{
    if (QCPCurve* found = find_curve(plot, style, colour, name)) return found;
    QCPCurve* curve = new_curve(plot, style, colour, name);
    add_error_bars(curve, colour);
    // The bars were made after the curve: its points go back on top of them.
    plot->legend->setVisible(true);
    return curve;
}

void add_point(QCPCurve* curve, double x, double y, double low, double high)
{
    curve->addData(x, y);
    if (QCPErrorBars* bars = error_bars_of(curve)) bars->addData(std::max(0.0, y - std::min(low, high)), std::max(0.0, std::max(low, high) - y));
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

void set_axis_names(QCustomPlot* plot, const QString& xName, const QString& yName)
{
    QFont font = plot->xAxis->labelFont();
    font.setPointSize(AXIS_NAME_POINT_SIZE);
    plot->xAxis->setLabelFont(font);
    plot->yAxis->setLabelFont(font);
    plot->xAxis->setLabel(xName);
    plot->yAxis->setLabel(yName);
}

// The points of the curves that fall inside a rectangle of the widget, counted up to `enough`.
long points_inside(QCustomPlot* plot, const QRectF& rect, long enough)
{
    long count = 0;
    for (int i = 0; i < plot->plottableCount() && count < enough; ++i) {
        auto* curve = qobject_cast<QCPCurve*>(plot->plottable(i));
        if (!curve) continue;
        for (auto point = curve->data()->constBegin(); point != curve->data()->constEnd() && count < enough; ++point)
            if (rect.contains(curve->coordsToPixels(point->key, point->value))) ++count;
    }
    return count;
}

// The legend where it covers no point: the corner of the plot that is free
// (the lower right first, where efficiency curves leave room), or, when
// every corner has points, beside the plot.
void place_legend(QCustomPlot* plot)
{
    QCPLegend* legend = plot->legend;
    if (!legend->visible()) return;
    QCPLayoutInset* inset = plot->axisRect()->insetLayout();
    QCPLayoutGrid* outer = plot->plotLayout();
    const QRect area = plot->axisRect()->rect();
    const QSize size = legend->minimumOuterSizeHint().expandedTo(legend->outerRect().size());
    const Qt::Alignment corners[] = {Qt::AlignBottom | Qt::AlignRight, Qt::AlignTop | Qt::AlignRight,
                                     Qt::AlignBottom | Qt::AlignLeft, Qt::AlignTop | Qt::AlignLeft};
    Qt::Alignment free = {}, fewest = corners[0];
    long fewestPoints = std::numeric_limits<long>::max();
    for (const Qt::Alignment corner : corners) {
        const int left = corner & Qt::AlignLeft ? area.left() : area.right() - size.width();
        const int top = corner & Qt::AlignTop ? area.top() : area.bottom() - size.height();
        const long points = points_inside(plot, QRectF(left, top, size.width(), size.height()), fewestPoints);
        if (points < fewestPoints) {
            fewestPoints = points;
            fewest = corner;
        }
        if (points == 0) {
            free = corner;
            break;
        }
    }
    // Beside a narrow plot the legend would leave it no room: the corner it covers least, then.
    if (!free && size.width() * LEGEND_BESIDE_SHARE > plot->width()) free = fewest;
    const bool beside = outer->hasElement(outer->rowCount() - 1, 1) && outer->element(outer->rowCount() - 1, 1) == legend;
    if (free && !beside) {
        inset->setInsetAlignment(0, free);
        return;
    }
    if (free) {  // back into its corner
        outer->take(legend);
        outer->simplify();
        inset->addElement(legend, free);
        return;
    }
    if (beside) return;
    inset->take(legend);
    outer->addElement(outer->rowCount() - 1, 1, legend);
    outer->setColumnStretchFactor(1, 0.001);
}

// A small legend, placed where it covers no point.
void prepare_legend(QCustomPlot* plot)
{
    QFont font = plot->legend->font();
    font.setPointSize(LEGEND_POINT_SIZE);
    plot->legend->setFont(font);
    plot->legend->setIconSize(MARKER_SIZE + 4, MARKER_SIZE);
    plot->legend->setRowSpacing(0);
    plot->legend->setMargins(QMargins(3, 1, 3, 1));
    plot->legend->setBrush(QColor(255, 255, 255, 200));
    plot->legend->setBorderPen(QPen(QColor(160, 160, 160)));
    plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignBottom | Qt::AlignRight);
    plot->legend->setVisible(false);
}

void zoom_by_operator(QCustomPlot* plot)
{
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    QObject::connect(plot, &QCustomPlot::mousePress, plot, [plot] { plot->setProperty(ZOOMED, true); });
    QObject::connect(plot, &QCustomPlot::mouseWheel, plot, [plot] { plot->setProperty(ZOOMED, true); });
    QObject::connect(plot, &QCustomPlot::mouseDoubleClick, plot, [plot] {
        plot->setProperty(ZOOMED, false);
        plot->replot(QCustomPlot::rpQueuedReplot);
    });
}

bool save_svg(QCustomPlot* plot, const QString& path)
{
    QSvgGenerator generator;
    generator.setFileName(path);
    generator.setSize(QSize(EXPORT_WIDTH, EXPORT_HEIGHT));
    generator.setViewBox(QRect(0, 0, EXPORT_WIDTH, EXPORT_HEIGHT));
    generator.setTitle(plot->accessibleName());
    QCPPainter painter;
    if (!painter.begin(&generator)) return false;
    plot->toPainter(&painter, EXPORT_WIDTH, EXPORT_HEIGHT);
    return painter.end();
}

bool save_image(QCustomPlot* plot, const QString& path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("png")) return plot->savePng(path, EXPORT_WIDTH, EXPORT_HEIGHT, PNG_SCALE);
    if (extension == QLatin1String("pdf")) return plot->savePdf(path, EXPORT_WIDTH, EXPORT_HEIGHT);
    if (extension == QLatin1String("svg")) return save_svg(plot, path);
    return false;
}

}  // namespace

void PrepareGraph(QCustomPlot* plot)
{
    plot->setNotAntialiasedElements(QCP::aeAll);
    set_axis_names(plot, plot->property("xAxisLabel").toString(), plot->property("yAxisLabel").toString());
    prepare_legend(plot);
    zoom_by_operator(plot);
    QObject::connect(plot, &QCustomPlot::beforeReplot, plot, [plot] {
        if (!plot->property(ZOOMED).toBool()) fit_axes(plot);
        place_legend(plot);
    });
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
    plot->legend->setVisible(false);
    plot->setProperty(ZOOMED, false);
    plot->replot(redrawNow ? QCustomPlot::rpImmediateRefresh : QCustomPlot::rpQueuedReplot);
    return 0;
}

int GraphPointCount(int panel, Ctrl graph)
{
    QCustomPlot* plot = OnGuiThread() ? plot_of(panel, graph) : nullptr;
    if (!plot) return -1;
    int count = 0;
    for (int i = 0; i < plot->plottableCount(); ++i)
        if (auto* curve = qobject_cast<QCPCurve*>(plot->plottable(i))) count += curve->dataCount();
    return count;
}

int PlotPointWithBounds(int panel, Ctrl graph, const char* curve, double x, double y, double low, double high,
                        PlotStyle style, int colour)
{
    auto plot_one = [=, role = std::string(graph), name = QString::fromUtf8(curve)] {
        QCustomPlot* plot = plot_of(panel, role);
        if (!plot) return -1;
        add_point(named_curve_for(plot, style, colour, name), x, y, low, high);
        plot->replot(QCustomPlot::rpQueuedReplot);
        return 0;
    };
    if (OnGuiThread()) return plot_one();
    RunOnGuiThread(plot_one);
    return 0;
}

namespace {

void plot_curve(QCustomPlot* plot, const GraphCurve& curve)
{
    QCPCurve* drawn = named_curve_for(plot, curve.style, curve.colour, QString::fromStdString(curve.name));
    const bool bounded = curve.low.size() == curve.x.size() && curve.high.size() == curve.x.size();
    if (!bounded) {
        plot->removePlottable(error_bars_of(drawn));
        drawn->setProperty(ERROR_BARS, QVariant());
    }
    for (size_t i = 0; i < std::min(curve.x.size(), curve.y.size()); ++i)
        add_point(drawn, curve.x[i], curve.y[i], bounded ? curve.low[i] : curve.y[i], bounded ? curve.high[i] : curve.y[i]);
}

}  // namespace

int PlotCurve(int panel, Ctrl graph, const GraphCurve& curve)
{
    QCustomPlot* plot = OnGuiThread() ? plot_of(panel, graph) : nullptr;
    if (!plot) return -1;
    plot_curve(plot, curve);
    plot->replot(QCustomPlot::rpQueuedReplot);
    return 0;
}

int SetGraphAxisNames(int panel, Ctrl graph, const char* xName, const char* yName)
{
    QCustomPlot* plot = OnGuiThread() ? plot_of(panel, graph) : nullptr;
    if (!plot) return -1;
    set_axis_names(plot, QString::fromUtf8(xName), QString::fromUtf8(yName));
    plot->replot(QCustomPlot::rpQueuedReplot);
    return 0;
}

int SetGraphTitle(int panel, Ctrl graph, const char* title)
{
    QCustomPlot* plot = OnGuiThread() ? plot_of(panel, graph) : nullptr;
    if (!plot || !title) return -1;
    QCPLayoutGrid* layout = plot->plotLayout();
    auto* shown = qobject_cast<QCPTextElement*>(layout->hasElement(0, 0) ? layout->element(0, 0) : nullptr);
    if (!*title) {
        if (shown) {
            layout->remove(shown);
            layout->simplify();
        }
    } else if (shown) {
        shown->setText(QString::fromUtf8(title));
    } else {
        layout->insertRow(0);
        QFont font = plot->xAxis->labelFont();
        font.setBold(true);
        layout->addElement(0, 0, new QCPTextElement(plot, QString::fromUtf8(title), font));
    }
    plot->replot(QCustomPlot::rpQueuedReplot);
    return 0;
}

int ResetGraphZoom(int panel, Ctrl graph)
{
    QCustomPlot* plot = OnGuiThread() ? plot_of(panel, graph) : nullptr;
    if (!plot) return -1;
    plot->setProperty(ZOOMED, false);
    plot->replot(QCustomPlot::rpQueuedReplot);
    return 0;
}

int SaveGraphImage(int panel, Ctrl graph, const std::string& path)
{
    QCustomPlot* plot = OnGuiThread() ? plot_of(panel, graph) : nullptr;
    if (!plot) return -1;
    return save_image(plot, QString::fromStdString(path)) ? 0 : -1;
}

std::string GraphCurvesPng(const std::vector<GraphCurve>& curves, const char* xName, const char* yName, int width,
                           int height)
{
    QCustomPlot plot;
    PrepareGraph(&plot);
    set_axis_names(&plot, QString::fromUtf8(xName), QString::fromUtf8(yName));
    for (const GraphCurve& curve : curves) plot_curve(&plot, curve);
    fit_axes(&plot);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    plot.toPixmap(width, height, PNG_SCALE).save(&buffer, "PNG");
    return bytes.toStdString();
}
