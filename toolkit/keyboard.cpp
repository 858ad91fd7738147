// The keyboard across panels. Qt keeps Tab inside the subwindow it is in;
// here Tab and Shift+Tab go round every control of the main window: at the
// last control of a panel Tab goes on to the first control of the next panel
// shown, Shift+Tab at the first back to the previous panel's last. Panels
// come in the order the eye reads them (top to bottom, then left to right, by
// where each sits), the main window's own controls (outside the panels) last.
// Ctrl+Tab keeps the work area's own meaning: the next panel.
//
// And Enter in a text field of a panel whose form names an "enterCtrl" (a
// button) operates that button, once the field's own commit has been handled:
// Enter in a set-point field applies it, as the Apply button does.
//
// Both act on key presses only, which the waits' gate holds back like any
// other input (toolkit/event_loop.cpp).
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <algorithm>
#include <vector>

#include "toolkit/toolkit_qt.h"

namespace {

const char* const ENTER_PRESSED = "tarvolenEnterPressed";

bool takes_tab_focus(const QWidget* widget, const QWidget* within)
{
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() &&
           widget->isVisibleTo(within) && !widget->focusProxy();
}

// The controls Tab reaches inside a widget, in its focus chain's order.
std::vector<QWidget*> tab_chain(QWidget* within, const QWidget* excluded = nullptr)
{
    std::vector<QWidget*> chain;
    for (QWidget* widget = within->nextInFocusChain(); widget && widget != within; widget = widget->nextInFocusChain()) {
        if (!within->isAncestorOf(widget) || (excluded && (widget == excluded || excluded->isAncestorOf(widget))))
            continue;
        if (takes_tab_focus(widget, within) && std::find(chain.begin(), chain.end(), widget) == chain.end())
            chain.push_back(widget);
    }
    return chain;
}

// The panels shown in the work area, in reading order.
std::vector<QMdiSubWindow*> shown_panels(QMdiArea* area)
{
    std::vector<QMdiSubWindow*> shown;
    for (QMdiSubWindow* frame : area->subWindowList(QMdiArea::CreationOrder))
        if (frame->isVisible() && !frame->isMinimized() && frame->widget()) shown.push_back(frame);
    std::stable_sort(shown.begin(), shown.end(), [](const QMdiSubWindow* a, const QMdiSubWindow* b) {
        const QPoint pa = a->pos(), pb = b->pos();
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return shown;
}

// Every control Tab reaches in the main window, in order, with the panel
// each lies in (null: the window's own).
struct Stop {
    QWidget* control;
    QMdiSubWindow* frame;
};

std::vector<Stop> window_chain(QWidget* window, QMdiArea* area)
{
    std::vector<Stop> stops;
    for (QMdiSubWindow* frame : shown_panels(area))
        for (QWidget* control : tab_chain(frame->widget())) stops.push_back({control, frame});
    for (QWidget* control : tab_chain(window, area)) stops.push_back({control, nullptr});
    return stops;
}

// The stop the focus is at: the focus widget or the control it lies inside.
std::ptrdiff_t stop_of(const std::vector<Stop>& stops, const QWidget* focus)
{
    for (const QWidget* widget = focus; widget; widget = widget->parentWidget())
        for (size_t i = 0; i < stops.size(); ++i)
            if (stops[i].control == widget) return std::ptrdiff_t(i);
    return -1;
}

void focus_stop(QMdiArea* area, const Stop& stop, bool forward)
{
    if (stop.frame && area->activeSubWindow() != stop.frame) area->setActiveSubWindow(stop.frame);
    stop.control->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

class PanelTabbing : public QObject {
public:
    PanelTabbing(QWidget* window, QMdiArea* area) : QObject(window), window_(window), area_(area) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !window_ || !area_ || InputHeld()) return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool forward = key->key() == Qt::Key_Tab && modifiers == Qt::NoModifier;
        const bool backward = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && modifiers == Qt::ShiftModifier);
        if (!forward && !backward) return false;
        QWidget* focus = QApplication::focusWidget();
        if (!focus || focus->window() != window_ || QApplication::activeModalWidget()) return false;
        const std::vector<Stop> stops = window_chain(window_, area_);
        if (stops.empty()) return false;
        const std::ptrdiff_t at = stop_of(stops, focus);
        const std::ptrdiff_t count = std::ptrdiff_t(stops.size());
        const std::ptrdiff_t next = at < 0 ? (forward ? 0 : count - 1) : (at + (forward ? 1 : count - 1)) % count;
        focus_stop(area_, stops[size_t(next)], forward);
        return true;
    }

private:
    QPointer<QWidget> window_;
    QPointer<QMdiArea> area_;
};

}  // namespace

void EnableTabAcrossPanels(QWidget* window, QMdiArea* area)
{
    if (!window || !area) return;
    QCoreApplication::instance()->installEventFilter(new PanelTabbing(window, area));
}

void ConnectEnterControl(QWidget* panel, QAbstractButton* button)
{
    if (!panel || !button) return;
    for (QLineEdit* line : panel->findChildren<QLineEdit*>()) {
        if (!line->property("callback").isValid()) continue;
        // Return emits returnPressed, then editingFinished, whose commit runs
        // first (it was connected first): the button acts after the commit.
        QObject::connect(line, &QLineEdit::returnPressed, line, [line] { line->setProperty(ENTER_PRESSED, true); });
        QObject::connect(line, &QLineEdit::editingFinished, button, [line, button] {
            if (!line->property(ENTER_PRESSED).toBool()) return;
            line->setProperty(ENTER_PRESSED, false);
            if (button->isEnabled() && button->isVisible()) button->click();
        });
    }
}
