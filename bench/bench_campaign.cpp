// The campaign's own cost against benchsim on raw TCP, with the panels of
// Tarvolen.uir loaded offscreen and the clock at real speed. Rows of the
// benchmark table (bench/table.h):
//  - a point's time beyond its waits (the 0.5 s load-settling wait; DELAY
//    and DELAY_CAL at 0), unregulated and regulated, beside the floor of the
//    I/O the point needs: its commands replayed on bare sockets;
//  - the regulation loop's iteration beside the power meter's bare query;
//  - the time from a Stop pressed during regulation to the supply's off command,
//    and from each kind of stop request (the Stop button, its Escape key,
//    SIGTERM, SIGINT, a quit by closing the main window) to that command, in
//    a long wait (DELAY_CAL) and during regulation;
//  - with --plot: the live plot's update with 1k, 10k and 100k points on the
//    graph, and the memory 100k points take.
// Times of the campaign come from benchsim's transcript (when each command
// arrived), so they hold everything the program does between two commands.
//
//   bench_campaign [--cpus SIM,CLIENT] [--plot] [--regulation]
//
// --regulation prints the regulation rows alone (a measure to repeat, or to
// run under callgrind with --toggle-collect=fnct_PID).
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QTest>
#include <QWidget>
#include <signal.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/table.h"
#include "bench/transcript.h"
#include "campaign/clock.h"
#include "campaign/plot.h"
#include "campaign/result_files.h"
#include "instruments/phase.h"
#include "model/bench.h"
#include "model/campaign_state.h"
#include "tests/app/operator_steps.h"
#include "tests/campaign/campaign_bench.h"
#include "tests/sim/bench_process.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit.h"
#include "toolkit/toolkit_qt.h"
#include "ui/dispatch.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double LOAD_SETTLING_SECONDS = 0.5;  // the wait every point makes before the supply is set
constexpr const char* METER_QUERY = ":NUMERIC:NORMAL:VALUE?";
constexpr const char* POINT_MARK = "INP 1";        // the load switched on: once per point, at its start
constexpr const char* SUPPLY_OFF = "OUTP 0";       // the first command of the stop sequence
constexpr const char* BOTH_CHANNELS_DUTY = ";:SOURce2:PULSe:DCYC";  // in the duty command of a regulation step
constexpr int POINTS_PER_STEP = 10;
constexpr int BARE_QUERIES = 2000;
constexpr int ROW_SAMPLES = 50;
constexpr int REGULATION_ROUNDS = 3;
constexpr int STOP_PRESSES = 7;
constexpr double POINT_GOAL_SECONDS = 2.3e-3;
constexpr double STOP_GOAL_SECONDS = 0.1;
constexpr double PLOT_GOAL_SECONDS = 20e-3;
// A stop request that has not ended its run by then is not taken.
constexpr auto REQUEST_DEADLINE = std::chrono::seconds(10);

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
double seconds_of(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

std::vector<Received> read_transcript(const fs::path& file)
{
    std::streamoff start = 0;
    return new_lines(file, start);
}

bool is(const Received& line, const char* slot, const char* command)
{
    return line.slot == slot && line.command == command;
}

// The transcript's lines from `from` on.
std::vector<Received> lines_since(const fs::path& transcript, size_t from)
{
    std::vector<Received> lines = read_transcript(transcript);
    lines.erase(lines.begin(), lines.begin() + long(std::min(from, lines.size())));
    return lines;
}

// The bench of these benchmarks: benchsim on the simulator's CPU, writing
// its transcript here, the five instruments connected, the clock at real speed.
struct Bench {
    TempDir work;
    fs::path transcript = work.path() / "transcript.txt";
    std::unique_ptr<CampaignBench> campaign;

    Bench(const Pinning& pinning, const Consigne& setpoints)
    {
        // The toolkit's threads start here, on the client's CPU.
        start_panels();
        if (init_campaign_timer() != 0) std::fprintf(stderr, "no campaign timer\n");
        // The later --transcript wins over the fixture's own.
        campaign = started_on_sim_cpu(pinning, [&] {
            return std::make_unique<CampaignBench>(
                setpoints, std::vector<std::string>{"--noise", "0", "--transcript", transcript.string()});
        });
        SetClockSpeed(1.0);
    }

    // A whole campaign, Start to the end of Stop; the commands it sent.
    std::vector<Received> run(const Consigne& setpoints)
    {
        consigne = setpoints;
        init_phase();
        const size_t mark = read_transcript(transcript).size();
        run_campaign(work.path());
        // The last commands reach the transcript a moment after they were written.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return lines_since(transcript, mark);
    }

    int socket_to(const std::string& slot) const
    {
        return simtest::connect_tcp("127.0.0.1", simtest::socket_port(campaign->sim.resource(slot)));
    }
};

// Output 5 V from 12, 18 and 24 V in, load currents from 1 A by 0.25 A; no
// waits beyond the load's settling; four regulated phases or none.
Consigne campaign_setpoints(int phases)
{
    Consigne c = small_campaign();
    c.PHASE = phases;
    c.Pout_STOP = 1 + 0.25 * (POINTS_PER_STEP - 1), c.Pout_STEP = 0.25;
    c.Vout_START = 5, c.Vout_STOP = 5, c.Vout_STEP = 0;
    c.Iin_MAX = 20;
    c.Kp = 1;
    c.NB_CYCLE = 1;
    return c;
}

// One regulated point whose regulation takes thousands of iterations: a
// small integral gain creeps the duty up to the target.
Consigne slow_regulation_setpoints()
{
    Consigne c = campaign_setpoints(4);
    c.Vin_STOP = c.Vin_START;
    c.Pout_STOP = c.Pout_START;
    c.Kp = 0.2;
    c.Ki = 0.005;
    c.ACCURACY = 0.1;
    return c;
}

// Bare sockets to every slot, for replaying what the program sent.
class BareBench {
public:
    explicit BareBench(const Bench& bench)
    {
        for (const char* slot : slotKeyNames) sockets_[slot] = bench.socket_to(slot);
    }
    ~BareBench()
    {
        for (const auto& entry : sockets_) close(entry.second);
    }
    BareBench(const BareBench&) = delete;
    BareBench& operator=(const BareBench&) = delete;

    // Sends the command; a query (it holds a '?') waits for its reply. False when that failed.
    bool exchange(const std::string& slot, const std::string& command)
    {
        const int fd = sockets_.at(slot);
        if (!simtest::write_all(fd, command + "\n")) return false;
        return command.find('?') == std::string::npos || simtest::read_line(fd).has_value();
    }

private:
    std::map<std::string, int> sockets_;
};

// The time of every point, from one load switch-on to the next, and its
// commands. The last point has no next one and is left out.
struct Point {
    double seconds;
    std::vector<Received> commands;
};

std::vector<Point> points_of(const std::vector<Received>& lines)
{
    std::vector<Point> points;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!is(lines[i], "LOAD", POINT_MARK)) continue;
        if (!points.empty()) points.back().seconds = lines[i].time - points.back().seconds;
        points.push_back({lines[i].time, {}});
        points.back().commands.push_back(lines[i]);
        for (size_t j = i + 1; j < lines.size() && !is(lines[j], "LOAD", POINT_MARK); ++j)
            points.back().commands.push_back(lines[j]);
    }
    if (!points.empty()) points.pop_back();
    return points;
}

// The floor of a point: its commands replayed on bare sockets, as fast as they go.
std::vector<double> replayed(BareBench& bare, const std::vector<Point>& points, int& failures)
{
    std::vector<double> samples;
    for (const Point& point : points) {
        const Clock::time_point start = Clock::now();
        for (const Received& line : point.commands)
            if (!bare.exchange(line.slot, line.command)) ++failures;
        samples.push_back(seconds_since(start));
    }
    return samples;
}

void point_rows(Bench& bench, const Pinning& pinning, const char* title, int phases)
{
    const std::vector<Point> points = points_of(bench.run(campaign_setpoints(phases)));
    std::vector<double> beyond;
    for (const Point& point : points) beyond.push_back(point.seconds - LOAD_SETTLING_SECONDS);
    int failures = 0;
    BareBench bare(bench);
    const Figures f = figures_of(beyond);
    const Figures floor = figures_of(replayed(bare, points, failures));
    const size_t planned = size_t(3 * POINTS_PER_STEP - 1);
    Row row{std::string("campaign point beyond its waits, ") + title, pinning_text(pinning), time_text(f.median),
            time_text(f.p99), time_text(floor.median), ratio_text(f.median / floor.median), "≤ 2.3 ms",
            verdict(f.median <= POINT_GOAL_SECONDS)};
    if (points.size() != planned || failures > 0)
        row.met = "FAILED: " + std::to_string(points.size()) + " points, " + std::to_string(failures) + " bad replies";
    print_row(row);
}

// A data row alone: written, flushed and fdatasync'ed, as every point's row is.
void row_write_row(const Pinning& pinning, const fs::path& dir)
{
    const std::string row = data_row(0, measurePoint, benchConfig);
    FILE* file = std::fopen((dir / "rows.txt").c_str(), "w");
    std::vector<double> samples;
    for (int i = 0; file && i < ROW_SAMPLES; ++i) {
        const Clock::time_point start = Clock::now();
        std::fputs(row.c_str(), file);
        std::fflush(file);
        fdatasync(fileno(file));
        samples.push_back(seconds_since(start));
    }
    if (file) std::fclose(file);
    const Figures f = figures_of(samples);
    print_row({"  of which a data row written, flushed and fdatasync'ed", pinning_text(pinning), time_text(f.median),
               time_text(f.p99), "", "", "kept: no row lost", ""});
}

// The duty command to both channels a generator received first.
std::string first_duty(const std::vector<Received>& lines, const char* slot)
{
    for (const Received& line : lines)
        if (line.slot == slot && line.command.find(BOTH_CHANNELS_DUTY) != std::string::npos) return line.command;
    return {};
}

// The meter's query alone on a bare socket, or with the traffic of one
// regulation iteration: the duty to both generators first.
std::vector<double> bare_iterations(BareBench& bare, const std::vector<Received>& run, bool withDuties, int& failures)
{
    const std::string afg = first_duty(run, "AFG"), afg2 = first_duty(run, "AFG_2");
    std::vector<double> samples;
    for (int i = 0; i < BARE_QUERIES; ++i) {
        const Clock::time_point start = Clock::now();
        if (withDuties && !(bare.exchange("AFG", afg) && bare.exchange("AFG_2", afg2))) ++failures;
        if (!bare.exchange("PM", METER_QUERY)) ++failures;
        samples.push_back(seconds_since(start));
    }
    return samples;
}

// The gaps between the meter's queries of the regulation (the last query is the acquisition's).
std::vector<double> iteration_gaps(const std::vector<Received>& run)
{
    std::vector<double> readings;
    for (const Received& line : run)
        if (is(line, "PM", METER_QUERY)) readings.push_back(line.time);
    if (!readings.empty()) readings.pop_back();
    std::vector<double> gaps;
    for (size_t i = 1; i < readings.size(); ++i) gaps.push_back(readings[i] - readings[i - 1]);
    return gaps;
}

std::string per_second(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f/s", 1 / seconds);
    return text;
}

// Rounds of the slow regulated point between rounds of the floors, so that
// the machine's load changes weigh on all of them alike.
void regulation_rows(Bench& bench, const Pinning& pinning)
{
    std::vector<double> loop, query, traffic;
    int failures = 0;
    for (int round = 0; round < REGULATION_ROUNDS; ++round) {
        const std::vector<Received> run = bench.run(slow_regulation_setpoints());
        const std::vector<double> gaps = iteration_gaps(run);
        loop.insert(loop.end(), gaps.begin(), gaps.end());
        BareBench bare(bench);
        const std::vector<double> q = bare_iterations(bare, run, false, failures);
        const std::vector<double> t = bare_iterations(bare, run, true, failures);
        query.insert(query.end(), q.begin(), q.end());
        traffic.insert(traffic.end(), t.begin(), t.end());
    }
    const Figures f = figures_of(loop), q = figures_of(query), t = figures_of(traffic);
    const std::string bad = failures ? "FAILED: " + std::to_string(failures) + " bad replies" : "";
    print_row({"regulation iteration (" + per_second(f.median) + ") vs the meter's raw query (" +
                   per_second(q.median) + ")",
               pinning_text(pinning), time_text(f.median), time_text(f.p99), time_text(q.median),
               ratio_text(f.median / q.median), "", bad});
    print_row({"  the same vs its own traffic on bare sockets: both duties, then the query", pinning_text(pinning),
               time_text(f.median), time_text(f.p99), time_text(t.median), ratio_text(f.median / t.median), "", bad});
}

// Where benchsim's transcript times sit on this process's clock: one query
// to the supply, taken as received half-way through its round trip.
double transcript_offset(Bench& bench)
{
    const int fd = bench.socket_to("POWER");
    const size_t mark = read_transcript(bench.transcript).size();
    const Clock::time_point start = Clock::now();
    simtest::write_all(fd, "*IDN?\n");
    simtest::read_line(fd);
    const double middle = seconds_of(start) + seconds_since(start) / 2;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<Received> lines = lines_since(bench.transcript, mark);
    return lines.empty() ? NAN : middle - lines.front().time;
}

// How a campaign runs when a stop is asked for, and the command that says it has got there.
struct StopMoment {
    const char* name;
    Consigne (*setpoints)();
    bool (*reached)(const std::vector<Received>& lines);
};

bool regulation_started(const std::vector<Received>& lines) { return !first_duty(lines, "AFG").empty(); }

bool supply_switched_on(const std::vector<Received>& lines)
{
    return std::any_of(lines.begin(), lines.end(), [](const Received& r) { return is(r, "POWER", "OUTP 1"); });
}

// The slow point with a DELAY_CAL that never ends: the supply on, nothing else going on.
Consigne long_wait_setpoints()
{
    Consigne c = slow_regulation_setpoints();
    c.DELAY_CAL = 1e300;
    return c;
}

const StopMoment inRegulation{"during regulation", slow_regulation_setpoints, regulation_started};
const StopMoment inLongWait{"in a long wait (DELAY_CAL)", long_wait_setpoints, supply_switched_on};

int panel_of(PanelKey key) { return benchConfig.panels[key].handle; }

// The stop requests, each made as it reaches the program: from another thread
// the operator's input is queued to the event loop, a signal is sent to the process.
struct StopRequest {
    const char* name;
    void (*make)();
};

void queue_to_gui(void (*work)()) { QMetaObject::invokeMethod(qApp, work, Qt::QueuedConnection); }

const StopRequest stopRequests[] = {
    {"Stop button", [] { queue_to_gui([] { QTest::mouseClick(PanelControl(panel_of(MEASURE), MEASURE_STOP), Qt::LeftButton); }); }},
    {"Escape", [] { queue_to_gui([] { QTest::keyClick(PanelWidget(panel_of(TOP)), Qt::Key_Escape); }); }},
    {"SIGTERM", [] { kill(getpid(), SIGTERM); }},
    {"SIGINT", [] { kill(getpid(), SIGINT); }},
    // Closing the main window during a campaign asks first: the operator answers Yes.
    {"quit (main window closed, Yes to its question)", [] {
         queue_to_gui([] {
             PanelWidget(panel_of(TOP))->close();
             if (QMessageBox* question = open_question()) question->button(QMessageBox::Yes)->click();
         });
     }},
};

// Waits until `ended` is set, or the time has passed; whether it was set.
bool ended_within(const std::atomic<bool>& ended, Clock::duration time)
{
    const Clock::time_point giveUp = Clock::now() + time;
    while (!ended && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ended;
}

// The times from requests made while the slow point is at `moment`, a
// little later each time, to the supply's off command reaching the
// instrument; `missed` counts the runs where the point was elsewhere, and
// `untaken` the requests that did not end the run within REQUEST_DEADLINE
// (the Stop button then ends it, so that the row ends).
std::vector<double> stop_latencies(Bench& bench, const StopMoment& moment, void (*request)(), int& missed,
                                   int& untaken)
{
    std::vector<double> latencies;
    for (int i = 0; i < STOP_PRESSES; ++i) {
        const double offset = transcript_offset(bench);
        double pressedAt = 0;
        bool requested = false, taken = true;
        std::atomic<bool> ended{false};
        std::streamoff seen = std::streamoff(fs::file_size(bench.transcript));
        std::thread presser([&] {
            std::vector<Received> lines;
            while (!moment.reached(lines)) {
                if (ended) return;  // the run ended before the moment came
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const std::vector<Received> more = new_lines(bench.transcript, seen);
                lines.insert(lines.end(), more.begin(), more.end());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + 13 * i));
            pressedAt = seconds_of(Clock::now());
            requested = true;
            request();
            if (ended_within(ended, REQUEST_DEADLINE)) return;
            taken = false;
            queue_to_gui(press_stop);
        });
        const std::vector<Received> run = bench.run(moment.setpoints());
        ended = true;
        presser.join();
        QCoreApplication::processEvents();  // a Stop queued at the deadline lands here, not in the next run
        if (QuitRequested()) RunUserInterface();  // takes the quit the request asked for
        if (!taken) ++untaken;
        const auto off =
            std::find_if(run.begin(), run.end(), [](const Received& r) { return is(r, "POWER", SUPPLY_OFF); });
        auto sequence = off;
        while (sequence != run.begin() && (sequence - 1)->slot == "POWER") --sequence;
        // Regulating: the stop sequence came right after a reading or a duty command.
        const bool regulating = sequence != run.begin() &&
                                (is(*(sequence - 1), "PM", METER_QUERY) || (sequence - 1)->slot.starts_with("AFG"));
        if (!requested || !taken || off == run.end() || (&moment == &inRegulation && !regulating)) {
            ++missed;
            continue;
        }
        latencies.push_back(off->time + offset - pressedAt);
    }
    return latencies;
}

// The verdict of a row of stop requests: any request not taken, or made elsewhere, fails it.
std::string stop_verdict(int missed, int untaken, const char* where, double p99)
{
    if (untaken) return "FAILED: " + std::to_string(untaken) + " requests not taken within " +
                        std::to_string(std::chrono::seconds(REQUEST_DEADLINE).count()) + " s";
    if (missed) return "FAILED: " + std::to_string(missed - untaken) + " requests missed the point " + where;
    return verdict(p99 <= STOP_GOAL_SECONDS);
}

// Stop pressed during the slow point's regulation, as the operator's click
// arrives: queued to the event loop from another thread at a known moment.
void stop_row(Bench& bench, const Pinning& pinning)
{
    int missed = 0, untaken = 0;
    const Figures f =
        figures_of(stop_latencies(bench, inRegulation, [] { queue_to_gui(press_stop); }, missed, untaken));
    print_row({"Stop pressed during regulation to the supply's off command", pinning_text(pinning),
               time_text(f.median), time_text(f.p99), "", "", "≤ 100 ms",
               stop_verdict(missed, untaken, inRegulation.name, f.p99)});
}

// The Escape key reaches an active window only. The question of a quit row
// takes the activation, and offscreen no window manager gives it back to the
// main window once the question is answered: each row starts with it active.
void activate_main_window()
{
    PanelWidget(panel_of(TOP))->activateWindow();
    if (!QTest::qWaitForWindowActive(PanelWidget(panel_of(TOP))))
        std::fprintf(stderr, "bench_campaign: the main window never became active; Escape may not reach it\n");
}

// Each kind of stop request, in a long wait and during regulation; the p99
// column is the worst of the few requests.
void stop_request_rows(Bench& bench, const Pinning& pinning)
{
    register_callbacks();
    // The requests are an operator's at a terminal. A benchmark started in
    // the background by a script inherits SIGINT and SIGQUIT ignored, and the
    // program keeps an ignored signal ignored (as under nohup): the SIGINT
    // rows would then wait for ever.
    for (const int inherited : {SIGINT, SIGTERM}) signal(inherited, SIG_DFL);
    QuitUserInterfaceOnSignals();
    SetPanelCloseCtrl(panel_of(TOP), TOP_QUIT);  // as at start-up: closing the main window quits
    DisplayPanel(panel_of(TOP));
    DisplayPanel(panel_of(MEASURE));
    for (const StopMoment* moment : {&inLongWait, &inRegulation})
        for (const StopRequest& request : stopRequests) {
            activate_main_window();
            int missed = 0, untaken = 0;
            const Figures f = figures_of(stop_latencies(bench, *moment, request.make, missed, untaken));
            print_row({std::string(request.name) + " " + moment->name + " to the supply's off command",
                       pinning_text(pinning), time_text(f.median), time_text(f.p99), "", "", "≤ 100 ms",
                       stop_verdict(missed, untaken, moment->name, f.p99)});
        }
}

// The bytes of the heap in use (glibc's count), mapped blocks included: it
// follows what the plot holds, where the resident size keeps pages freed earlier.
double heap_bytes()
{
    const struct mallinfo2 heap = mallinfo2();
    return double(heap.uordblks + heap.hblkhd);
}

// Efficiency against input power over 15 input-voltage steps, abscissas in no order.
void plot_points(int from, int to)
{
    for (int i = from; i < to; ++i) {
        measurePoint.Pin = std::fmod(i * 7.31, 500.0);
        measurePoint.Efficiency = 80 + 15 * std::sin(measurePoint.Pin / 80.0);
        measurePoint.ErrMinEfficiency = measurePoint.Efficiency - 0.3;
        measurePoint.ErrMaxEfficiency = measurePoint.Efficiency + 0.3;
        const int step = i % CURVE_COLOURS;
        VinSet = 12 + step;
        fnct_plot(step);
    }
}

// The GRAPH panel enlarged by an operator, with `count` points on its
// graph: one more point plotted and the events that redraw it, as the sweep
// does after each point.
void plot_rows(const Pinning& pinning)
{
    const int graph = benchConfig.panels[GRAPH].handle;
    DisplayPanel(benchConfig.panels[TOP].handle);
    DisplayPanel(graph);
    SetPanelAttribute(graph, ATTR_WIDTH, 900);
    SetPanelAttribute(graph, ATTR_HEIGHT, 700);
    const std::string where = "–/" + std::to_string(pinning.client);
    const QWidget* plot = PanelControl(graph, GRAPH_PLOT);
    int plotted = 0;
    clear_plot();
    QCoreApplication::processEvents();
    const double before = heap_bytes();
    for (int count : {1000, 10000, 100000}) {
        plot_points(plotted, count - 1);
        plotted = count - 1;
        QCoreApplication::processEvents();
        std::vector<double> updates;
        for (int i = 0; i < 11; ++i) {
            const Clock::time_point start = Clock::now();
            plot_points(plotted, plotted + 1);
            ProcessSystemEvents();
            updates.push_back(seconds_since(start));
            ++plotted;
        }
        const Figures f = figures_of(updates);
        const bool big = count == 100000;
        print_row({"live plot update, " + std::to_string(GraphPointCount(graph, GRAPH_PLOT)) + " points on a " +
                       std::to_string(plot->width()) + "x" + std::to_string(plot->height()) + " graph",
                   where, time_text(f.median), time_text(f.p99), "", "", big ? "≤ 20 ms" : "",
                   big ? verdict(f.p99 <= PLOT_GOAL_SECONDS) : ""});
    }
    char memory[32];
    std::snprintf(memory, sizeof memory, "%.1f MB", (heap_bytes() - before) / 1e6);
    print_row({"memory of 100k plotted points (heap in use)", where, memory, "", "", "", "", ""});
    clear_plot();
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> rest;
    const Pinning pinning = pinning_from(argc, argv, rest);
    const bool withPlot = std::find(rest.begin(), rest.end(), "--plot") != rest.end();
    const bool regulationOnly = std::find(rest.begin(), rest.end(), "--regulation") != rest.end();
    pin_to(pinning.client);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TV_BIN_DIR", BIN_DIR, 0);

    Bench bench(pinning, campaign_setpoints(0));
    if (regulationOnly) {
        regulation_rows(bench, pinning);
        return 0;
    }
    point_rows(bench, pinning, "unregulated", 0);
    point_rows(bench, pinning, "regulated (4 phases)", 4);
    row_write_row(pinning, bench.work.path());
    regulation_rows(bench, pinning);
    stop_row(bench, pinning);
    stop_request_rows(bench, pinning);
    if (withPlot) plot_rows(pinning);
    return 0;
}
