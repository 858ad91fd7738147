// The Qt side of the toolkit: the records behind panel and menu-bar handles,
// shared by the toolkit's own files, and the Qt objects that tests drive as an
// operator would. Only the toolkit and the tests include this header.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <string>

#include "toolkit/toolkit.h"

class QAbstractButton;
class QAction;
class QCustomPlot;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenuBar;
class QWidget;

// Dimmed text, 0xRRGGBB: the palette's disabled texts and the dimmed look of
// a control that only shows a value. On the window, base and button colours
// it still reads at better than 4.5:1.
inline constexpr int DIMMED_TEXT = 0x555555;
// Gives the application's palette that dimmed text.
void use_readable_dimmed_text();
// A control that only shows a value (a read-only display, a label, a
// progress bar; not an on/off indicator) is dimmed in colour and stays
// enabled, so that a screen reader does not announce a reading or a label as
// unavailable; any other control is disabled. GetCtrlAttribute reads both as dimmed.
bool OnlyShowsAValue(const QWidget* control);
void DimControl(QWidget* control, bool dimmed);

// A loaded panel. A child panel lives in a subwindow of its parent's MDI area.
struct PanelRecord {
    QPointer<QWidget> widget;          // the form's top widget
    QPointer<QMdiSubWindow> frame;     // null for a top-level panel
    int parent = 0;
    QHash<QString, QPointer<QWidget>> controls;           // by role (object name)
    QHash<QString, QList<QPointer<QWidget>>> arrays;      // by array name ("ctrlArray")
    QHash<const QWidget*, QPointer<QLabel>> buddyLabels;  // a control's visible label
    QString closeCtrl;
};

struct MenuBarRecord {
    QPointer<QMenuBar> bar;
    int panel = 0;
    QHash<QString, QPointer<QAction>> items;  // by role (object name of the action or menu)
};

// For tests: the Qt objects behind a handle and a role; null when unknown.
QWidget* PanelWidget(int panel);
QMdiSubWindow* PanelFrame(int panel);
QWidget* PanelControl(int panel, Ctrl control);
QAction* MenuItemAction(int menuBar, MenuItem item);

// Inside the toolkit.
PanelRecord* FindPanel(int panel);
MenuBarRecord* FindMenuBar(int menuBar);
void DiscardPanels();

bool OnGuiThread();
// The driver's wait hook: while an instrument keeps the user-interface thread
// waiting, the window is painted and timers and queued work run; the
// operator's input waits until the program processes events itself.
void ProcessEventsDuringInstrumentWait();
// Runs the work now on the user-interface thread, or queues it there from another thread.
void RunOnGuiThread(std::function<void()> work);

// The resource bundle: its structure is checked before Qt reads a byte of it.
bool ValidResourceBundle(const QByteArray& bundle);
// The top widget of one form of the bundle, or null when the bundle or the form is unusable.
QWidget* LoadForm(const std::string& resourceFile, const char* formName);

void ConnectControlCommits(int panel, QWidget* control);
// Tab and Shift+Tab go round every control of the window, from panel to panel
// of its work area (toolkit/keyboard.cpp).
void EnableTabAcrossPanels(QWidget* window, QMdiArea* area);
// Enter in a text field of the panel that has a callback operates the button
// after the field's commit.
void ConnectEnterControl(QWidget* panel, QAbstractButton* button);
void ConnectMenuItem(int menuBar, int panel, QAction* item);
void DispatchCommit(int panel, QWidget* control);
void DispatchPanelEvent(int panel, int event);

// The one way the toolkit waits on the user-interface thread: events run until
// `done` holds, the deadline passes or a stop is requested, which is looked at
// after every event. While it waits, the operator's input is held back by the
// gate given (replayed in order once the outermost wait ends), or passes.
enum class InputGate {
    HoldAll,       // an instrument wait: nothing of the operator's runs inside an exchange
    PassStopOnly,  // Delay: the controls marked "duringWaits" only
    Open,          // a dialog: the operator answers it
};
enum class WaitEnd { Done, TimedOut, Stopped };
// True while a wait holds the operator's keys back (its gate is not Open).
bool InputHeld();
WaitEnd WaitForEvents(InputGate gate, const std::function<bool()>& done, const std::chrono::steady_clock::time_point* deadline);

// Hands a commit to the innermost GetUserEvent that waits for one.
void NoteCommit(int panel, const std::string& control);

// Real seconds a toolkit wait of the given length lasts at the current clock speed.
double RealSeconds(double seconds);

void PrepareGraph(QCustomPlot* plot);
void StopAsyncTimers();
