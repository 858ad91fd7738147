// The forms bundled in Tarvolen.uir: every role of controls.h is in its form
// with the kind, callback, label and control arrays the program relies on, and
// every panel is usable at its default size.
#include "toolkit/controls.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QResource>
#include <QUiLoader>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// One row per role of controls.h: the object name to look up, whose prefix before the first
// underscore picks the form, the class the widget must inherit, and the exact value its "callback"
// property must hold.
struct Role {
    Ctrl name;
    const char* kind;      // class the widget must be or inherit
    const char* callback;  // "" for a control that only shows a value
};

// Most tests walk this table: each name is looked up in the form named by its prefix, so
// PORT_RS232 is searched for in the PORT form. Together with controlArrays and menuItems it must
// cover every name declared in controls.h, and no more.
const Role roles[] = {
    {TOP_QUIT, "QPushButton", "CVI_close"},
    {TOP_STOP, "QPushButton", "CVI_button"},
    {TOP_ACKNOWLEDGE, "QPushButton", "CVI_button"},
    {TOP_PROGRESS, "QProgressBar", ""},
    {TOP_STATE, "QLabel", ""},
    {TOP_POINT, "QLabel", ""},
    {TOP_TIMES, "QLabel", ""},
    {TOP_SLOT_POWER, "QLabel", ""},
    {TOP_SLOT_LOAD, "QLabel", ""},
    {TOP_SLOT_AFG, "QLabel", ""},
    {TOP_SLOT_AFG_2, "QLabel", ""},
    {TOP_SLOT_PM, "QLabel", ""},
    {TOP_READINGS, "QLabel", ""},
    {TOP_SUPPLY_OUTPUT, "QLabel", ""},
    {TOP_LOAD_INPUT, "QLabel", ""},
    {TOP_AFG_OUT_1, "QLabel", ""},
    {TOP_AFG_OUT_2, "QLabel", ""},
    {TOP_AFG_2_OUT_1, "QLabel", ""},
    {TOP_AFG_2_OUT_2, "QLabel", ""},
    {TOP_ALARM, "QLabel", ""},
    {TOP_START_NEEDS, "QLabel", ""},
    {TOP_INTERRUPTED, "QLabel", ""},
    {TOP_RESUME, "QPushButton", "CVI_button"},
    {ABOUT_PROGRAM_VERSION, "QLabel", ""},
    {ABOUT_UIR_VERSION, "QLabel", ""},
    {ABOUT_CLOSE, "QPushButton", "CVI_close"},
    {LOG_TEXT, "QPlainTextEdit", ""},
    {LOG_CLOSE, "QPushButton", "CVI_close"},
    {PORT_RS232, "QRadioButton", "CVI_button"},
    {PORT_GPIB, "QRadioButton", "CVI_button"},
    {PORT_USB, "QRadioButton", "CVI_button"},
    {PORT_ETH, "QRadioButton", "CVI_button"},
    {PORT_RS232_NUM, "QSpinBox", ""},
    {PORT_BAUD_RATE, "QSpinBox", ""},
    {PORT_DATA_BITS, "QSpinBox", ""},
    {PORT_PARITY, "QSpinBox", ""},
    {PORT_STOP_BITS, "QSpinBox", ""},
    {PORT_FLOW, "QSpinBox", ""},
    {PORT_TERMCHAR, "QSpinBox", ""},
    {PORT_USB_NUM, "QLineEdit", ""},
    {PORT_GPIB_NUM, "QSpinBox", ""},
    {PORT_GPIB_NUMCARTE, "QSpinBox", ""},
    {PORT_ETH_NUM, "QLineEdit", ""},
    {PORT_ETH_NUMCARTE, "QSpinBox", ""},
    {PORT_LANG, "QSpinBox", ""},
    {PORT_IDENTITY, "QLineEdit", ""},
    {PORT_PROFILE, "QComboBox", ""},
    {PORT_SLOT, "QSpinBox", ""},
    {PORT_OK, "QPushButton", "CVI_button"},
    {PORT_CANCEL, "QPushButton", "CVI_close"},
    {PORT_FIND_SERIAL, "QCheckBox", ""},
    {PORT_FIND_USB, "QCheckBox", ""},
    {PORT_FIND_VXI11, "QCheckBox", ""},
    {PORT_FIND_INTERFACE, "QComboBox", ""},
    {PORT_FIND_SOCKET, "QLineEdit", ""},
    {PORT_FIND, "QPushButton", "CVI_button"},
    {PORT_FIND_LIST, "QTreeWidget", "CVI_button"},
    {PORT_FIND_STATUS, "QLabel", ""},
    {MEASURE_START, "QPushButton", "CVI_button"},
    {MEASURE_STOP, "QPushButton", "CVI_button"},
    {MEASURE_LOAD_VOLT, "QLineEdit", ""},
    {MEASURE_LOAD_CURR, "QLineEdit", ""},
    {MEASURE_POWER_VOLT, "QLineEdit", ""},
    {MEASURE_POWER_CURR, "QLineEdit", ""},
    {MEASURE_VIN, "QLineEdit", ""},
    {MEASURE_IIN, "QLineEdit", ""},
    {MEASURE_PIN, "QLineEdit", ""},
    {MEASURE_VOUT, "QLineEdit", ""},
    {MEASURE_IOUT, "QLineEdit", ""},
    {MEASURE_POUT, "QLineEdit", ""},
    {MEASURE_EFFICIENCY, "QLineEdit", ""},
    {MEASURE_V3, "QLineEdit", ""},
    {MEASURE_V4, "QLineEdit", ""},
    {MEASURE_I3, "QLineEdit", ""},
    {MEASURE_I4, "QLineEdit", ""},
    {MEASURE_P3, "QLineEdit", ""},
    {MEASURE_P4, "QLineEdit", ""},
    {MEASURE_DUTY, "QLineEdit", ""},
    {MEASURE_FREQ, "QLineEdit", ""},
    {MEASURE_INTERLEAVING, "QLabel", ""},
    {MEASURE_SET_INNER, "QLineEdit", ""},
    {MEASURE_SET_OUTER, "QLineEdit", ""},
    {MEASURE_OUTPUT_1, "QLabel", ""},
    {MEASURE_OUTPUT_2, "QLabel", ""},
    {MEASURE_OUTPUT_3, "QLabel", ""},
    {MEASURE_OUTPUT_4, "QLabel", ""},
    {MEASURE_TIME_TOTAL, "QLineEdit", ""},
    {MEASURE_TIME_ELAPSED, "QLineEdit", ""},
    {MEASURE_TIME_REMAINING, "QLineEdit", ""},
    {MEASURE_OVERRIDE, "QLabel", ""},
    {MEASURE_SETTLE, "QLineEdit", ""},
    {CONTROL_MODE, "QComboBox", "CVI_button"},
    {CONTROL_PHASE, "QComboBox", "CVI_ring"},
    {CONTROL_SINGLE_PHASE, "QComboBox", "fnct_ctrl"},
    {CONTROL_INTERLEAVING, "QCheckBox", "fnct_ctrl"},
    {CONTROL_FREQ, "QLineEdit", "fnct_ctrl"},
    {CONTROL_VIN_START, "QLineEdit", "fnct_ctrl"},
    {CONTROL_VIN_STOP, "QLineEdit", "fnct_ctrl"},
    {CONTROL_VIN_STEP, "QLineEdit", "fnct_ctrl"},
    {CONTROL_INNER_START, "QLineEdit", "fnct_ctrl"},
    {CONTROL_INNER_STOP, "QLineEdit", "fnct_ctrl"},
    {CONTROL_INNER_STEP, "QLineEdit", "fnct_ctrl"},
    {CONTROL_OUTER_START, "QLineEdit", "fnct_ctrl"},
    {CONTROL_OUTER_STOP, "QLineEdit", "fnct_ctrl"},
    {CONTROL_OUTER_STEP, "QLineEdit", "fnct_ctrl"},
    {CONTROL_KP, "QLineEdit", "fnct_ctrl"},
    {CONTROL_KI, "QLineEdit", "fnct_ctrl"},
    {CONTROL_ACCURACY, "QLineEdit", "fnct_ctrl"},
    {CONTROL_DELAY_CAL, "QLineEdit", "fnct_ctrl"},
    {CONTROL_DELAY, "QLineEdit", "fnct_ctrl"},
    {CONTROL_IIN_MAX, "QLineEdit", "fnct_ctrl"},
    {CONTROL_VOUT_MAX, "QLineEdit", "fnct_ctrl"},
    {CONTROL_PWM_MAX, "QLineEdit", "fnct_ctrl"},
    {CONTROL_NB_CYCLE, "QLineEdit", "fnct_ctrl"},
    {CONTROL_SETTLE, "QCheckBox", "fnct_ctrl"},
    {CONTROL_SETTLE_N, "QLineEdit", "fnct_ctrl"},
    {CONTROL_SETTLE_TOL, "QLineEdit", "fnct_ctrl"},
    {CONTROL_V3, "QCheckBox", "CVI_button"},
    {CONTROL_V4, "QCheckBox", "CVI_button"},
    {CONTROL_I3, "QCheckBox", "CVI_button"},
    {CONTROL_I4, "QCheckBox", "CVI_button"},
    {CONTROL_P3, "QCheckBox", "CVI_button"},
    {CONTROL_P4, "QCheckBox", "CVI_button"},
    {CONTROL_REFRESH, "QPushButton", "CVI_button"},
    {CONTROL_APPLY, "QPushButton", "CVI_button"},
    {CONTROL_CLOSE, "QPushButton", "CVI_close"},
    {GRAPH_PLOT, "QCustomPlot", ""},
    {GRAPH_RESET_ZOOM, "QPushButton", "CVI_button"},
    {GRAPH_EXPORT, "QPushButton", "CVI_button"},
    {GRAPH_CLOSE, "QPushButton", "CVI_close"},
    {INFO_MESSAGE, "QLabel", ""},
    {INFO_PROGRESS, "QLabel", ""},
    {PREFLIGHT_TEXT, "QPlainTextEdit", ""},
    {PREFLIGHT_CLOSE, "QPushButton", "CVI_close"},
    {RESULTS_PLOT, "QCustomPlot", ""},
    {RESULTS_Y, "QComboBox", "CVI_ring"},
    {RESULTS_X, "QComboBox", "CVI_ring"},
    {RESULTS_OPEN, "QPushButton", "CVI_button"},
    {RESULTS_OVERLAY, "QPushButton", "CVI_button"},
    {RESULTS_REPORT, "QPushButton", "CVI_button"},
    {RESULTS_EXPORT, "QPushButton", "CVI_button"},
    {RESULTS_RESET_ZOOM, "QPushButton", "CVI_button"},
    {RESULTS_TEXT, "QPlainTextEdit", ""},
    {RESULTS_CLOSE, "QPushButton", "CVI_close"},
};

// Names that controls give in their comma-separated "ctrlArray" property. Each of them must have
// at least one member, every array a control names must be listed here, and the prefix of an
// array's name must match the form of its members.
const Ctrl controlArrays[] = {
    MEASURE_GENERATOR_GROUP, MEASURE_CAMPAIGN_GROUP, MEASURE_REGULATION_GROUP,
    CONTROL_LOCK_GROUP,      CONTROL_PWM_GROUP,      CONTROL_PHASE_GROUP,
};

// A menu action found by object name, with its expected text and whether it can be checked. Every
// item must also load unchecked, with the callback CVI_menu.
struct Item {
    MenuItem name;
    const char* text;  // the Config texts become the port dialog's title
    bool checkable;
};

const Item menuItems[] = {
    {MENU_SAVE_SETPOINTS, "Save set-points", false},
    {MENU_LOAD_SETPOINTS, "Load set-points", false},
    {MENU_RESUME_CAMPAIGN, "Resume campaign…", false},
    {MENU_OPEN_CAMPAIGN, "Open campaign…", false},
    {MENU_OVERLAY_CAMPAIGN, "Overlay campaign…", false},
    {MENU_CAMPAIGN_REPORT, "Campaign report…", false},
    {MENU_QUIT, "Quit", false},
    {MENU_SETPOINTS, "Set-points", false},
    {MENU_RUN_WITHOUT_ALL, "Run without all instruments", true},
    {MENU_CONFIG_POWER, "Config POWER", false},
    {MENU_CONFIG_LOAD, "Config LOAD", false},
    {MENU_CONFIG_AFG, "Config AFG", false},
    {MENU_CONFIG_AFG_2, "Config AFG 2", false},
    {MENU_CONFIG_PM, "Config Power Meter", false},
    {MENU_RECONNECT_POWER, "Reconnect POWER", false},
    {MENU_RECONNECT_LOAD, "Reconnect LOAD", false},
    {MENU_RECONNECT_AFG, "Reconnect AFG", false},
    {MENU_RECONNECT_AFG_2, "Reconnect AFG 2", false},
    {MENU_RECONNECT_PM, "Reconnect Power Meter", false},
    {MENU_PM_RANGES, "Power meter ranges", false},
    {MENU_RESET_PANELS, "Reset panels", false},
    {MENU_VERBOSE_LOG, "Verbose log", true},
    {MENU_MEASURE, "Measurement", false},
    {MENU_GRAPH, "Efficiency", false},
    {MENU_LOG, "Log", false},
    {MENU_PREFLIGHT, "Pre-flight", false},
    {MENU_ABOUT, "About", false},
};

// The key is both the form's file name under ":/forms/" and its root object name. Height comes
// before width here, while QSize takes width first, so the size test swaps them.
struct Panel {
    const char* key;
    int height, width;  // the default placement
};

// These are also the forms that the bundle without INFO must still hold, apart from INFO itself.
// MENUBAR is not listed, so the size test never covers it.
const Panel panels[] = {
    {"TOP", 858, 936},     {"ABOUT", 275, 375},   {"LOG", 100, 930},    {"PORT", 356, 755},
    {"MEASURE", 402, 930}, {"CONTROL", 253, 611}, {"GRAPH", 253, 311}, {"INFO", 100, 930},
    {"PREFLIGHT", 260, 760}, {"RESULTS", 560, 900},
};

// Hidden until the program reveals them: the displays of instruments that
// connect, Start, the run-without-all-instruments indicator, the slot index.
const Ctrl startHidden[] = {
    MEASURE_START,      MEASURE_OVERRIDE,  MEASURE_LOAD_VOLT, MEASURE_LOAD_CURR, MEASURE_POWER_VOLT,
    MEASURE_POWER_CURR, MEASURE_VIN,       MEASURE_IIN,       MEASURE_PIN,       MEASURE_VOUT,
    MEASURE_IOUT,       MEASURE_POUT,      MEASURE_EFFICIENCY, MEASURE_V3,       MEASURE_V4,
    MEASURE_I3,         MEASURE_I4,        MEASURE_P3,        MEASURE_P4,        MEASURE_DUTY,
    MEASURE_FREQ,       MEASURE_INTERLEAVING, PORT_SLOT,      LOG_CLOSE,
};

// The explicit length means the view need not end in a null byte; the bytes are read as UTF-8.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The form of a role is the part of its name before the first underscore.
QString formOf(Ctrl name) { return q(name.substr(0, name.find('_'))); }

// QUiLoader has no built-in factory for QCustomPlot, so this loader creates it and passes every
// other class to the base loader.
class FormLoader : public QUiLoader {
public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override
    {
        if (className != "QCustomPlot") return QUiLoader::createWidget(className, parent, name);
        auto* plot = new QCustomPlot(parent);
        // Lookups by role name, such as GRAPH_PLOT, find the plot only through this object name.
        plot->setObjectName(name);
        return plot;
    }
};

// Holds the non-debug messages of the latest load only: loadForm clears it before each load and
// collects only while its handler is installed.
QStringList loadWarnings;

// Warning, critical and fatal messages are kept; debug and info messages are dropped.
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg) loadWarnings << message;
}

// The function-local statics build one QApplication on first use, before any widget or resource
// access. argc and argv are static because QApplication keeps referring to them for its whole
// lifetime.
QApplication& application()
{
    static int argc = 1;
    static char name[] = "test_forms";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Loads a form from a registered bundle; null when the bundle lacks it.
std::unique_ptr<QWidget> loadForm(const QString& path)
{
    application();
    QFile file(path);
    // A missing file returns null before loadWarnings is cleared, so the list keeps the messages
    // of an earlier load.
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    loadWarnings.clear();
    // The handler is installed only around the load and the previous one is put back, so messages
    // from the tests themselves go to the usual output.
    QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    FormLoader loader;
    // The caller owns the loaded root; QUiLoader::load returns null when the file cannot be
    // parsed.
    std::unique_ptr<QWidget> widget(loader.load(&file));
    qInstallMessageHandler(previous);
    return widget;
}

// The bundle path is the TV_BIN_DIR environment variable followed by file. A non-empty root mounts
// the tree under that prefix, so with "/without" the forms appear under ":/without/forms/".
// Returns false when the file cannot be registered.
bool registerBundle(const QString& file, const QString& root = {})
{
    application();
    return QResource::registerResource(qEnvironmentVariable("TV_BIN_DIR") + file, root);
}

// The forms of Tarvolen.uir, loaded once; every load must be free of warnings.
QWidget* form(const QString& key)
{
    // One loaded instance per key for the whole run, shared by every test. The size test therefore
    // shows controls on a separate copy, so that this instance keeps the hidden state that
    // ControlsStartHiddenUntilTheProgramRevealsThem checks.
    static std::map<QString, std::unique_ptr<QWidget>> forms;
    // Registration runs once, on the first call. If it fails, every later call returns null and
    // the callers' assertions fail.
    static bool registered = registerBundle("/app/Tarvolen.uir");
    if (!registered) return nullptr;
    // operator[] inserts an empty slot for a new key. A failed load leaves it null, so the next
    // call for that key loads again and repeats the warning check.
    auto& slot = forms[key];
    if (!slot) {
        slot = loadForm(":/forms/" + key + ".ui");
        EXPECT_TRUE(loadWarnings.isEmpty()) << key.toStdString() << ": " << loadWarnings.join("; ").toStdString();
    }
    return slot.get();
}

// findChild searches the whole tree under the form root, not only direct children. The result is
// null when the form or the name is missing.
QWidget* control(Ctrl name)
{
    QWidget* root = form(formOf(name));
    return root ? root->findChild<QWidget*>(q(name)) : nullptr;
}

// Searches every label of the widget's top-level window, which for a loaded form is its root, and
// returns the first label whose buddy is this widget, or null when none is.
QLabel* buddyOf(QWidget* widget)
{
    for (QLabel* label : widget->window()->findChildren<QLabel*>())
        if (label->buddy() == widget) return label;
    return nullptr;
}

// A display is read-only text that the Tab key passes by, never a spin box.
bool onlyShowsAValue(QWidget* w)
{
    // Any spin box fails, even a read-only one.
    if (qobject_cast<QAbstractSpinBox*>(w)) return false;
    // A line edit passes only when it is read-only and its focus policy lacks the TabFocus bit.
    // Qt::StrongFocus includes TabFocus, so it fails; ClickFocus or NoFocus passes.
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->isReadOnly() && !(edit->focusPolicy() & Qt::TabFocus);
    if (auto* text = qobject_cast<QPlainTextEdit*>(w)) return text->isReadOnly();
    // QCustomPlot is matched by class name through inherits(), without a cast. Every other class,
    // such as buttons, check boxes and combo boxes, counts as input.
    return qobject_cast<QLabel*>(w) || qobject_cast<QProgressBar*>(w) || w->inherits("QCustomPlot");
}

// A control without the property yields an empty list, because SkipEmptyParts drops the one empty
// piece. Parts are not trimmed, so "A,B" gives "A" and "B", while "A, B" gives "A" and " B".
QStringList arraysOf(const QWidget* w)
{
    return w->property("ctrlArray").toString().split(',', Qt::SkipEmptyParts);
}

// An item of a menu of the bar, or of one of their submenus.
QAction* menuAction(QMenuBar* bar, MenuItem name)
{
    // findChildren is recursive, so the QMenu of each submenu is visited itself and its actions
    // are checked directly. The first action with a matching object name wins.
    for (QMenu* menu : bar->findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            if (action->objectName() == q(name)) return action;
    return nullptr;
}

// For each panel: the shared form must load and carry its key and default size. On a fresh copy,
// every role control except PORT_SLOT is shown with its buddy label, and the layout's minimum size
// must still fit the default size. TOP must be a main window holding TOP_MDI, and LOG must carry
// the CVI_panel_size callback.
TEST(Forms, EachPanelIsItsKeyAtItsDefaultSizeAndFitsWithEveryControlShown)
{
    for (const Panel& panel : panels) {
        SCOPED_TRACE(panel.key);
        // ASSERT stops the whole test at the first panel missing from the bundle.
        ASSERT_NE(form(panel.key), nullptr) << "missing from Tarvolen.uir";
        // A copy of the form, to show every control on.
        const auto copy = loadForm(QString(":/forms/%1.ui").arg(panel.key));
        QWidget* root = copy.get();
        EXPECT_EQ(root->objectName(), panel.key);
        // QSize is width first, the reverse of Panel's field order.
        EXPECT_EQ(root->size(), QSize(panel.width, panel.height));
        // The fit check relies on the root's layout, so a panel without one is only checked for
        // its name and size.
        if (root->layout() == nullptr) continue;
        for (const Role& role : roles) {
            QWidget* w = root->findChild<QWidget*>(q(role.name));
            // PORT_SLOT keeps the hidden state it loads with, so the fit is measured without it.
            if (w == nullptr || role.name == PORT_SLOT) continue;
            w->setVisible(true);
            if (QLabel* label = buddyOf(w)) label->setVisible(true);
        }
        // Activating the layout makes it take account of the widgets just shown before
        // minimumSizeHint is read.
        root->layout()->activate();
        EXPECT_LE(root->minimumSizeHint().width(), panel.width);
        EXPECT_LE(root->minimumSizeHint().height(), panel.height);
    }
    auto* top = qobject_cast<QMainWindow*>(form("TOP"));
    ASSERT_NE(top, nullptr);
    EXPECT_NE(top->centralWidget()->findChild<QMdiArea*>("TOP_MDI"), nullptr);
    EXPECT_EQ(form("LOG")->property("callback").toString(), "CVI_panel_size");
}

// Each role name must occur exactly once anywhere under its form, which keeps the single findChild
// lookups of the other tests unambiguous. The kind check uses inherits(), so a subclass of the
// listed class also passes.
TEST(Forms, EveryRoleIsOneWidgetOfItsKindInItsForm)
{
    for (const Role& role : roles) {
        SCOPED_TRACE(std::string(role.name));
        QWidget* root = form(formOf(role.name));
        ASSERT_NE(root, nullptr);
        // The recursive findChildren also counts duplicates nested deep inside group boxes or
        // other containers.
        const auto found = root->findChildren<QWidget*>(q(role.name));
        ASSERT_EQ(found.size(), 1);
        EXPECT_TRUE(found[0]->inherits(role.kind)) << found[0]->metaObject()->className();
    }
    // The port type is one exclusive choice.
    for (Ctrl selector : {PORT_RS232, PORT_GPIB, PORT_USB, PORT_ETH})
        EXPECT_TRUE(qobject_cast<QRadioButton*>(control(selector))->autoExclusive()) << selector;
}

// The "callback" property must match the table exactly; a control without the property reads as an
// empty string, which matches "". Outside PORT, a control with no callback must also be a display,
// as onlyShowsAValue defines it.
TEST(Forms, EveryControlHasItsCallbackOrOnlyShowsAValue)
{
    for (const Role& role : roles) {
        SCOPED_TRACE(std::string(role.name));
        QWidget* w = control(role.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->property("callback").toString(), role.callback);
        // The port dialog's fields are read back by its OK button.
        if (*role.callback == '\0' && formOf(role.name) != "PORT") {
            EXPECT_TRUE(onlyShowsAValue(w));
        }
    }
}

// Every role needs an accessible name. With a buddy label, the name equals the label's text and
// both share their hidden state. A button's name must start with its text. A label outside TOP
// that has text must be named by that text. Finally, eight buddy labels must hold their Iout-mode
// default texts.
TEST(Forms, EveryControlIsNamedLikeItsVisibleLabel)
{
    for (const Role& role : roles) {
        SCOPED_TRACE(std::string(role.name));
        QWidget* w = control(role.name);
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->accessibleName().isEmpty());
        if (QLabel* label = buddyOf(w)) {
            EXPECT_EQ(w->accessibleName(), label->text());
            // A control that starts hidden must hide its label too, and one that starts shown must
            // show it.
            EXPECT_EQ(label->isHidden(), w->isHidden());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // A close or cancel button also names its panel ("Cancel port settings").
            EXPECT_TRUE(w->accessibleName().startsWith(button->text())) << w->accessibleName().toStdString();
        } else if (auto* indicator = qobject_cast<QLabel*>(w);
                   indicator && !indicator->text().isEmpty() && formOf(role.name) != "TOP") {
            // (The status strip's labels show changing words; their names say what they show.)
            EXPECT_EQ(w->accessibleName(), indicator->text());
            // A state shown in colour is also said in words.
            if (indicator->property("offText").isValid()) {
                // A label that has an "offText" property must start out showing its "onText".
                EXPECT_EQ(indicator->text(), indicator->property("onText").toString());
            }
        }
    }
    // The texts the program sets for the Iout control mode are the defaults.
    const std::pair<Ctrl, const char*> modeLabels[] = {
        {CONTROL_INNER_START, "Iout Start (A)"}, {CONTROL_INNER_STOP, "Iout Stop (A)"},
        {CONTROL_INNER_STEP, "Iout Step (A)"},   {CONTROL_OUTER_START, "Vout Start (V)"},
        {CONTROL_OUTER_STOP, "Vout Stop (V)"},   {CONTROL_OUTER_STEP, "Vout Step (V)"},
        {MEASURE_SET_INNER, "SetIout (A)"},      {MEASURE_SET_OUTER, "SetVout (V)"},
    };
    // The structured binding copies each pair. control() must find the name, because buddyOf uses
    // its argument without a null check.
    for (auto [name, text] : modeLabels) {
        QLabel* label = buddyOf(control(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text(), text);
    }
}

// The hidden set must match exactly in both directions. isHidden, unlike isVisible, stays false
// for a child that was never hidden itself, even though its form is not shown.
TEST(Forms, ControlsStartHiddenUntilTheProgramRevealsThem)
{
    // std::set::contains requires C++20.
    std::set<Ctrl> hidden(std::begin(startHidden), std::end(startHidden));
    for (const Role& role : roles) {
        const QWidget* widget = control(role.name);
        ASSERT_NE(widget, nullptr) << role.name;
        EXPECT_EQ(widget->isHidden(), hidden.contains(role.name)) << role.name;
    }
}

// Builds a map from each array to its members out of every role's ctrlArray property, checks each
// membership against the form prefix, and cross-checks the map against controlArrays. Then it
// checks the groups the program dims or locks, and the controls that must stay outside every
// group.
TEST(Forms, EveryControlArrayHasMembersAndMembershipsFitTheirUse)
{
    std::map<QString, QStringList> members;
    for (const Role& role : roles)
        for (const QString& array : arraysOf(control(role.name))) {
            // The array name's prefix gives its form, so CONTROL_LOCK_GROUP may only hold CONTROL
            // controls.
            EXPECT_EQ(formOf(array.toStdString()), formOf(role.name)) << role.name << " in " << array.toStdString();
            members[array] << q(role.name);
        }
    std::set<QString> declared;
    for (Ctrl array : controlArrays) {
        declared.insert(q(array));
        // operator[] inserts an empty entry for a declared array that has no members. That entry
        // is also in declared, so the next check does not flag it twice.
        EXPECT_FALSE(members[q(array)].isEmpty()) << array;
    }
    for (const auto& [array, controls] : members) EXPECT_TRUE(declared.contains(array)) << array.toStdString();

    // init_phase undims the phase group, which must not undo the dimming of PWM mode.
    for (const QString& name : members["CONTROL_PWM_GROUP"])
        EXPECT_FALSE(members["CONTROL_PHASE_GROUP"].contains(name)) << name.toStdString();
    // Nothing that changes the set-points or applies them stays usable during a campaign.
    for (Ctrl name : {CONTROL_MODE, CONTROL_PHASE, CONTROL_APPLY, CONTROL_REFRESH, CONTROL_FREQ})
        EXPECT_TRUE(members["CONTROL_LOCK_GROUP"].contains(q(name))) << name;
    // Each point reads the channel switches again: the operator may switch a channel mid-campaign.
    for (Ctrl name : {CONTROL_V3, CONTROL_V4, CONTROL_I3, CONTROL_I4, CONTROL_P3, CONTROL_P4})
        EXPECT_TRUE(arraysOf(control(name)).isEmpty()) << name;
    // Stop is usable at rest too (it then sends the stop sequence): no group dims it.
    EXPECT_TRUE(arraysOf(control(MEASURE_STOP)).isEmpty());
    // Start has rules of its own and must not follow a group.
    EXPECT_TRUE(arraysOf(control(MEASURE_START)).isEmpty());
}

// Each combo box must list exactly these item texts, in this order. Afterwards only the
// single-phase combo box must carry a valueOffset of 1.
TEST(Forms, RingsOfferTheirValuesInOrder)
{
    const std::pair<Ctrl, QStringList> rings[] = {
        {CONTROL_MODE, {"Iout", "Pout", "PWM"}},
        {CONTROL_PHASE, {"0", "1", "2", "3", "4"}},
        {CONTROL_SINGLE_PHASE, {"1", "2", "3", "4"}},
        // In the order of ResultY, then the efficiency maps and regulation views; ResultX.
        {RESULTS_Y, {"Efficiency (%)", "Losses Pin − Pout (W)", "Efficiency map over Vin and Iout",
                     "Efficiency map over Vin and Pout", "Line regulation (Vout against Vin)",
                     "Load regulation (Vout against Iout)"}},
        {RESULTS_X, {"Pin (W)", "Pout (W)", "Iout (A)"}},
    };
    for (const auto& [name, items] : rings) {
        auto* ring = qobject_cast<QComboBox*>(control(name));
        ASSERT_NE(ring, nullptr) << name;
        QStringList texts;
        // Item texts are read one index at a time, from 0 to count() - 1.
        for (int i = 0; i < ring->count(); ++i) texts << ring->itemText(i);
        EXPECT_EQ(texts, items) << name;
    }
    // The single-phase output's value is the output number, its index plus one.
    EXPECT_EQ(control(CONTROL_SINGLE_PHASE)->property("valueOffset"), QVariant(1));
    // isValid is false when the form sets no such dynamic property on the widget.
    EXPECT_FALSE(control(CONTROL_PHASE)->property("valueOffset").isValid());
}

// The MENUBAR form must hold a QMenuBar whose object name is FORM_MENUBAR. Every listed item must
// be found with its text and checkable flag, start unchecked and carry the CVI_menu callback. Quit
// must also have Ctrl+Q as its shortcut.
TEST(Forms, MenuBarCarriesEveryItemWithItsTextAndCallback)
{
    QWidget* root = form("MENUBAR");
    ASSERT_NE(root, nullptr);
    auto* bar = root->findChild<QMenuBar*>(FORM_MENUBAR);
    ASSERT_NE(bar, nullptr);
    for (const Item& item : menuItems) {
        SCOPED_TRACE(std::string(item.name));
        QAction* action = menuAction(bar, item.name);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), item.text);
        EXPECT_EQ(action->isCheckable(), item.checkable);
        EXPECT_FALSE(action->isChecked());
        EXPECT_EQ(action->property("callback").toString(), "CVI_menu");
    }
    // Dereferencing this result is safe only because the loop above already asserted that
    // MENU_QUIT exists.
    EXPECT_EQ(menuAction(bar, MENU_QUIT)->shortcut(), QKeySequence("Ctrl+Q"));
}

// Reads controls.h from TV_SOURCE_DIR. Each declaration must hold its own name as its string
// value, and every declared name must appear in one of the three tables. The equal count then also
// rules out table names the header lacks: three header names against four distinct table names
// gives 3 ≠ 4.
TEST(Forms, TheTablesCoverEveryNameOfControlsH)
{
    QFile header(qEnvironmentVariable("TV_SOURCE_DIR") + "/toolkit/controls.h");
    ASSERT_TRUE(header.open(QIODevice::ReadOnly | QIODevice::Text));
    std::set<std::string> covered;
    for (const Role& role : roles) covered.insert(std::string(role.name));
    for (Ctrl array : controlArrays) covered.insert(std::string(array));
    for (const Item& item : menuItems) covered.insert(std::string(item.name));
    // Only one-line declarations of exactly this shape, typed Ctrl or MenuItem, are counted; group
    // 1 is the identifier and group 2 is the quoted value.
    static const QRegularExpression constant(R"re(inline constexpr (?:Ctrl|MenuItem) (\w+) = "(\w+)")re");
    int names = 0;
    for (const auto& match : constant.globalMatch(QString::fromUtf8(header.readAll()))) {
        ++names;
        EXPECT_EQ(match.captured(1), match.captured(2));
        EXPECT_TRUE(covered.contains(match.captured(2).toStdString())) << match.captured(2).toStdString();
    }
    EXPECT_EQ(names, int(covered.size()));
}

// The second bundle is mounted under "/without", so it does not shadow the main bundle's ":/forms"
// tree. Every panel except INFO must exist there, and so must MENUBAR.
TEST(Forms, BundleWithoutInfoLacksOnlyTheInfoPanel)
{
    ASSERT_TRUE(registerBundle("/tests/Tarvolen_without_INFO.uir", "/without"));
    for (const Panel& panel : panels) {
        // QFile::exists only checks that the file is in the resource tree; it loads no form.
        const bool present = QFile::exists(QString(":/without/forms/%1.ui").arg(panel.key));
        EXPECT_EQ(present, std::string(panel.key) != "INFO") << panel.key;
    }
    EXPECT_TRUE(QFile::exists(":/without/forms/MENUBAR.ui"));
}

}  // namespace
