// The user-interface toolkit: panels and menu bar from the resource file,
// control values and attributes, the graph, dialogs, the event loop, waits,
// file-system and calendar utilities, and the one-second asynchronous timer.
//
// The interface is plain C++ so that the instrument and campaign code never
// sees Qt. Panels are addressed by the handle LoadPanel returned (kept in
// BenchConfig::panels), controls by their role name (toolkit/controls.h),
// which is the control's object name in the form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

using Ctrl = std::string_view;      // a control role, e.g. MEASURE_START
using MenuItem = std::string_view;  // a menu item role, e.g. MENU_QUIT

// Events delivered to callbacks.
enum ToolkitEvent {
    EVENT_NONE = 0,
    EVENT_COMMIT = 1,
    EVENT_PANEL_SIZE = 2,
    EVENT_CLOSE = 3,
    EVENT_TIMER_TICK = 4,
};

// Callback shapes, bound by name in the forms (dynamic property "callback").
using ControlCallback = int (*)(int panel, Ctrl control, int event, void* data, int eventData1, int eventData2);
using PanelCallback = int (*)(int panel, int event, void* data, int eventData1, int eventData2);
using MenuCallback = void (*)(int menuBar, MenuItem item, void* data, int panel);
using TimerCallback = int (*)(int reserved, int timerId, int event, void* data, int eventData1, int eventData2);

// The dispatch table: register every callback name before the forms are loaded.
void RegisterControlCallback(const char* name, ControlCallback callback);
void RegisterPanelCallback(const char* name, PanelCallback callback);
void RegisterMenuCallback(const char* name, MenuCallback callback);

// Start-up: 0 when the run-time cannot start (the caller reports "out of memory").
int InitCVIRTE(int argc, char** argv);
// Stops the timers and releases the panels and the run-time; the last call of a run.
void CloseCVIRTE();
// Every catchable terminating signal (HUP, INT, QUIT, TERM, PIPE, ALRM, USR1, USR2,
// XCPU, XFSZ, VTALRM, PROF) then ends the event loop as QuitUserInterface(0) does, so
// the program stops what it does and shuts down in order; the first one is logged
// ("SIGNAL SIGTERM"). A SIGPIPE or SIGXFSZ the kernel raises for one of the program's
// own writes (a closed standard stream, a file past its size limit) is not a request:
// that write fails with EPIPE or EFBIG instead. Only a wake-up is done in the handler.
int QuitUserInterfaceOnSignals();

// Loading. A negative handle reports a failure (missing file, missing form, bad bundle).
// A relative resource file name is taken beside the executable, or, for an installed
// program, in ../share/tarvolen beside its directory.
int LoadPanel(int parentPanel, const std::string& resourceFile, const char* panelName);
int LoadMenuBar(int panel, const std::string& resourceFile, const char* menuBarName);

int DisplayPanel(int panel);
int HidePanel(int panel);

// Placement in pixels is that of the panel's client area: a child panel's inside its
// parent's MDI area (in the area's content, whatever it is scrolled to), title bar and
// borders aside; a top-level panel's on the screen, its height and width those of its
// MDI area where the child panels live.
// A placement is applied within the room there is (a child inside the shown MDI area, the
// main window on the available screen) and at least at the panel's minimum size; until
// the operator moves or resizes the panel, reading it gives back the placement asked for.
enum PanelAttribute { ATTR_TOP, ATTR_LEFT, ATTR_HEIGHT, ATTR_WIDTH, ATTR_VISIBLE };
int GetPanelAttribute(int panel, PanelAttribute attribute, int& value);
int SetPanelAttribute(int panel, PanelAttribute attribute, int value);
int SetPanelTitle(int panel, const char* title);
std::string GetPanelTitle(int panel);
// The control that closing the panel operates (a commit to its callback). The form
// may name it in the dynamic property "closeCtrl" of its top widget. A child panel
// is hidden when closed in any case; a top-level one closes only through its control.
int SetPanelCloseCtrl(int panel, Ctrl control);

// Control values. On a text box, setting a text appends it.
int SetCtrlVal(int panel, Ctrl control, double value);
int SetCtrlVal(int panel, Ctrl control, int value);
int SetCtrlVal(int panel, Ctrl control, const char* text);
int GetCtrlVal(int panel, Ctrl control, double& value);
int GetCtrlVal(int panel, Ctrl control, int& value);
int GetCtrlVal(int panel, Ctrl control, std::string& text);
int ResetTextBox(int panel, Ctrl control, const char* text);

// Colours are 0xRRGGBB; -1 gives the control back the colours of its form.
enum CtrlAttribute { ATTR_DIMMED, ATTR_CTRL_VISIBLE, ATTR_CTRL_HEIGHT, ATTR_CTRL_WIDTH, ATTR_TEXT_COLOR, ATTR_TEXT_BGCOLOR };
int SetCtrlAttribute(int panel, Ctrl control, CtrlAttribute attribute, int value);
int GetCtrlAttribute(int panel, Ctrl control, CtrlAttribute attribute, int& value);
int SetCtrlLabel(int panel, Ctrl control, const char* label);

// Rings and list boxes hold items by index; a list box shows a label's columns
// parted by tabs. Index -1 appends. GetCtrlIndex gives -1 when none is chosen.
int InsertListItem(int panel, Ctrl control, int index, const char* label);
int ClearListCtrl(int panel, Ctrl control);
int GetCtrlIndex(int panel, Ctrl control, int& index);
std::string GetCtrlLabel(int panel, Ctrl control);

// Control arrays are named groups declared in the form (dynamic property "ctrlArray").
int GetCtrlArrayFromResourceID(int panel, Ctrl arrayName);
int SetCtrlArrayAttribute(int controlArray, CtrlAttribute attribute, int value);

enum MenuAttribute { ATTR_CHECKED, ATTR_MENU_DIMMED };
int SetMenuBarAttribute(int menuBar, MenuItem item, MenuAttribute attribute, int value);
int GetMenuBarAttribute(int menuBar, MenuItem item, MenuAttribute attribute, int& value);

// Graph. Colours are 0xRRGGBB.
enum PlotStyle { VAL_SOLID_CIRCLE, VAL_SOLID_SQUARE, VAL_CROSS, VAL_LINE };  // VAL_LINE: joined, no marker; NaN breaks it
int PlotPoint(int panel, Ctrl graph, double x, double y, PlotStyle style, int colour);
int DeleteGraphPlot(int panel, Ctrl graph, bool redrawNow);
// Points on the graph's curves (error bars aside).
int GraphPointCount(int panel, Ctrl graph);

// A named curve whose points carry a vertical error bar from low to high. Curves
// are told apart by name and colour, and the legend names each. The axes follow
// the points until the operator zooms (mouse wheel) or drags; a double click or
// ResetGraphZoom puts them back.
int PlotPointWithBounds(int panel, Ctrl graph, const char* curve, double x, double y, double low, double high,
                        PlotStyle style, int colour);
struct GraphCurve {
    std::string name;
    int colour = 0;
    PlotStyle style = VAL_SOLID_SQUARE;
    std::vector<double> x, y, low, high;  // low and high may be empty: no error bars
};
// A whole curve at once, e.g. one read back from a file.
int PlotCurve(int panel, Ctrl graph, const GraphCurve& curve);
int SetGraphAxisNames(int panel, Ctrl graph, const char* xName, const char* yName);
int ResetGraphZoom(int panel, Ctrl graph);
// Writes the graph as it is shown to an image file, its format chosen by the
// extension: .png, .svg or .pdf. 0 on success.
int SaveGraphImage(int panel, Ctrl graph, const std::string& path);
// The PNG bytes of curves drawn as a graph of the given size draws them, for documents.
std::string GraphCurvesPng(const std::vector<GraphCurve>& curves, const char* xName, const char* yName, int width,
                           int height);

// Dialogs. FileSelectPopup: 0 when nothing was chosen. DirSelectPopup: 0 when cancelled.
enum FileButton { VAL_LOAD_BUTTON, VAL_SAVE_BUTTON };
int FileSelectPopup(const std::string& directory, const char* defaultPattern, const char* typeList,
                    const char* title, FileButton button, bool restrictExtension, bool allowCancel,
                    bool allowMakeDirectory, std::string& path);
int DirSelectPopup(const std::string& directory, const char* title, bool allowCancel,
                   bool allowMakeDirectory, std::string& path);
void MessagePopup(const char* title, const char* message);
// A question that holds nothing up: it is shown and this returns at once; the
// program goes on (a running campaign included) while it is open, and its
// buttons pass the waits' gate as Stop does. Yes calls onYes; No closes it.
// One question at a time: asking again brings the open one forward. It is
// shown on every platform, offscreen too, for tests to answer on its widgets.
void AskQuestion(const char* title, const char* question, void (*onYes)());
// Closes the open question unanswered; true when one was open.
bool DismissQuestion();

// Tests answer the dialogs instead of an operator. A responder returns what
// the dialog would: the chosen path, or an empty text for "nothing chosen".
// MessagePopup hands it the title and the message, and ignores the answer.
// Without a responder and without a screen (offscreen platform) no dialog
// waits: nothing is chosen, and messages go to the standard error.
using DialogResponder = std::string (*)(const char* title, const std::string& directory);
void SetDialogResponder(DialogResponder responder);
// For tests: without a responder the dialogs are shown on the offscreen platform as
// well, and stay open until they are answered on their widgets or a stop closes them.
void ShowDialogsOffscreen(bool shown);

// Event loop.
int RunUserInterface();
void QuitUserInterface(int code);
void ProcessSystemEvents();
// True once the event loop has been asked to end (QuitUserInterface, a signal) and
// has not ended yet: work running inside a callback should wind up.
bool QuitRequested();
// The name of the termination signal that asked for the quit ("SIGTERM"); empty
// when none did.
const char* QuitSignalName();
// Blocks until the next commit (of a control, or of a menu item: panel is then the menu
// bar), dispatching every event meanwhile, the commit's own callback included; gives its
// panel and control and returns EVENT_COMMIT. Without wait it only processes the pending
// events. Returns EVENT_NONE when no commit came, or when the event loop is quitting.
int GetUserEvent(int wait, int& panel, std::string& control);

// From any thread: the callback runs with its data on the user-interface thread,
// after the events already there. -1 when the run-time is not running.
using DeferredCallback = void (*)(void* data);
int PostDeferredCall(DeferredCallback callback, void* data);

// Waits keep the window painted and the clocks running, but hold the operator's input
// back until the program processes events itself, except for the controls whose form
// sets the dynamic property "duringWaits" (the Stop button and its key). A stop request
// ends a wait at once. Off the user-interface thread it simply sleeps.
void Delay(double seconds);

// Stop requests. RequestStop, QuitUserInterface and a terminating signal end every wait
// of the program at once: Delay returns, GetUserEvent returns EVENT_NONE, an open dialog
// closes as if cancelled, and none opens while the request lasts. A request lasts until
// ClearStopRequest (the work it stopped has ended); a quit until the event loop ends.
// On the user-interface thread only.
void RequestStop();
void ClearStopRequest();
bool StopRequestPending();
// Called on the user-interface thread at each stop request and quit, before the waits
// end, so that the work they stop knows of it; null for none.
using StopHandler = void (*)();
void SetStopHandler(StopHandler handler);

// The one clock seam: every Delay and the asynchronous timer run at 1/speed of
// real time. Tests set a large speed to run a campaign in seconds.
void SetClockSpeed(double speed);
// Seconds at that speed since an arbitrary origin: how long a wait of the
// campaign has lasted, on the clock its waits are counted in.
double ClockSeconds();

// Utilities.
std::string GetDir();
int MakeDir(const char* path);  // 0 on success
void GetSystemDate(int& month, int& day, int& year);
void GetSystemTime(int& hours, int& minutes, int& seconds);

// The asynchronous timer: ticks on its own thread while enabled. From that thread the
// callback may call the setters of controls (SetCtrlVal, SetCtrlAttribute, SetCtrlLabel,
// ResetTextBox, PlotPoint): they are carried over to the user-interface thread.
// ProcessSystemEvents does nothing there, and the getters fail.
enum { ASYNC_ATTR_ENABLED = 1 };
int NewAsyncTimer(double intervalSeconds, int count, int initialState, TimerCallback callback, void* data);
int SetAsyncTimerAttribute(int timerId, int attribute, int value);
int GetAsyncTimerAttribute(int timerId, int attribute, int& value);
