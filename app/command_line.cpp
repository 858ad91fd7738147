// The command-line run: the same start-up, campaign, files and activity log
// as the window, offscreen and without an operator. A terminating signal
// stops the campaign as the Stop button does, the bench switched off first,
// and the run ends with status 1.
#include "app/command_line.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/catalogue_command.h"
#include "app/fatal.h"
#include "app/options.h"
#include "app/startup.h"
#include "app/watchdog.h"
#include "campaign/campaign_record.h"
#include "campaign/campaign_run.h"
#include "campaign/clock.h"
#include "campaign/preflight.h"
#include "campaign/result_files.h"
#include "campaign/resume.h"
#include "campaign/sweep.h"
#include "instruments/port.h"
#include "config/xml_file.h"
#include "driver/resource_lock.h"
#include "driver/resource_name.h"
#include "driver/serial_suffix.h"
#include "driver/watchdog_link.h"
#include "model/bench.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"
#include "ui/setpoint_panel.h"

namespace {

constexpr const char* USAGE =
    "Usage: tarvolen --run consigne.xml --out DIR [--config config_Korvex.xml] [DEVICE...]\n"
    "       tarvolen --resume CAMPAIGN_DIR [--config config_Korvex.xml]\n"
    "       tarvolen --import DIR... | --query [FILTER...]   (see tarvolen --query --help)\n"
    "       tarvolen --help\n"
    "Without these options the program opens its window.\n"
    "\n"
    "Runs one campaign without the window, on the instruments of the bench\n"
    "configuration, and ends when the campaign ends.\n"
    "\n"
    "  --run FILE       the set-points of the campaign (a consigne.xml)\n"
    "  --out DIR        where the campaign directory YYYY_MM_DD-HHhMMmSSs is made,\n"
    "                   as if DIR were chosen in the \"Save data\" dialog; made,\n"
    "                   with its missing parents, when missing\n"
    "  --resume DIR     runs the points a campaign directory that ended early does\n"
    "                   not hold yet, with its consigne.xml, adding rows to its data\n"
    "                   files and lines to its log.txt\n"
    "  --config FILE    the bench configuration; by default config_Korvex.xml in\n"
    "                   the working directory\n"
    "  --settle N,TOL   settle mode, whatever the set-points say: each point is\n"
    "                   acquired once N fresh readings of Pin, Pout and efficiency\n"
    "                   agree within TOL percent (\"bound\": the point's own error\n"
    "                   bounds) and their drift has died down, DELAY being the\n"
    "                   cap; each point's settle time goes to settle.txt\n"
    "  --device NAME, --serial TEXT, --revision TEXT, --note TEXT\n"
    "                   the device under test and a note, kept in the campaign's\n"
    "                   campaign_record.txt and in the catalogue\n"
    "  --help           this text\n"
    "\n"
    "The activity log is appended to velmora.log in the working directory, as\n"
    "the window does; the XML files there are not written. The check of the\n"
    "set-points, then the progress (points done / total, elapsed, remaining),\n"
    "go to the standard error. A terminating signal (SIGTERM, SIGINT, SIGHUP,\n"
    "SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM,\n"
    "SIGPROF) stops the campaign at once: the bench is switched off, the log\n"
    "names the signal, the saved rows stay, and --resume goes on from there.\n"
    "\n"
    "Exit status: 0 the campaign ran to its end (or nothing was left to resume);\n"
    "1 it stopped early (a limit, a failed regulation, a silent power meter, a\n"
    "signal), rows could not be written, or the instruments it needs did not\n"
    "connect; 2 bad arguments, set-points no campaign can run, or a file or\n"
    "directory that cannot be read or made.\n";

struct CommandLine {
    bool help = false;
    std::string run, out, resume, config, settle;
    DeviceUnderTest device;
};

// The options that take a value, and where the value goes.
using CommandOption = ValueOption<CommandLine, DeviceUnderTest>;
constexpr CommandOption valueOptions[] = {
    {"--run", &CommandLine::run},
    {"--out", &CommandLine::out},
    {"--resume", &CommandLine::resume},
    {"--config", &CommandLine::config},
    {"--settle", &CommandLine::settle},
    {"--device", nullptr, &DeviceUnderTest::name},
    {"--serial", nullptr, &DeviceUnderTest::serial},
    {"--revision", nullptr, &DeviceUnderTest::revision},
    {"--note", nullptr, &DeviceUnderTest::note},
};

constexpr const char* SETTLE_WITHIN_BOUNDS = "bound";

// The settle mode of "--settle N,TOL" into the set-points; false when the text
// is not two numbers (or a number and "bound"). Values no campaign can run on
// are refused with the set-points' own check.
bool read_settle_option(const std::string& text, Consigne& setpoints)
{
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    const std::string readings = text.substr(0, comma), tolerance = text.substr(comma + 1);
    Consigne read = setpoints;
    if (!read_int(readings.c_str(), read.SETTLE_N)) return false;
    read.SETTLE = tolerance == SETTLE_WITHIN_BOUNDS ? SETTLE_ERROR_BOUND : SETTLE_TOLERANCE;
    if (read.SETTLE == SETTLE_TOLERANCE && !read_double(tolerance.c_str(), read.SETTLE_TOL)) return false;
    setpoints = read;
    return true;
}

// False with the reason when the arguments make no run.
bool parse(int argc, char** argv, CommandLine& line, std::string& error)
{
    if (!read_value_options(argc, argv, 1, valueOptions, &CommandLine::device, line, line.help, nullptr,
                            error))
        return false;
    if (line.help) return true;
    if (line.run.empty() == line.resume.empty()) error = "give --run or --resume, one of them";
    else if (!line.run.empty() && line.out.empty()) error = "--run needs --out";
    else if (!line.resume.empty() && !line.out.empty()) error = "--resume writes into its own directory, not --out";
    else if (Consigne probe{}; !line.settle.empty() && !read_settle_option(line.settle, probe))
        error = "--settle takes N,TOL: a number of readings, and a tolerance in percent or \"bound\"";
    return error.empty();
}

bool is_directory(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Nobody can switch the verbose log on here: the driver's reasons for a
// failed connection always reach the log and the standard error.
void report_connection_failure(const char* name, const std::vector<std::string>& reasons)
{
    for (const std::string& reason : reasons) {
        if (!verboseLog) save_LOGf(" %s", reason.c_str());
        say(std::string(name) + " did not connect: " + reason);
    }
}

// Progress: the points the directory held before this run, and all of them.
long pointsBefore = 0;
double pointsTotal = 0;
int32_t secondsBefore = 0;

void report_progress(const CampaignEvent& event)
{
    if (event.kind != CampaignEventKind::PointSaved) return;
    const long pointsDone = event.pointsDone;
    const int32_t elapsed = elapsedSeconds;
    const double done = double(pointsBefore + pointsDone);
    const double perPoint = double(elapsed - secondsBefore) / double(pointsDone);
    const double remaining = perPoint * (pointsTotal - done);
    std::fprintf(stderr, "tarvolen: %.0f/%.0f points, elapsed %s, remaining %s\n", done, pointsTotal,
                 duration_text(elapsed).c_str(), duration_text(int32_t(remaining)).c_str());
}

// The plan of the directory resumed, read before the bench is touched.
std::optional<ResumePlan> resumePlan;

// Arms the resume read before; false with the exit status when there is nothing to run.
bool prepare_resume(int& status)
{
    const ResumePlan& plan = *resumePlan;
    std::fputs(resume_report(plan).c_str(), stderr);
    if (plan.saved >= plan.total) {
        status = EXIT_COMPLETED;
        return false;
    }
    pointsBefore = plan.saved;
    pointsTotal = double(plan.total);
    secondsBefore = plan.lastSeconds;
    arm_resume(plan, consigne);
    return true;
}

// The campaign on a bench set up: Apply, the check, Start. Gives the exit status.
int run_campaign(const CommandLine& line)
{
    // A campaign starts from the bench's state, as the window's Start does:
    // the instruments it needs connected and the set-points taken.
    const bool taken = apply_setpoints(benchConfig.panels[CONTROL].handle);
    if (QuitRequested()) return EXIT_STOPPED;
    if (!taken || !campaign_instruments_connected()) {
        say("no campaign: not every instrument it needs is connected, or the set-points were refused (see "
            "velmora.log)");
        return EXIT_STOPPED;
    }
    if (std::string why; !watchdog_lets_start(WATCHDOG_START_WAIT_MS, why)) {
        save_LOGf("   ERROR Start refused: %s", why.c_str());
        say("no campaign: " + why);
        return EXIT_STOPPED;
    }
    std::fputs(preflight_report(consigne, benchConfig).c_str(), stderr);
    pointsBefore = 0;
    pointsTotal = preflight_counts(consigne).total;
    secondsBefore = 0;
    if (!line.resume.empty()) {
        int status = EXIT_COMPLETED;
        if (!prepare_resume(status)) return status;
    }
    set_campaign_root(line.out);
    const int progress = observe_campaign(report_progress);
    fnct_start();
    forget_campaign_observer(progress);
    set_campaign_root("");
    if (campaignDir[0] == '\0') {
        say("no campaign directory could be made in " + (line.out.empty() ? line.resume : line.out) + ": " +
            campaign_dir_failure());
        return EXIT_BAD_INPUT;
    }
    if (campaign_files_failed()) {
        say("rows of the campaign could not be written (see velmora.log)");
        return EXIT_STOPPED;
    }
    return last_campaign_result() == 0 ? EXIT_COMPLETED : EXIT_STOPPED;
}

// Slots another program holds: named, with their holder. True when there is one.
bool bench_held_elsewhere()
{
    bool held = false;
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        const std::string& holder = slot_held_elsewhere(slot);
        if (holder.empty()) continue;
        say(std::string("the instrument ") + slotKeyNames[slot] + " (" + benchConfig.instruments[slot].resource + ") is " +
            holder + ": nothing was sent to it");
        held = true;
    }
    return held;
}

// Said on the standard error and in the log.
void refuse_run(const std::string& reason)
{
    say(reason);
    save_LOGf("   ERROR %s", reason.c_str());
}

// Every instrument's lock, taken before the first is spoken to and held
// until the run ends: a run that cannot have the whole bench sends nothing.
std::vector<std::unique_ptr<ResourceLock>> benchLocks;

// The resource name a slot connects with, as typed and as the driver reads
// it; false when it names none (the connection itself then fails, with
// nothing sent).
bool slot_resource(int slot, std::string& typed, ResourceName& name)
{
    Instrument instrument = benchConfig.instruments[slot];
    if (instrument.typeCOM < 0 || build_resource_name(instrument) != 0) return false;
    typed = instrument.resource;
    SerialSuffix suffix;
    if (std::strncmp(instrument.resource, "ASRL", 4) == 0 && !split_serial_suffix(instrument.resource, suffix))
        return false;
    std::string why;
    return parse_resource_name(instrument.resource, name, why) >= 0;
}

// False with the exit status when a lock cannot be taken (1 another program
// holds it, 2 the lock directory or file is not fit), the reason said.
bool hold_bench_locks(int& status)
{
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        std::string typed;
        ResourceName name;
        if (!slot_resource(slot, typed, name)) continue;
        auto lock = std::make_unique<ResourceLock>();
        std::string why;
        const ViStatus taken = lock->take(name, why);
        if (taken == VI_ERROR_RSRC_LOCKED) {
            // Logged as a connection refused for the same reason would be.
            save_LOGf("INSTRUMENT %s ", slotKeyNames[slot]);
            save_LOG("  FAIL");
            save_LOGf("  %s %s", typed.c_str(), why.c_str());
            say(std::string("the instrument ") + slotKeyNames[slot] + " (" + typed + ") is " + why +
                ": nothing was sent to it");
        } else if (taken < 0) {
            refuse_run(std::string("the instrument ") + slotKeyNames[slot] + " (" + typed + ") cannot be locked: " + why +
                       ": nothing was sent to the bench");
        }
        if (taken < 0) {
            benchLocks.clear();
            status = taken == VI_ERROR_RSRC_LOCKED ? EXIT_STOPPED : EXIT_BAD_INPUT;
            return false;
        }
        benchLocks.push_back(std::move(lock));
    }
    return true;
}

// What can be checked once both files are read, before anything is sent:
// the bench's locks, the directory resumed, the room for the campaign's
// files under --out. False with the exit status, the reason said.
bool check_before_bench(const CommandLine& line, int& status)
{
    if (!hold_bench_locks(status)) return false;
    status = EXIT_BAD_INPUT;
    std::string failure;
    if (!line.resume.empty()) {
        ResumePlan plan;
        if (read_resume_plan(line.resume, benchConfig, plan, failure) != 0) {
            refuse_run(failure);
            if (QuitRequested()) status = EXIT_STOPPED;
            return false;
        }
        resumePlan = plan;
    } else if (!campaign_fits_under(line.out, consigne, failure)) {
        // The log's lines are cut at a length an over-long path would fill.
        say("no campaign directory could be made in " + line.out + ": " + failure);
        save_LOGf("   ERROR no campaign directory could be made in --out: %s", failure.c_str());
        return false;
    }
    return true;
}

// A file to read must be a regular file of a set-point or bench file's size:
// a FIFO or a device named there would hang the program or fill its memory.
bool readable_document(const std::string& path, const char* what)
{
    std::string text, failure;
    if (path.empty() || read_regular_file(path.c_str(), MAX_DOCUMENT_BYTES, text, failure)) return true;
    say(std::string("cannot read ") + what + " " + path + ": " + failure);
    return false;
}

// The files named must be there before anything starts; --out is made, with
// its missing parents, when missing.
bool check_paths(const CommandLine& line)
{
    if (!line.resume.empty() && !is_directory(line.resume)) {
        say("no campaign directory " + line.resume);
        return false;
    }
    if (!line.out.empty() && !is_directory(line.out)) {
        std::error_code error;
        std::filesystem::create_directories(line.out, error);
        if (!is_directory(line.out)) {
            say("cannot make the directory " + line.out + (error ? ": " + error.message() : std::string()));
            return false;
        }
    }
    if (!readable_document(line.run, "the set-points") || !readable_document(line.config, "the bench configuration"))
        return false;
    if (line.resume.empty()) return true;
    if (!readable_document(line.resume + "/consigne.xml", "the set-points")) return false;
    // Another program writing the directory is told before the bench is touched.
    std::string failure;
    if (hold_campaign_dir(line.resume, failure)) return true;
    say("cannot resume: " + failure);
    return false;
}

}  // namespace

bool command_line_asked(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (is_help(argv[i]) || value_option(valueOptions, argv[i])) return true;
    return catalogue_command_asked(argc, argv);
}

int run_command_line(int argc, char** argv)
{
    if (catalogue_command_asked(argc, argv)) return run_catalogue_command(argc, argv);
    CommandLine line;
    std::string error;
    if (!parse(argc, argv, line, error)) {
        say(error);
        std::fputs(USAGE, stderr);
        return EXIT_BAD_INPUT;
    }
    if (line.help) {
        std::fputs(USAGE, stdout);
        return EXIT_COMPLETED;
    }
    if (!check_paths(line)) return EXIT_BAD_INPUT;
    set_device_under_test(line.device);
    // No screen is needed, nor used when there is one.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!InitCVIRTE(1, argv)) fatal_error("out of memory");
    QuitUserInterfaceOnSignals();
    install_fatal_handlers();
    const std::string setpoints = line.resume.empty() ? line.run : line.resume + "/consigne.xml";
    observe_connection_failures(report_connection_failure);
    const auto settle = [&line](Consigne& read) {
        if (!line.settle.empty()) read_settle_option(line.settle, read);
    };
    int status = EXIT_BAD_INPUT;
    const auto checks = [&line, &status] { return check_before_bench(line, status); };
    const int started = init_unattended(UIR_FILE, setpoints.c_str(), line.config.empty() ? nullptr : line.config.c_str(),
                                        settle, checks);
    observe_connection_failures(nullptr);
    if (started == -1) say("cannot read the set-points " + setpoints);
    else if (started == -3)
        for (const std::string& sentence : setpoint_refusals(consigne)) say(setpoints + ": " + sentence);
    else if (started == -2) say("cannot read the bench configuration " + (line.config.empty() ? std::string("config_Korvex.xml") : line.config));
    else if (started == 0) {
        save_LOG("RUN COMMAND LINE");
        start_watchdog();
        status = QuitRequested() || bench_held_elsewhere() ? EXIT_STOPPED : run_campaign(line);
    }
    close_unattended();
    benchLocks.clear();
    stop_watchdog();
    CloseCVIRTE();
    return status;
}

int refuse_window_start(int& argc, char** argv)
{
    if (command_line_asked(argc, argv)) return 0;
    const bool display = InitCVIRTE(argc, argv) != 0;
    // The run-time ends what it left of the arguments with a null.
    int left = 0;
    while (left < argc && argv[left]) ++left;
    argc = left;
    if (argc > 1) {
        say("unknown argument " + std::string(argv[1]));
        std::fputs(USAGE, stderr);
        return EXIT_BAD_INPUT;
    }
    if (display) return 0;
    say("no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); --run runs a campaign "
        "without one, see --help");
    return EXIT_BAD_INPUT;
}
