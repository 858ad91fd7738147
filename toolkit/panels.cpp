// Panels and the menu bar: loading them from the resource file, showing and
// hiding them, their placement and title, and closing them.
//
// TOP is a top-level window; child panels live in subwindows of its MDI area,
// where the operator moves and resizes them. A panel's placement is that of
// its client area: a child's inside the MDI area's content (whatever it is
// scrolled to), without the subwindow's title bar and borders; TOP's on the
// screen, its size that of the MDI area, so that child placements made for
// that size fit it.
//
// A placement is applied only as far as there is room: a child's frame inside
// the part of the MDI area shown, TOP's window on the available screen, each
// at least its minimum size. The
// placement asked for is what the panel reports while it sits where it was
// put, so a stored placement that did not fit is saved again unchanged; once
// the operator moves or resizes the panel, its live geometry is its placement.
//
// The main window fits the screen when its placement does not (or when asked
// to, at a first start), and the panels grow with the work area: a child
// panel whose form sets "growsWithArea" and that reaches the right edge of
// the panels' layout (or its bottom) is given the room the area has beyond it, so that the efficiency plot takes
// the width that is free. Both are what the panel is given, not its placement,
// which stays as asked.
#include <QAbstractButton>
#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <map>
#include <vector>
#include <qcustomplot.h>

#include "toolkit/screen_room.h"
#include "toolkit/toolkit_qt.h"

namespace {

std::map<int, PanelRecord> panels;
std::map<int, MenuBarRecord> menuBars;
int lastHandle = 0;  // panels and menu bars share one series of handles

// The placement a panel was asked to take, and the client rect it was given.
struct AskedPlacement {
    int top = 0, left = 0, height = 0, width = 0;
    QRect given;
    // A top-level window's own geometry as given: its client area also changes
    // when the window's own rows (its status strip) grow or shrink, which is no move.
    QRect givenWindow;
    bool fitToScreen = false;  // a top-level window given the whole screen
};
std::map<int, AskedPlacement> askedPlacements;

// A panel reaches an edge of the layout when it ends this close to it.
constexpr int LAYOUT_EDGE_SLACK = 8;

const char* const HANDLE_PROPERTY = "tarvolenPanel";

int panel_of(const QObject* object) { return object->property(HANDLE_PROPERTY).toInt(); }

void close_panel(int panel)
{
    PanelRecord* record = FindPanel(panel);
    if (!record) return;
    if (record->frame) HidePanel(panel);
    DispatchPanelEvent(panel, EVENT_CLOSE);
    if (QWidget* control = record->controls.value(record->closeCtrl)) DispatchCommit(panel, control);
}

// Closing a panel never destroys it; panel size changes reach the panel callback.
class PanelEvents : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            close_panel(panel_of(watched));
            return true;
        }
        if (event->type() == QEvent::Resize && !qobject_cast<QMdiSubWindow*>(watched))
            DispatchPanelEvent(panel_of(watched), EVENT_PANEL_SIZE);
        return false;
    }
};

PanelEvents* panel_events()
{
    static PanelEvents* events = new PanelEvents;
    return events;
}

QMdiArea* mdi_area_of(QWidget* parent)
{
    const QString name = parent->objectName() + QStringLiteral("_MDI");
    if (auto* named = parent->findChild<QMdiArea*>(name)) return named;
    return parent->findChild<QMdiArea*>();
}

void index_controls(int panel, PanelRecord& record)
{
    for (QWidget* control : record.widget->findChildren<QWidget*>()) {
        const QString role = control->objectName();
        if (role.isEmpty() || role.startsWith(QLatin1String("qt_"))) continue;  // Qt's own inner widgets
        record.controls.insert(role, control);
        const QStringList arrays = control->property("ctrlArray").toString().split(',', Qt::SkipEmptyParts);
        for (const QString& array : arrays) record.arrays[array.trimmed()].append(control);
        if (auto* plot = qobject_cast<QCustomPlot*>(control)) PrepareGraph(plot);
        ConnectControlCommits(panel, control);
    }
    // A display the form gives disabled starts dimmed the way the program dims it.
    for (QWidget* control : record.widget->findChildren<QWidget*>())
        if (control->testAttribute(Qt::WA_ForceDisabled) && OnlyShowsAValue(control)) {
            control->setEnabled(true);
            DimControl(control, true);
        }
    for (QLabel* label : record.widget->findChildren<QLabel*>())
        if (label->buddy()) record.buddyLabels.insert(label->buddy(), label);
    record.closeCtrl = record.widget->property("closeCtrl").toString();
    const QString enterCtrl = record.widget->property("enterCtrl").toString();
    if (!enterCtrl.isEmpty())
        ConnectEnterControl(record.widget, qobject_cast<QAbstractButton*>(record.controls.value(enterCtrl).data()));
}

void watch(QWidget* widget, int panel)
{
    widget->setProperty(HANDLE_PROPERTY, panel);
    widget->installEventFilter(panel_events());
}

// The client area of a child panel inside its subwindow frame.
QMargins frame_margins(QMdiSubWindow* frame)
{
    frame->ensurePolished();  // the title bar and borders are set as margins when polished
    return frame->contentsMargins();
}

// What a top-level window adds around the client area its child panels live in
// (menu bar, its own controls); nothing when it has no MDI area.
QSize window_extra(QWidget* window)
{
    QMdiArea* area = mdi_area_of(window);
    if (!area) return QSize(0, 0);
    // Lay out the widgets from the window down to the area now: a window not
    // shown yet, or whose new size the window system has not confirmed, is
    // laid out only later.
    std::vector<QWidget*> outerFirst;
    for (QWidget* widget = area->parentWidget(); widget && widget != window; widget = widget->parentWidget())
        outerFirst.insert(outerFirst.begin(), widget);
    outerFirst.insert(outerFirst.begin(), window);
    for (QWidget* widget : outerFirst) {
        if (QLayout* layout = widget->layout()) {
            layout->invalidate();
            layout->activate();
        }
    }
    return window->size() - area->size();
}

// How far the MDI area is scrolled: a subwindow's geometry is in the area's
// viewport, its placement in the area's content, which a scroll does not move.
QPoint scroll_offset(QMdiSubWindow* frame)
{
    QMdiArea* area = frame->mdiArea();
    return QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
}

// A top-level panel is placed on the screen; its size is that of its client area.
QRect panel_rect(const PanelRecord& record)
{
    if (!record.frame) {
        const QRect window = record.widget->geometry();
        return QRect(window.topLeft(), window.size() - window_extra(record.widget));
    }
    return record.frame->geometry().marginsRemoved(frame_margins(record.frame)).translated(scroll_offset(record.frame));
}

void set_panel_rect(PanelRecord& record, const QRect& rect)
{
    if (!record.frame) {
        record.widget->setGeometry(QRect(rect.topLeft(), rect.size() + window_extra(record.widget)));
        return;
    }
    record.frame->setGeometry(rect.marginsAdded(frame_margins(record.frame)).translated(-scroll_offset(record.frame)));
}

// What surrounds a panel's client area inside the room it is placed in: a
// child's subwindow frame; TOP's menu bar and own controls, right and below
// as far as placement goes (its top and left are those of its window).
QMargins surround(PanelRecord& record)
{
    if (record.frame) return frame_margins(record.frame);
    const QSize extra = window_extra(record.widget);
    return QMargins(0, 0, extra.width(), extra.height());
}

// The smallest client area: that of the form, and of the subwindow or
// window around it without what surrounds it.
QSize minimum_client(PanelRecord& record, const QMargins& around)
{
    QWidget* outer = record.frame ? static_cast<QWidget*>(record.frame.data()) : record.widget.data();
    QSize minimum = outer->minimumSizeHint().grownBy(-around);
    if (record.frame)
        minimum = minimum.expandedTo(record.widget->minimumSizeHint()).expandedTo(record.widget->minimumSize());
    else if (QMdiArea* area = mdi_area_of(record.widget))
        minimum = minimum.expandedTo(area->minimumSizeHint());
    return minimum.expandedTo(QSize(0, 0));
}

// value kept between low and high, low winning when they cross; in 64 bits,
// so that no stored value, however far out, overflows.
int within(long long value, long long low, long long high) { return int(std::max(low, std::min(value, high))); }

// Where a panel may lie: a child's frame inside the part of the MDI area shown
// at the top left of its content, so that no stored placement, however far out
// or negative, puts a panel (and the controls on it) where the operator must
// scroll to find it; TOP's window, its own frame from the window system aside,
// on the available screen.
QRect room_for(PanelRecord& record)
{
    if (record.frame) {
        QMdiArea* area = record.frame->mdiArea();
        window_extra(area->window());  // the area sized by its window's layout, shown or not
        return QRect(QPoint(0, 0), area->contentsRect().size());
    }
    QWidget* window = record.widget;
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return QRect(window->geometry().topLeft(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    const QRect inner = window->geometry();
    const QRect outer = window->frameGeometry();
    const QMargins decoration(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                              outer.bottom() - inner.bottom());
    return screen->availableGeometry().marginsRemoved(decoration);
}

// The client rect for a placement: at least the minimum size, at most what
// the room leaves, and moved as little as needed to lie inside it.
QRect fitted(const AskedPlacement& asked, const QRect& room, const QMargins& around, const QSize& minimum)
{
    const long long roomLeft = room.left(), roomTop = room.top();
    const int width = within(asked.width, minimum.width(), room.width() - (long long)around.left() - around.right());
    const int height =
        within(asked.height, minimum.height(), room.height() - (long long)around.top() - around.bottom());
    const int left = within(asked.left, roomLeft + around.left(), roomLeft + room.width() - around.right() - width);
    const int top = within(asked.top, roomTop + around.top(), roomTop + room.height() - around.bottom() - height);
    return QRect(left, top, width, height);
}

// The asked placement while the panel has the rect it was given; otherwise
// its live geometry, which the operator (or the window system) chose.
AskedPlacement placement_of(int panel, PanelRecord& record)
{
    const QRect live = panel_rect(record);
    auto asked = askedPlacements.find(panel);
    const bool unmoved = asked != askedPlacements.end() &&
                         (record.frame ? asked->second.given == live
                                       : asked->second.givenWindow == record.widget->geometry());
    if (unmoved) return asked->second;
    return {live.top(), live.left(), live.height(), live.width(), live, QRect()};
}

// How far the work area reaches beyond the layout of its panels' placements
// (the frames around them included): the room a panel at the layout's right
// edge or bottom grows into.
QSize room_beyond_layout(const PanelRecord& record, const QRect& room, const QMargins& around)
{
    int right = 0, bottom = 0;
    for (const auto& [handle, asked] : askedPlacements) {
        const PanelRecord* other = FindPanel(handle);
        if (!other || !other->frame || other->frame->mdiArea() != record.frame->mdiArea()) continue;
        right = std::max(right, asked.left + asked.width + around.right());
        bottom = std::max(bottom, asked.top + asked.height + around.bottom());
    }
    return QSize(std::max(0, room.width() - right), std::max(0, room.height() - bottom));
}

// The placement a child panel is given in a work area larger than its
// panels' layout: grown to the area's right edge or bottom when it reaches the layout's.
AskedPlacement grown(const PanelRecord& record, const AskedPlacement& asked, const QRect& room, const QMargins& around)
{
    AskedPlacement given = asked;
    if (!record.widget->property("growsWithArea").toBool()) return given;  // the form says whether it grows
    int right = 0, bottom = 0;
    for (const auto& [handle, other] : askedPlacements) {
        const PanelRecord* panel = FindPanel(handle);
        if (!panel || !panel->frame || panel->frame->mdiArea() != record.frame->mdiArea()) continue;
        right = std::max(right, other.left + other.width);
        bottom = std::max(bottom, other.top + other.height);
    }
    const QSize beyond = room_beyond_layout(record, room, around);
    if (asked.left + asked.width >= right - LAYOUT_EDGE_SLACK) given.width += beyond.width();
    if (asked.top + asked.height >= bottom - LAYOUT_EDGE_SLACK) given.height += beyond.height();
    return given;
}

// A top-level window whose placement does not fit the screen is given all of it.
bool fits(const AskedPlacement& asked, const QRect& room, const QMargins& around)
{
    return (long long)asked.width + around.left() + around.right() <= room.width() &&
           (long long)asked.height + around.top() + around.bottom() <= room.height();
}

QRect given_rect(PanelRecord& record, const AskedPlacement& placement)
{
    const QMargins around = surround(record);
    const QRect room = room_for(record);
    const QSize minimum = minimum_client(record, around);
    if (record.frame) return fitted(grown(record, placement, room, around), room, around, minimum);
    if (placement.fitToScreen || !fits(placement, room, around)) return room.marginsRemoved(around);
    return fitted(placement, room, around, minimum);
}

void place(int panel, PanelRecord& record, AskedPlacement placement)
{
    placement.given = given_rect(record, placement);
    // Recorded first: the resize below reaches the panel callback, which reads the placement.
    askedPlacements[panel] = placement;
    set_panel_rect(record, placement.given);
    askedPlacements[panel].given = panel_rect(record);  // as the window system took it
    if (!record.frame) askedPlacements[panel].givenWindow = record.widget->geometry();
}

// The child panels of a work area the operator has not moved, given their
// room again after the area changed size.
void regrow(const QMdiArea* area)
{
    for (auto& [handle, asked] : askedPlacements) {
        PanelRecord* record = FindPanel(handle);
        if (!record || !record->frame || record->frame->mdiArea() != area || asked.given != panel_rect(*record))
            continue;
        place(handle, *record, asked);
    }
}

// A work area that changes size regrows its panels.
class AreaSize : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) regrow(qobject_cast<QMdiArea*>(watched));
        return false;
    }
};

void watch_area_size(QMdiArea* area)
{
    if (area->property("tarvolenGrows").toBool()) return;
    area->setProperty("tarvolenGrows", true);
    area->installEventFilter(new AreaSize(area));
}

int attach(PanelRecord record)
{
    const int panel = ++lastHandle;
    watch(record.widget, panel);
    if (record.frame) watch(record.frame, panel);
    PanelRecord& stored = panels[panel] = std::move(record);
    index_controls(panel, stored);
    return panel;
}

void collect_menu_items(QMenuBar* bar, MenuBarRecord& record)
{
    auto collect = [&record](const QList<QAction*>& actions) {
        for (QAction* action : actions)
            if (!action->objectName().isEmpty()) record.items.insert(action->objectName(), action);
    };
    collect(bar->actions());
    for (QMenu* menu : bar->findChildren<QMenu*>()) {
        collect(menu->actions());
        if (!menu->objectName().isEmpty()) record.items.insert(menu->objectName(), menu->menuAction());
    }
}

}  // namespace

PanelRecord* FindPanel(int panel)
{
    auto found = panels.find(panel);
    if (found == panels.end() || !found->second.widget) return nullptr;
    return &found->second;
}

MenuBarRecord* FindMenuBar(int menuBar)
{
    auto found = menuBars.find(menuBar);
    if (found == menuBars.end() || !found->second.bar) return nullptr;
    return &found->second;
}

QWidget* PanelWidget(int panel)
{
    PanelRecord* record = FindPanel(panel);
    return record ? record->widget.data() : nullptr;
}

QMdiSubWindow* PanelFrame(int panel)
{
    PanelRecord* record = FindPanel(panel);
    return record ? record->frame.data() : nullptr;
}

QWidget* PanelControl(int panel, Ctrl control)
{
    PanelRecord* record = FindPanel(panel);
    if (!record) return nullptr;
    return record->controls.value(QString::fromUtf8(control.data(), qsizetype(control.size())));
}

QAction* MenuItemAction(int menuBar, MenuItem item)
{
    MenuBarRecord* record = FindMenuBar(menuBar);
    if (!record) return nullptr;
    return record->items.value(QString::fromUtf8(item.data(), qsizetype(item.size())));
}

void DiscardPanels()
{
    for (auto& [handle, record] : panels)
        if (!record.frame) delete record.widget.data();
    panels.clear();
    menuBars.clear();
    askedPlacements.clear();
}

int LoadPanel(int parentPanel, const std::string& resourceFile, const char* panelName)
{
    if (!OnGuiThread()) return -1;
    QMdiArea* area = nullptr;
    if (parentPanel != 0) {
        QWidget* parentWidget = PanelWidget(parentPanel);
        area = parentWidget ? mdi_area_of(parentWidget) : nullptr;
        if (!area) return -1;
    }
    QWidget* form = LoadForm(resourceFile, panelName);
    if (!form) return -1;
    PanelRecord record;
    record.widget = form;
    record.parent = parentPanel;
    if (area) {
        watch_area_size(area);
        record.frame = area->addSubWindow(form);
        record.frame->hide();
    } else {
        EnableTabAcrossPanels(form, mdi_area_of(form));
    }
    return attach(std::move(record));
}

int LoadMenuBar(int panel, const std::string& resourceFile, const char* menuBarName)
{
    if (!OnGuiThread()) return -1;
    auto* window = qobject_cast<QMainWindow*>(PanelWidget(panel));
    if (!window) return -1;
    QWidget* form = LoadForm(resourceFile, menuBarName);
    QMenuBar* bar = form ? form->findChild<QMenuBar*>() : nullptr;
    if (!bar) {
        delete form;
        return -1;
    }
    // The actions belong to the form's window: keep them when the form goes.
    for (QAction* action : form->findChildren<QAction*>(Qt::FindDirectChildrenOnly)) action->setParent(window);
    window->setMenuBar(bar);
    delete form;
    const int menuBar = ++lastHandle;
    MenuBarRecord& record = menuBars[menuBar];
    record.bar = bar;
    record.panel = panel;
    collect_menu_items(bar, record);
    for (QAction* action : record.items) ConnectMenuItem(menuBar, panel, action);
    return menuBar;
}

int DisplayPanel(int panel)
{
    PanelRecord* record = FindPanel(panel);
    if (!record) return -1;
    if (record->frame) {
        record->frame->show();
        record->frame->raise();
    } else {
        record->widget->show();
    }
    return 0;
}

int HidePanel(int panel)
{
    PanelRecord* record = FindPanel(panel);
    if (!record) return -1;
    if (record->frame)
        record->frame->hide();
    else
        record->widget->hide();
    return 0;
}

int GetPanelAttribute(int panel, PanelAttribute attribute, int& value)
{
    PanelRecord* record = FindPanel(panel);
    if (!record || !OnGuiThread()) return -1;
    const AskedPlacement placement = placement_of(panel, *record);
    switch (attribute) {
        case ATTR_TOP: value = placement.top; return 0;
        case ATTR_LEFT: value = placement.left; return 0;
        case ATTR_HEIGHT: value = placement.height; return 0;
        case ATTR_WIDTH: value = placement.width; return 0;
        case ATTR_VISIBLE: value = record->frame ? !record->frame->isHidden() : !record->widget->isHidden(); return 0;
    }
    return -1;
}

int SetPanelAttribute(int panel, PanelAttribute attribute, int value)
{
    PanelRecord* record = FindPanel(panel);
    if (!record) return -1;
    AskedPlacement placement = placement_of(panel, *record);
    switch (attribute) {
        case ATTR_TOP: placement.top = value; break;
        case ATTR_LEFT: placement.left = value; break;
        case ATTR_HEIGHT: placement.height = value; break;
        case ATTR_WIDTH: placement.width = value; break;
        case ATTR_VISIBLE: return value ? DisplayPanel(panel) : HidePanel(panel);
    }
    place(panel, *record, placement);
    return 0;
}

int FitPanelToScreen(int panel)
{
    PanelRecord* record = FindPanel(panel);
    if (!record || record->frame || !OnGuiThread()) return -1;
    AskedPlacement placement = placement_of(panel, *record);
    placement.fitToScreen = true;
    place(panel, *record, placement);
    return 0;
}

int SetPanelTitle(int panel, const char* title)
{
    PanelRecord* record = FindPanel(panel);
    if (!record || !title) return -1;
    record->widget->setWindowTitle(QString::fromUtf8(title));
    if (record->frame) record->frame->setWindowTitle(QString::fromUtf8(title));
    return 0;
}

std::string GetPanelTitle(int panel)
{
    PanelRecord* record = FindPanel(panel);
    if (!record) return {};
    return (record->frame ? record->frame->windowTitle() : record->widget->windowTitle()).toStdString();
}

int SetPanelCloseCtrl(int panel, Ctrl control)
{
    PanelRecord* record = FindPanel(panel);
    if (!record || !PanelControl(panel, control)) return -1;
    record->closeCtrl = QString::fromUtf8(control.data(), qsizetype(control.size()));
    return 0;
}
