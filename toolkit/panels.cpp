// Panels and the menu bar: loading them from the resource file, showing and
// hiding them, their placement and title, and closing them.
//
// TOP is a top-level window; child panels live in subwindows of its MDI area,
// where the operator moves and resizes them. A panel's placement is that of
// its client area: a child's inside the MDI area, without the subwindow's
// title bar and borders; TOP's on the screen, its size that of the MDI area,
// so that child placements made for that size fit it.
#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <map>
#include <vector>
#include <qcustomplot.h>

#include "toolkit/toolkit_qt.h"

namespace {

std::map<int, PanelRecord> panels;
std::map<int, MenuBarRecord> menuBars;
int lastHandle = 0;  // panels and menu bars share one series of handles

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
    for (QLabel* label : record.widget->findChildren<QLabel*>())
        if (label->buddy()) record.buddyLabels.insert(label->buddy(), label);
    record.closeCtrl = record.widget->property("closeCtrl").toString();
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

// A top-level panel is placed on the screen; its size is that of its client area.
QRect panel_rect(const PanelRecord& record)
{
    if (!record.frame) {
        const QRect window = record.widget->geometry();
        return QRect(window.topLeft(), window.size() - window_extra(record.widget));
    }
    return record.frame->geometry().marginsRemoved(frame_margins(record.frame));
}

void set_panel_rect(PanelRecord& record, const QRect& rect)
{
    if (!record.frame) {
        record.widget->setGeometry(QRect(rect.topLeft(), rect.size() + window_extra(record.widget)));
        return;
    }
    record.frame->setGeometry(rect.marginsAdded(frame_margins(record.frame)));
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
        record.frame = area->addSubWindow(form);
        record.frame->hide();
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
    const QRect rect = panel_rect(*record);
    switch (attribute) {
        case ATTR_TOP: value = rect.top(); return 0;
        case ATTR_LEFT: value = rect.left(); return 0;
        case ATTR_HEIGHT: value = rect.height(); return 0;
        case ATTR_WIDTH: value = rect.width(); return 0;
        case ATTR_VISIBLE: value = record->frame ? !record->frame->isHidden() : !record->widget->isHidden(); return 0;
    }
    return -1;
}

int SetPanelAttribute(int panel, PanelAttribute attribute, int value)
{
    PanelRecord* record = FindPanel(panel);
    if (!record) return -1;
    QRect rect = panel_rect(*record);
    switch (attribute) {
        case ATTR_TOP: rect.moveTop(value); break;
        case ATTR_LEFT: rect.moveLeft(value); break;
        case ATTR_HEIGHT: rect.setHeight(value); break;
        case ATTR_WIDTH: rect.setWidth(value); break;
        case ATTR_VISIBLE: return value ? DisplayPanel(panel) : HidePanel(panel);
    }
    set_panel_rect(*record, rect);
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
