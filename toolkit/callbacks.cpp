// The dispatch table: callbacks bound by name. A form names the callback of a
// control, a menu item or a panel in the dynamic property "callback"; the name
// is looked up here when the event comes.
//
// Commits are the operator's actions only: a button clicked, a switch or
// selector toggled by hand, a ring chosen from, a numeric changed, a text
// edited to its end, a list item clicked or activated (Enter). Values set by
// the program never commit. A button's key (its "shortcut" in the form) clicks
// it at once, without the button's tenth of a second of animation.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QShortcut>
#include <QSpinBox>
#include <unordered_map>

#include "toolkit/toolkit_qt.h"

namespace {

template <typename Callback>
using CallbackTable = std::unordered_map<std::string, Callback>;

CallbackTable<ControlCallback> controlCallbacks;
CallbackTable<PanelCallback> panelCallbacks;
CallbackTable<MenuCallback> menuCallbacks;

template <typename Callback>
Callback bound_callback(const CallbackTable<Callback>& table, const QObject* object)
{
    const QVariant name = object->property("callback");
    if (!name.isValid()) return nullptr;
    auto found = table.find(name.toString().toStdString());
    return found == table.end() ? nullptr : found->second;
}

template <typename Callback>
void register_callback(CallbackTable<Callback>& table, const char* name, Callback callback)
{
    if (name) table[name] = callback;
}

// The key clicks the button wherever the focus is in the program, panels in
// other subwindows included, unless a modal dialog is up or the button is
// dimmed or hidden; a key of a button marked "duringWaits" passes the waits'
// gate as the button does. A second key may be given in "alsoKey".
void click_on_key(QAbstractButton* button, const QKeySequence& sequence)
{
    auto* key = new QShortcut(sequence, button);
    key->setContext(Qt::ApplicationShortcut);
    key->setProperty("duringWaits", button->property("duringWaits"));
    QObject::connect(key, &QShortcut::activated, button, [button] {
        if (button->isEnabled() && button->isVisible()) button->click();
    });
}

void click_on_keys(QAbstractButton* button)
{
    click_on_key(button, button->shortcut());
    button->setShortcut(QKeySequence());
    const QVariant second = button->property("alsoKey");
    if (second.isValid()) click_on_key(button, QKeySequence(second.toString()));
}

}  // namespace

void RegisterControlCallback(const char* name, ControlCallback callback)
{
    register_callback(controlCallbacks, name, callback);
}

void RegisterPanelCallback(const char* name, PanelCallback callback)
{
    register_callback(panelCallbacks, name, callback);
}

void RegisterMenuCallback(const char* name, MenuCallback callback) { register_callback(menuCallbacks, name, callback); }

void DispatchCommit(int panel, QWidget* control)
{
    const std::string role = control->objectName().toStdString();
    if (ControlCallback callback = bound_callback(controlCallbacks, control))
        callback(panel, role, EVENT_COMMIT, nullptr, 0, 0);
    NoteCommit(panel, role);
}

void DispatchPanelEvent(int panel, int event)
{
    QWidget* widget = PanelWidget(panel);
    if (!widget) return;
    if (PanelCallback callback = bound_callback(panelCallbacks, widget)) callback(panel, event, nullptr, 0, 0);
}

void ConnectControlCommits(int panel, QWidget* control)
{
    auto commit = [panel, control] { DispatchCommit(panel, control); };
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        QObject::connect(button, &QAbstractButton::clicked, control, commit);
        if (!button->shortcut().isEmpty()) click_on_keys(button);
    }
    else if (auto* ring = qobject_cast<QComboBox*>(control))
        QObject::connect(ring, &QComboBox::activated, control, commit);
    else if (auto* spin = qobject_cast<QSpinBox*>(control))
        QObject::connect(spin, &QSpinBox::valueChanged, control, commit);
    else if (auto* spin = qobject_cast<QDoubleSpinBox*>(control))
        QObject::connect(spin, &QDoubleSpinBox::valueChanged, control, commit);
    else if (auto* line = qobject_cast<QLineEdit*>(control))
        QObject::connect(line, &QLineEdit::editingFinished, control, commit);
    else if (auto* list = qobject_cast<QAbstractItemView*>(control)) {
        QObject::connect(list, &QAbstractItemView::clicked, control, commit);
        QObject::connect(list, &QAbstractItemView::activated, control, commit);
    }
}

void ConnectMenuItem(int menuBar, int panel, QAction* item)
{
    QObject::connect(item, &QAction::triggered, item, [menuBar, panel, item] {
        const std::string role = item->objectName().toStdString();
        if (MenuCallback callback = bound_callback(menuCallbacks, item)) callback(menuBar, role, nullptr, panel);
        NoteCommit(menuBar, role);
    });
}
