// Control values and attributes, control arrays and menu items.
//
// Values by kind of control: numerics (spin boxes) and progress bars (out of
// the form's maximum) hold numbers; switches
// and selectors (check boxes, radio buttons) hold 0 or 1; rings (combo
// boxes) hold their index plus the form's "valueOffset"; texts (line edits,
// labels) hold strings, or numbers shown as text (a display's form may fix
// their decimals with "displayDecimals"); a text box (plain text
// edit) appends what it is given. Setting a value is not an operator action:
// it never produces a commit.
//
// A number entry is a line edit whose form sets "numberEntry" to "real" or
// "integer". It shows a number with the fewest digits that read back as the
// same double, and reads only a whole, finite C-locale number ("2.5", "1e3",
// "-0.25E-2"; an integer entry also wants a whole value in the int range).
// Any other text is refused where the operator sees it (red frame, tool tip)
// and GetCtrlVal fails on it, so it is never taken as some other number.
//
// Rings and list boxes hold items by index. A list box (tree widget) shows
// one row an item, a label's columns parted by tabs, each column as wide as its texts.
#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "toolkit/toolkit_qt.h"

namespace {

int ring_offset(const QComboBox* ring) { return ring->property("valueOffset").toInt(); }

void set_checked(QAbstractButton* button, bool checked)
{
    // An exclusive selector cannot be unchecked on its own: lift the exclusion for the change.
    const bool exclusive = button->autoExclusive();
    button->setAutoExclusive(false);
    button->setChecked(checked);
    button->setAutoExclusive(exclusive);
}

enum class NumberEntry { NONE, REAL, INTEGER };

NumberEntry number_entry(const QWidget* control)
{
    if (!qobject_cast<const QLineEdit*>(control)) return NumberEntry::NONE;
    const QString kind = control->property("numberEntry").toString();
    if (kind == QLatin1String("real")) return NumberEntry::REAL;
    if (kind == QLatin1String("integer")) return NumberEntry::INTEGER;
    return NumberEntry::NONE;
}

// The text as the entry's kind of number; false when it is not one.
bool parse_entry(NumberEntry kind, const QString& text, double& value)
{
    std::string digits = text.trimmed().toStdString();
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.erase(0, 1);  // from_chars takes no '+'
    double number = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, number);
    if (error != std::errc() || stop != end || !std::isfinite(number)) return false;
    if (kind == NumberEntry::INTEGER &&
        (number != std::trunc(number) || number < std::numeric_limits<int>::min() ||
         number > std::numeric_limits<int>::max()))
        return false;
    value = number;
    return true;
}

// The fewest significant digits that read back as the same double, written
// plainly up to a million, in the C locale.
QString entry_text(double value)
{
    constexpr int PLAIN_DIGITS = 6;
    char shortest[64];
    const auto written = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
    int digits = 0;
    for (const char* c = shortest; c < written.ptr && *c != 'e'; ++c) digits += *c >= '0' && *c <= '9';
    char text[64];
    const auto plain =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, std::max(digits, PLAIN_DIGITS));
    return QString::fromLatin1(text, plain.ptr - text);
}

void show_entry_verdict(QLineEdit* line)
{
    double ignored = 0;
    const NumberEntry kind = number_entry(line);
    if (parse_entry(kind, line->text(), ignored)) {
        line->setStyleSheet(QString());
        line->setToolTip(line->property("entryToolTip").toString());
        return;
    }
    line->setStyleSheet(QStringLiteral("QLineEdit { border: 2px solid red; }"));
    line->setToolTip(kind == NumberEntry::INTEGER
                         ? QStringLiteral("Not taken: type a whole number, e.g. 30 or 1e3")
                         : QStringLiteral("Not taken: type a number with a decimal point, e.g. 2.5 or 1e-3"));
}

// The verdict follows every change of the text; hooked when the program first
// shows a value in the entry, as it does for every entry at start-up.
void watch_entry(QLineEdit* line)
{
    if (line->property("entryWatched").toBool()) return;
    line->setProperty("entryWatched", true);
    line->setProperty("entryToolTip", line->toolTip());
    QObject::connect(line, &QLineEdit::textChanged, line, [line] { show_entry_verdict(line); });
}

// A number in a text display: with the form's "displayDecimals" when it
// gives them, so that a reading keeps its column; otherwise in full.
QString display_text(const QWidget* control, double value)
{
    const QVariant decimals = control->property("displayDecimals");
    if (decimals.isValid()) return QString::number(value, 'f', decimals.toInt());
    return entry_text(value);
}

// A display told the text it shows already is left alone: setting it lays
// the text out again, which a reading shown at every regulation step (its
// last digits mostly the same) would pay thousands of times a second.
template <typename Display>
void show_text(Display* display, const QString& text)
{
    if (display->text() != text) display->setText(text);
}

int set_number(QWidget* control, double value)
{
    if (number_entry(control) != NumberEntry::NONE) {
        auto* line = qobject_cast<QLineEdit*>(control);
        watch_entry(line);
        line->setText(entry_text(value));
        show_entry_verdict(line);
        return 0;
    }
    if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        const QSignalBlocker quiet(spin);
        spin->setValue(int(std::lround(value)));
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(control)) {
        const QSignalBlocker quiet(spin);
        spin->setValue(value);
    } else if (auto* ring = qobject_cast<QComboBox*>(control)) {
        const long index = std::lround(value) - ring_offset(ring);
        if (index < 0 || index >= ring->count()) return -1;
        ring->setCurrentIndex(int(index));
    } else if (auto* button = qobject_cast<QAbstractButton*>(control); button && button->isCheckable()) {
        set_checked(button, value != 0);
    } else if (auto* bar = qobject_cast<QProgressBar*>(control)) {
        bar->setValue(int(std::lround(value)));
    } else if (auto* line = qobject_cast<QLineEdit*>(control)) {
        show_text(line, display_text(control, value));
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        show_text(label, display_text(control, value));
    } else {
        return -1;
    }
    return 0;
}

int get_number(const QWidget* control, double& value)
{
    bool ok = true;
    if (const NumberEntry kind = number_entry(control); kind != NumberEntry::NONE)
        ok = parse_entry(kind, qobject_cast<const QLineEdit*>(control)->text(), value);
    else if (auto* spin = qobject_cast<const QSpinBox*>(control))
        value = spin->value();
    else if (auto* spin = qobject_cast<const QDoubleSpinBox*>(control))
        value = spin->value();
    else if (auto* ring = qobject_cast<const QComboBox*>(control))
        ok = ring->currentIndex() >= 0, value = ring->currentIndex() + ring_offset(ring);
    else if (auto* button = qobject_cast<const QAbstractButton*>(control))
        value = button->isChecked() ? 1 : 0;
    else if (auto* bar = qobject_cast<const QProgressBar*>(control))
        value = bar->value();
    else if (auto* line = qobject_cast<const QLineEdit*>(control))
        value = line->text().toDouble(&ok);
    else if (auto* label = qobject_cast<const QLabel*>(control))
        value = label->text().toDouble(&ok);
    else
        ok = false;
    return ok ? 0 : -1;
}

void append_text(QPlainTextEdit* box, const QString& text)
{
    box->moveCursor(QTextCursor::End);
    box->insertPlainText(text);
    box->moveCursor(QTextCursor::End);
}

// A screen reader is told that a control's name now reads otherwise.
void announce_name(QWidget* control, const QString& name)
{
    if (control->accessibleName() == name) return;
    control->setAccessibleName(name);
    QAccessibleEvent changed(control, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

// A label whose form gives "liveName" says what it shows in its accessible
// name ("Bench state: Running"; the text alone when the name is empty), and
// in its tooltip, which keeps the whole text where the label is cut short.
void show_live_text(QLabel* label, const QString& text)
{
    const QVariant name = label->property("liveName");
    if (!name.isValid()) return;
    label->setToolTip(text);
    announce_name(label, name.toString().isEmpty() ? text : name.toString() + QStringLiteral(": ") + text);
}

int set_text(QWidget* control, const QString& text)
{
    if (auto* box = qobject_cast<QPlainTextEdit*>(control))
        append_text(box, text);
    else if (auto* line = qobject_cast<QLineEdit*>(control))
        line->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(text);
        show_live_text(label, text);
    } else
        return -1;
    return 0;
}

int get_text(const QWidget* control, std::string& text)
{
    if (auto* box = qobject_cast<const QPlainTextEdit*>(control))
        text = box->toPlainText().toStdString();
    else if (auto* line = qobject_cast<const QLineEdit*>(control))
        text = line->text().toStdString();
    else if (auto* label = qobject_cast<const QLabel*>(control))
        text = label->text().toStdString();
    else if (auto* ring = qobject_cast<const QComboBox*>(control))
        text = ring->currentText().toStdString();
    else
        return -1;
    return 0;
}

// An indicator whose form gives "onText" and "offText" says its state in
// words, not by its colour alone: undimmed is on.
void show_indicator_state(QWidget* control, bool on)
{
    auto* indicator = qobject_cast<QLabel*>(control);
    if (!indicator) return;
    const QVariant text = indicator->property(on ? "onText" : "offText");
    if (!text.isValid()) return;
    indicator->setText(text.toString());
    indicator->setToolTip(text.toString());
    announce_name(indicator, text.toString());
}

QLabel* label_of(int panel, const QWidget* control)
{
    PanelRecord* record = FindPanel(panel);
    return record ? record->buddyLabels.value(control).data() : nullptr;
}

constexpr const char* colourProperties[] = {"textColour", "textBackground"};

const char* colour_property(CtrlAttribute attribute)
{
    return colourProperties[attribute == ATTR_TEXT_COLOR ? 0 : 1];
}

// A control's own colours go into its own style sheet, over the form's.
void set_colour(QWidget* control, CtrlAttribute attribute, int colour)
{
    control->setProperty(colour_property(attribute), colour);
    QString sheet;
    const char* declarations[] = {"color", "background-color"};
    for (int i = 0; i < 2; ++i) {
        const QVariant stored = control->property(colourProperties[i]);
        if (!stored.isValid() || stored.toInt() < 0) continue;
        sheet += QStringLiteral("%1: #%2; ").arg(QLatin1String(declarations[i])).arg(stored.toInt(), 6, 16, QLatin1Char('0'));
    }
    control->setStyleSheet(sheet);
}

bool dimmed(const QWidget* control)
{
    return control->testAttribute(Qt::WA_ForceDisabled) || control->property("dimmed").toBool();
}

// A control and its label are dimmed and shown together.
int set_attribute(int panel, QWidget* control, CtrlAttribute attribute, int value)
{
    QLabel* label = label_of(panel, control);
    switch (attribute) {
        case ATTR_DIMMED:
            DimControl(control, value);
            if (label) DimControl(label, value);
            show_indicator_state(control, !value);
            return 0;
        case ATTR_CTRL_VISIBLE:
            control->setVisible(value);
            if (label) label->setVisible(value);
            return 0;
        case ATTR_CTRL_HEIGHT: control->resize(control->width(), value); return 0;
        case ATTR_CTRL_WIDTH: control->resize(value, control->height()); return 0;
        case ATTR_TEXT_COLOR:
        case ATTR_TEXT_BGCOLOR: set_colour(control, attribute, value); return 0;
    }
    return -1;
}

// Runs a setter on the user-interface thread; from another thread it is queued
// there and reported done, as the control is only reached on that thread.
int set_on_gui_thread(int panel, Ctrl control, std::function<int(QWidget*)> setter)
{
    if (OnGuiThread()) {
        QWidget* widget = PanelControl(panel, control);
        return widget ? setter(widget) : -1;
    }
    RunOnGuiThread([panel, role = std::string(control), setter = std::move(setter)] {
        if (QWidget* widget = PanelControl(panel, role)) setter(widget);
    });
    return 0;
}

QWidget* gui_control(int panel, Ctrl control) { return OnGuiThread() ? PanelControl(panel, control) : nullptr; }

struct ControlArray {
    int panel;
    QString name;
};
std::vector<ControlArray> controlArrays;  // handle = index + 1

}  // namespace

// A control that only shows a value (a read-only display, a label, a
// progress bar) is dimmed in colour only: it stays enabled, so that a screen
// reader does not announce a held reading or a label as unavailable. An
// indicator is the exception: its form styles it off by its disabled state,
// and its words say on or off.
bool OnlyShowsAValue(const QWidget* control)
{
    if (control->property("offText").isValid()) return false;
    if (auto* line = qobject_cast<const QLineEdit*>(control)) return line->isReadOnly();
    return qobject_cast<const QLabel*>(control) || qobject_cast<const QProgressBar*>(control);
}

void DimControl(QWidget* control, bool dimmed)
{
    if (!OnlyShowsAValue(control)) {
        control->setEnabled(!dimmed);
        return;
    }
    control->setProperty("dimmed", dimmed);
    QPalette palette;  // nothing of its own: the panel's colours
    if (dimmed)
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
            palette.setColor(role, QColor::fromRgb(QRgb(DIMMED_TEXT)));
    // A style sheet keeps the palette it found at polish time: set it in between.
    control->style()->unpolish(control);
    control->setPalette(palette);
    control->style()->polish(control);
    control->update();
}

int SetCtrlVal(int panel, Ctrl control, double value)
{
    return set_on_gui_thread(panel, control, [value](QWidget* widget) { return set_number(widget, value); });
}

int SetCtrlVal(int panel, Ctrl control, int value) { return SetCtrlVal(panel, control, double(value)); }

int SetCtrlVal(int panel, Ctrl control, const char* text)
{
    if (!text) return -1;
    return set_on_gui_thread(panel, control,
                             [text = QString::fromUtf8(text)](QWidget* widget) { return set_text(widget, text); });
}

int GetCtrlVal(int panel, Ctrl control, double& value)
{
    QWidget* widget = gui_control(panel, control);
    return widget ? get_number(widget, value) : -1;
}

int GetCtrlVal(int panel, Ctrl control, int& value)
{
    double number = 0;
    if (GetCtrlVal(panel, control, number) != 0) return -1;
    value = int(std::lround(number));
    return 0;
}

int GetCtrlVal(int panel, Ctrl control, std::string& text)
{
    QWidget* widget = gui_control(panel, control);
    return widget ? get_text(widget, text) : -1;
}

int ResetTextBox(int panel, Ctrl control, const char* text)
{
    if (!text) return -1;
    return set_on_gui_thread(panel, control, [text = QString::fromUtf8(text)](QWidget* widget) {
        if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) {
            box->setPlainText(text);
            return 0;
        }
        return set_text(widget, text);
    });
}

int InsertListItem(int panel, Ctrl control, int index, const char* label)
{
    if (!label) return -1;
    return set_on_gui_thread(panel, control, [index, text = QString::fromUtf8(label)](QWidget* widget) {
        if (auto* ring = qobject_cast<QComboBox*>(widget)) {
            ring->insertItem(index < 0 ? ring->count() : index, text);
        } else if (auto* list = qobject_cast<QTreeWidget*>(widget)) {
            auto* row = new QTreeWidgetItem(text.split(QLatin1Char('\t')));
            list->insertTopLevelItem(index < 0 ? list->topLevelItemCount() : index, row);
            for (int column = 0; column < list->columnCount(); ++column) list->resizeColumnToContents(column);
        } else {
            return -1;
        }
        return 0;
    });
}

int ClearListCtrl(int panel, Ctrl control)
{
    return set_on_gui_thread(panel, control, [](QWidget* widget) {
        if (auto* ring = qobject_cast<QComboBox*>(widget))
            ring->clear();
        else if (auto* list = qobject_cast<QTreeWidget*>(widget))
            list->clear();
        else
            return -1;
        return 0;
    });
}

int GetCtrlIndex(int panel, Ctrl control, int& index)
{
    QWidget* widget = gui_control(panel, control);
    if (auto* ring = qobject_cast<QComboBox*>(widget))
        index = ring->currentIndex();
    else if (auto* list = qobject_cast<QTreeWidget*>(widget))
        index = list->currentItem() ? list->indexOfTopLevelItem(list->currentItem()) : -1;
    else
        return -1;
    return 0;
}

int SetCtrlAttribute(int panel, Ctrl control, CtrlAttribute attribute, int value)
{
    return set_on_gui_thread(panel, control, [panel, attribute, value](QWidget* widget) {
        return set_attribute(panel, widget, attribute, value);
    });
}

int GetCtrlAttribute(int panel, Ctrl control, CtrlAttribute attribute, int& value)
{
    QWidget* widget = gui_control(panel, control);
    if (!widget) return -1;
    switch (attribute) {
        case ATTR_DIMMED: value = dimmed(widget); return 0;
        case ATTR_CTRL_VISIBLE: value = !widget->isHidden(); return 0;
        case ATTR_CTRL_HEIGHT: value = widget->height(); return 0;
        case ATTR_CTRL_WIDTH: value = widget->width(); return 0;
        case ATTR_TEXT_COLOR:
        case ATTR_TEXT_BGCOLOR: {
            const QVariant stored = widget->property(colour_property(attribute));
            value = stored.isValid() ? stored.toInt() : -1;
            return 0;
        }
    }
    return -1;
}

int SetCtrlLabel(int panel, Ctrl control, const char* label)
{
    if (!label) return -1;
    return set_on_gui_thread(panel, control, [panel, text = QString::fromUtf8(label)](QWidget* widget) {
        if (QLabel* buddy = label_of(panel, widget)) {
            buddy->setText(text);
            widget->setAccessibleName(text);  // a screen reader names the control as the label now reads
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            button->setText(text);
        else if (auto* group = qobject_cast<QGroupBox*>(widget))
            group->setTitle(text);
        else
            return -1;
        return 0;
    });
}

std::string GetCtrlLabel(int panel, Ctrl control)
{
    QWidget* widget = gui_control(panel, control);
    if (!widget) return {};
    if (QLabel* buddy = label_of(panel, widget)) return buddy->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text().toStdString();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title().toStdString();
    return {};
}

int GetCtrlArrayFromResourceID(int panel, Ctrl arrayName)
{
    PanelRecord* record = FindPanel(panel);
    const QString name = QString::fromUtf8(arrayName.data(), qsizetype(arrayName.size()));
    if (!record || !record->arrays.contains(name)) return -1;
    for (size_t i = 0; i < controlArrays.size(); ++i)
        if (controlArrays[i].panel == panel && controlArrays[i].name == name) return int(i) + 1;
    controlArrays.push_back({panel, name});
    return int(controlArrays.size());
}

int SetCtrlArrayAttribute(int controlArray, CtrlAttribute attribute, int value)
{
    auto apply = [controlArray, attribute, value] {
        if (controlArray < 1 || size_t(controlArray) > controlArrays.size()) return -1;
        const ControlArray& array = controlArrays[size_t(controlArray) - 1];
        PanelRecord* record = FindPanel(array.panel);
        if (!record) return -1;
        for (QWidget* member : record->arrays.value(array.name))
            if (member) set_attribute(array.panel, member, attribute, value);
        return 0;
    };
    if (OnGuiThread()) return apply();
    RunOnGuiThread(apply);
    return 0;
}

int SetMenuBarAttribute(int menuBar, MenuItem item, MenuAttribute attribute, int value)
{
    QAction* action = OnGuiThread() ? MenuItemAction(menuBar, item) : nullptr;
    if (!action) return -1;
    if (attribute == ATTR_CHECKED) {
        action->setCheckable(true);
        action->setChecked(value);
    } else {
        action->setEnabled(!value);
    }
    return 0;
}

int GetMenuBarAttribute(int menuBar, MenuItem item, MenuAttribute attribute, int& value)
{
    QAction* action = OnGuiThread() ? MenuItemAction(menuBar, item) : nullptr;
    if (!action) return -1;
    value = attribute == ATTR_CHECKED ? action->isChecked() : !action->isEnabled();
    return 0;
}
