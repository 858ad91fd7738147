#include "app/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/fatal.h"
#include "app/watchdog.h"
#include "campaign/campaign_run.h"
#include "campaign/catalogue.h"
#include "campaign/clock.h"
#include "campaign/interrupted.h"
#include "config/bench_file.h"
#include "config/factory.h"
#include "config/setpoint_file.h"
#include "driver/resource_lock.h"
#include "instruments/slot_setup.h"
#include "model/bench.h"
#include "ui/catalogue_panel.h"
#include "ui/dispatch.h"
#include "ui/preflight_view.h"
#include "ui/reconnect.h"
#include "ui/results_view.h"
#include "ui/setpoint_panel.h"
#include "ui/settle_display.h"
#include "ui/status_strip.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"
#include "toolkit/screen_room.h"

namespace {

constexpr size_t RULE_LENGTH = 112;

// The child panels, in the order they are loaded.
const PanelKey childPanels[] = {ABOUT, LOG, PORT, CONTROL, MEASURE, GRAPH, INFO};

int panel_handle(PanelKey key) { return benchConfig.panels[key].handle; }

// A file of the working directory as it is now.
std::string working_file(const char* name) { return GetDir() + "/" + name; }

// Every saved campaign leaves its record beside its data, its entry in the
// catalogue and its directory in the bench's list of campaigns.
void keep_campaign_history()
{
    keep_campaign_records(PROGRAM_VERSION);
    keep_campaign_catalogue();
    keep_campaign_list(working_file(CAMPAIGN_LIST_NAME));
}

// Applied set-points go to the set-point file at once, unless the file is
// there and did not load whole: the quit decides what becomes of that one.
void keep_applied_setpoints(const std::string& path, bool loaded)
{
    struct stat status;
    if (loaded || (lstat(path.c_str(), &status) != 0 && errno == ENOENT)) keep_applied_setpoints_in(path);
}

int load_panel(int parent, const char* uirFile, PanelKey key)
{
    const int handle = LoadPanel(parent, uirFile, panelKeyNames[key]);
    if (handle < 0) fatal_error("bad UIR");
    benchConfig.panels[key].handle = handle;
    return handle;
}

void load_panels(const char* uirFile)
{
    const int top = load_panel(0, uirFile, TOP);
    SetPanelCloseCtrl(top, TOP_QUIT);  // closing the main window quits, as its quit button does
    for (PanelKey key : childPanels) load_panel(top, uirFile, key);
    if (load_preflight_panel(top, uirFile) != 0) fatal_error("bad UIR");
    if (load_results_panel(top, uirFile) != 0) fatal_error("bad UIR");
    if (load_catalogue_panel(top, uirFile) != 0) fatal_error("bad UIR");
    benchConfig.menuBar = LoadMenuBar(top, uirFile, FORM_MENUBAR);
    if (benchConfig.menuBar < 0) fatal_error("bad UIR");
}

// velmora.log for appending, only when it is a regular file (or not there
// yet): a FIFO or a device would hang the program or swallow the log. Null,
// with the reason, otherwise.
std::FILE* open_log_file(const std::string& path, std::string& failure)
{
    // Opening a FIFO that nobody reads fails (ENXIO) rather than wait: no regular file either.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat status;
    if (fd < 0 && errno == ENXIO) failure = "not a regular file";
    else if (fd < 0 || fstat(fd, &status) != 0) failure = std::strerror(errno);
    else if (!S_ISREG(status.st_mode)) failure = "not a regular file";
    else if (fcntl(fd, F_SETFL, O_APPEND) != 0) failure = std::strerror(errno);
    std::FILE* file = failure.empty() ? fdopen(fd, "a") : nullptr;
    if (!file && failure.empty()) failure = std::strerror(errno);
    if (!file && fd >= 0) close(fd);
    return file;
}

// Without the file the log still reaches the LOG panel; the standard error
// is told once, as nobody may look at the panel.
void open_log()
{
    const std::string path = working_file("velmora.log");
    std::string failure;
    logFile = open_log_file(path, failure);
    if (logFile) return;
    std::fprintf(stderr, "tarvolen: the activity log %s is not written: %s\n", path.c_str(), failure.c_str());
    save_LOG("Save file init");
    save_LOG(path.c_str());
    save_LOG("    FAIL");
}

void log_banner()
{
    save_LOG(std::string(RULE_LENGTH, '-').c_str());
    save_LOG("RUN TESTER DC/DC");
    save_LOGf("  version CVI : %s", PROGRAM_VERSION);
    std::string uirVersion;
    GetCtrlVal(panel_handle(ABOUT), ABOUT_UIR_VERSION, uirVersion);
    save_LOGf("  version UIR : %s", uirVersion.c_str());
    SetCtrlVal(panel_handle(ABOUT), ABOUT_PROGRAM_VERSION, PROGRAM_VERSION);
    DisplayPanel(panel_handle(TOP));
}

// True when the set-points loaded from the file.
bool load_setpoints(const std::string& path)
{
    save_LOG("initialization parameters from consigne file");
    if (load_consigne_xml(path.c_str()) == 0) {
        save_LOG("  OK");
        return true;
    }
    save_LOG("Load file consigne.xml");
    save_LOG(path.c_str());
    save_LOG("  FAIL");
    return false;
}

// True when the bench configuration loaded, from the working directory's
// file or from the one named.
bool load_configuration(const char* path = nullptr)
{
    save_LOG("initialization parameters from XML file");
    if ((path ? load_xml_from(path) : load_xml()) == 0) {
        save_LOG("  OK");
        return true;
    }
    save_LOG("  FAIL");
    return false;
}

// A lock directory that cannot be trusted refuses every instrument at its
// connection: the reason is logged once, before the first is tried.
void log_unusable_lock_dir()
{
    if (std::string why; !resource_lock_dir_usable(why))
        save_LOGf("   ERROR %s: no instrument can be locked, none is connected", why.c_str());
}

// The panels placed and the instruments connected and set up.
void set_up_bench()
{
    log_unusable_lock_dir();
    init_panel();
    DisplayPanel(panel_handle(LOG));
    init_instrument();
    if (!QuitRequested()) {
        init_panel_Measure(1);
        DisplayPanel(panel_handle(MEASURE));
    }
}

void close_instruments()
{
    for (int slot = 0; slot < SLOT_COUNT; ++slot) close_slot(slot);
}

// A slot connected again has a new session: the stop sequence the crash
// path writes is recorded again, and the watchdog watches the new session.
void guard_reconnected_slot(int slotIndex)
{
    prepare_fatal_stop();
    watch_reconnected_slot(slotIndex);
}

void close_log()
{
    save_LOG(std::string(RULE_LENGTH, '*').c_str());
    flush_log_repeats();
    if (logFile) std::fclose(logFile);
    logFile = nullptr;
}

}  // namespace

int tarvolen_main(int argc, char** argv)
{
    if (command_line_asked(argc, argv)) return run_command_line(argc, argv);
    if (!InitCVIRTE(argc, argv)) fatal_error("out of memory");
    QuitUserInterfaceOnSignals();
    install_fatal_handlers();
    if (init_main(UIR_FILE) != 0) return -1;
    start_watchdog();
    observe_reconnects(guard_reconnected_slot);
    DisplayPanel(panel_handle(GRAPH));
    save_LOG("RUN GUI");
    RunUserInterface();
    init_close();
    stop_watchdog();
    CloseCVIRTE();
    // As the command line: a campaign that a signal stopped is no clean end.
    return campaign_stop_reason() == StopReason::Signal ? EXIT_STOPPED : EXIT_COMPLETED;
}

int init_main(const char* uirFile)
{
    register_callbacks();
    keep_campaign_history();
    load_panels(uirFile);
    open_log();
    log_banner();
    const bool setpointsLoaded = load_setpoints(working_file("consigne.xml"));
    if (setpointsLoaded) refuse_unrunnable_setpoints();
    keep_applied_setpoints(working_file("consigne.xml"), setpointsLoaded);
    show_bench_connecting();
    if (load_configuration()) {
        set_up_bench();
    } else {
        init_usine();
        FitPanelToScreen(panel_handle(TOP));  // a first start uses the screen; the factory placement stays
    }
    Set_panel_control();  // shown even so: the shutdown saves the set-points from the panel
    init_status_strip();
    init_settle_display();
    follow_resumed_campaigns();
    // A termination signal during the set-up: straight on to the shutdown.
    if (QuitRequested()) return 0;
    startOverride = 0;
    DisplayPanel(panel_handle(CONTROL));
    save_LOG("initialization CVI_TIMER OFF");
    init_campaign_timer();
    return 0;
}

int init_unattended(const char* uirFile, const char* setpointFile, const char* configFile,
                    const std::function<void(Consigne&)>& adjustSetpoints, const std::function<bool()>& beforeBench)
{
    register_callbacks();
    keep_campaign_history();
    load_panels(uirFile);
    open_log();
    log_banner();
    keep_applied_setpoints_in("");  // no Apply here: the file given is the operator's
    if (!load_setpoints(setpointFile)) return -1;
    if (adjustSetpoints) adjustSetpoints(consigne);
    if (refuse_unrunnable_setpoints()) return -3;
    if (!load_configuration(configFile)) return -2;
    if (beforeBench && !beforeBench()) return -4;
    set_up_bench();
    Set_panel_control();
    if (QuitRequested()) return 0;
    startOverride = 0;
    save_LOG("initialization CVI_TIMER OFF");
    init_campaign_timer();
    return 0;
}

// The instruments' set-ups, in bench order, each whatever the others gave.
int init_instrument()
{
    for (int slot = 0; slot < SLOT_COUNT; ++slot) init_slot(slot);
    prepare_fatal_stop();
    return 0;
}

int init_close()
{
    save_LOG("STOP GUI");
    save_LOG("Save XML");
    Get_panel_control();
    save_consigne_xml(working_file("consigne.xml").c_str());
    for (int key = 0; key < PANEL_COUNT; ++key) read_panel_placement(PanelKey(key));
    test_LOG(save_xml());
    close_instruments();
    close_log();
    return 0;
}

int close_unattended()
{
    save_LOG("STOP COMMAND LINE");
    close_instruments();
    close_log();
    return 0;
}

void fatal_error(const char* message)
{
    MessagePopup("Error", message);
    std::exit(-1);
}
