/*
 * Drives the program's real widgets as an operator would. The typed set-point table feeds both
 * enter_campaign_setpoints, which types each text into its CONTROL field and leaves it, and
 * campaign_setpoints_as_saved, which builds the consigne.xml contents expected afterwards.
 * Set-points must be entered before Apply, and Apply must come before run_campaign. run_campaign
 * answers the "Save data" dialog with the directory held in chosenDataDir while the Start click
 * runs.
 */
#include "tests/app/operator_steps.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFocusEvent>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include "toolkit/controls.h"
#include "toolkit/toolkit_qt.h"

namespace {

// One set-point as the operator types it, and as consigne.xml must hold it.
struct TypedSetpoint {
    Ctrl control;
    // text is what is typed into control; saved is the exact text expected under element in
    // consigne.xml, e.g. "125" typed into the frequency field is saved as 1.250E+05.
    const char* text;
    const char* element;
    const char* saved;
};

// Written as an engineer types.
const TypedSetpoint typedSetpoints[] = {
    {CONTROL_FREQ, "125", "FREQ", "1.250E+05"},
    {CONTROL_VIN_START, "12", "Vin_START", "1.200E+01"},
    {CONTROL_VIN_STOP, "24", "Vin_STOP", "2.400E+01"},
    {CONTROL_VIN_STEP, "6", "Vin_STEP", "6.000E+00"},
    {CONTROL_OUTER_START, "3", "Vout_START", "3.000E+00"},
    {CONTROL_OUTER_STOP, "5", "Vout_STOP", "5.000E+00"},
    {CONTROL_OUTER_STEP, "2", "Vout_STEP", "2.000E+00"},
    {CONTROL_INNER_START, "1", "Pout_START", "1.000E+00"},
    {CONTROL_INNER_STOP, "4", "Pout_STOP", "4.000E+00"},
    {CONTROL_INNER_STEP, "1.0", "Pout_STEP", "1.000E+00"},
    {CONTROL_DELAY, "0", "DELAY", "0"},
    {CONTROL_DELAY_CAL, "0", "DELAY_CAL", "0.000E+00"},
    {CONTROL_KP, "5e-1", "Kp", "5.000E-01"},
    {CONTROL_KI, "3", "Ki", "3.000E+00"},
    {CONTROL_ACCURACY, "1", "ACCURACY", "1.000E+00"},
    {CONTROL_VOUT_MAX, "15", "Vout_MAX", "1.500E+01"},
    {CONTROL_IIN_MAX, "10", "Iin_MAX", "1.000E+01"},
    {CONTROL_PWM_MAX, "95", "PWM_MAX", "9.500E+01"},
    {CONTROL_NB_CYCLE, "2", "NB_CYCLE", "2"},
};

// Used as the index chosen on the phase ring; chosenSetpoints expects the file to record PHASE as
// 4.
constexpr int PHASES = 4;

// The rings and the switch the operator sets, as consigne.xml holds them.
const std::map<std::string, std::string> chosenSetpoints = {{"PHASE", "4"}, {"INTERLEAVING", "1"}, {"Mode_Iout", "0"}};

int panel(PanelKey key) { return benchConfig.panels[key].handle; }

// Where the campaign directory is made: the directory dialog's answer.
std::string chosenDataDir;
std::string answer_data_dir(const char* title, const std::string&)
{
    // Any other dialog gets an empty answer.
    return std::string(title) == "Save data" ? chosenDataDir : std::string();
}

}  // namespace

std::map<std::string, std::string> campaign_setpoints_as_saved()
{
    std::map<std::string, std::string> saved = chosenSetpoints;
    // The rings' elements come first, and the typed elements are added over them; a key in both
    // would take the typed value.
    for (const TypedSetpoint& setpoint : typedSetpoints) saved[setpoint.element] = setpoint.saved;
    return saved;
}

QAbstractButton* button(PanelKey key, Ctrl control)
{
    return qobject_cast<QAbstractButton*>(PanelControl(panel(key), control));
}

int attribute(PanelKey key, Ctrl control, CtrlAttribute which)
{
    int value = -1;
    GetCtrlAttribute(panel(key), control, which, value);
    return value;
}

void press(PanelKey key, Ctrl control)
{
    // A missing control, or one that is not a button, is silently ignored.
    if (QAbstractButton* pressed = button(key, control)) pressed->click();
}

bool type_setpoint(Ctrl control, const char* text)
{
    auto* line = qobject_cast<QLineEdit*>(PanelControl(panel(CONTROL), control));
    if (!line) return false;
    // Selecting all and pressing Backspace empties the field, so the typed text replaces the old
    // value instead of being appended to it.
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Backspace);
    QTest::keyClicks(line, QString::fromUtf8(text));
    leave_field(line);
    return true;
}

void leave_field(QWidget* field)
{
    // The focus-out is sent straight to the field so its edit is taken as Tab would take it,
    // without actually moving the focus.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(field, &out);
}

bool choose(Ctrl ring, int index)
{
    auto* combo = qobject_cast<QComboBox*>(PanelControl(panel(CONTROL), ring));
    if (!combo) return false;
    combo->setCurrentIndex(index);
    // setCurrentIndex alone does not emit activated, so it is emitted by hand so the program
    // reacts as it would to an operator's pick.
    emit combo->activated(index);
    return true;
}

bool enter_campaign_setpoints()
{
    bool found = choose(CONTROL_MODE, MODE_IOUT) && choose(CONTROL_PHASE, PHASES);
    QAbstractButton* interleaving = button(CONTROL, CONTROL_INTERLEAVING);
    if (!interleaving) return false;
    // Clicks only when unchecked, so interleaving ends up on whatever its starting state was.
    if (!interleaving->isChecked()) interleaving->click();
    for (const TypedSetpoint& setpoint : typedSetpoints)
        found = type_setpoint(setpoint.control, setpoint.text) && found;
    return found;
}

bool apply_campaign_setpoints()
{
    if (!enter_campaign_setpoints()) return false;
    press(CONTROL, CONTROL_APPLY);
    return attribute(MEASURE, MEASURE_START, ATTR_DIMMED) == 0;
}

void run_campaign(const std::string& dataDir, const std::function<void()>& watch)
{
    QDir().mkpath(QString::fromStdString(dataDir));
    chosenDataDir = dataDir;
    SetDialogResponder(answer_data_dir);
    // The timer only fires because the campaign processes events inside the Start click; it
    // therefore calls watch only while press is running.
    QTimer watching;
    watching.setInterval(1);
    if (watch) QObject::connect(&watching, &QTimer::timeout, watch);
    watching.start();
    press(MEASURE, MEASURE_START);
    watching.stop();
    // The responder is removed so that later dialogs no longer get the campaign directory.
    SetDialogResponder(nullptr);
}

std::function<void()> stop_when_plotted(int points, std::function<void()> beforeStop, std::function<void()> afterStop)
{
    // The mutable pressed flag makes Stop be pressed at most once, even though watch is called
    // every millisecond.
    return [points, beforeStop, afterStop, pressed = false]() mutable {
        if (pressed || graph_points() < points) return;
        pressed = true;
        if (beforeStop) beforeStop();
        press(MEASURE, MEASURE_STOP);
        if (afterStop) afterStop();
    };
}

void quit_from_main_window() { press(TOP, TOP_QUIT); }

std::map<std::string, std::string> elements_of(const std::string& path)
{
    std::map<std::string, std::string> elements;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return elements;
    QXmlStreamReader xml(&file);
    // Only the root's direct children are collected; on a duplicate name, the last value wins.
    xml.readNextStartElement();  // the root
    while (xml.readNextStartElement())
        elements[xml.name().toString().toStdString()] = xml.readElementText().toStdString();
    return elements;
}

QMessageBox* open_question()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->objectName() == "question" && box->isVisible())
            return box;
    return nullptr;
}
