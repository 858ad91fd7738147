// The campaign's own cost against benchsim on raw TCP, with the panels of
// Tarvolen.uir loaded offscreen and the clock at real speed:
//  - the wall time of a point beyond its 0.5 s load-settling wait, with DELAY
//    and DELAY_CAL at 0, unregulated and regulated, from whole campaigns;
//  - the regulation loop's iterations per second, beside the power meter's
//    query rate over a bare socket and through the instrument layer;
//  - the replot time of the GRAPH panel at 1k, 10k and 100k points.
// The per-point and per-iteration times come from benchsim's transcript (the
// time it took each command), so they include everything the program does
// between two instruments' commands. Prints figures, asserts nothing.
//
//   bench_campaign [points per input-voltage step]   (default 10)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <qcustomplot.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "campaign/clock.h"
#include "campaign/measure_point.h"
#include "campaign/plot.h"
#include "campaign/result_files.h"
#include "campaign/sweep.h"
#include "instruments/afg.h"
#include "instruments/load.h"
#include "instruments/phase.h"
#include "instruments/pm.h"
#include "instruments/power.h"
#include "instruments/slot.h"
#include "model/bench.h"
#include "tests/campaign/campaign_bench.h"
#include "tests/instruments/fixture.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"
#include "toolkit/toolkit_qt.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double LOAD_SETTLING_SECONDS = 0.5;  // the wait every point makes before the supply is set
constexpr const char* METER_QUERY = ":NUMERIC:NORMAL:VALUE?";
constexpr const char* POINT_MARK = "INP 1";  // the load switched on: once per point, at its start
constexpr const char* BOTH_CHANNELS_DUTY = ";:SOURce2:PULSe:DCYC";  // in the duty command of a regulation step
constexpr int BARE_QUERIES = 2000;
constexpr int DELAY_SAMPLES = 10;
constexpr int RECORDING_SAMPLES = 50;
constexpr int REGULATION_ROUNDS = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Figures {
    double median;
    double p99;
    double worst;
    double mean;
    size_t count;
};

Figures figures_of(std::vector<double> samples)
{
    if (samples.empty()) return {NAN, NAN, NAN, NAN, 0};
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double sample : samples) sum += sample;
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)],
            samples.back(), sum / double(samples.size()), samples.size()};
}

void print_ms(const char* what, const Figures& f)
{
    std::printf("  %-44s median %7.3f ms  p99 %7.3f ms  max %7.3f ms  mean %7.3f ms  (%zu)\n", what, f.median * 1e3,
                f.p99 * 1e3, f.worst * 1e3, f.mean * 1e3, f.count);
}

// One line of benchsim's transcript.
struct Received {
    double time;
    std::string slot;
    std::string command;
};

std::vector<Received> read_transcript(const fs::path& file)
{
    std::vector<Received> lines;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find('\t');
        const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos) continue;
        lines.push_back({std::strtod(line.c_str(), nullptr), line.substr(first + 1, second - first - 1),
                         line.substr(second + 1)});
    }
    return lines;
}

bool is(const Received& line, const char* slot, const char* command = nullptr)
{
    return line.slot == slot && (!command || line.command == command);
}

// The arrival times of one slot's command.
std::vector<double> arrivals(const std::vector<Received>& lines, const char* slot, const char* command)
{
    std::vector<double> times;
    for (const Received& line : lines)
        if (is(line, slot, command)) times.push_back(line.time);
    return times;
}

std::vector<double> intervals(const std::vector<double>& times)
{
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    return gaps;
}

// A point's time from one load switch-on to the next, cut where the
// instruments' commands show what the program was doing.
struct PointPhases {
    std::vector<double> wait;       // load on to supply set, beyond the 0.5 s
    std::vector<double> reading;    // supply set to the last meter query (regulation included)
    std::vector<double> recording;  // last meter query to the next point's first load command, in a step
    std::vector<double> stepChange;  // the same where the next point starts a new input-voltage step
    std::vector<double> loadSetup;  // the load's three commands
};

size_t next_of(const std::vector<Received>& lines, size_t from, const char* slot, const char* command = nullptr)
{
    while (from < lines.size() && !is(lines[from], slot, command)) ++from;
    return from;
}

// The supply's voltage command of the point whose supply commands start at `supply`.
std::string supply_voltage(const std::vector<Received>& lines, size_t supply)
{
    for (size_t i = supply; i < lines.size() && is(lines[i], "POWER"); ++i)
        if (lines[i].command.rfind("VOLT", 0) == 0) return lines[i].command;
    return {};
}

PointPhases point_phases(const std::vector<Received>& lines)
{
    PointPhases phases;
    size_t on = next_of(lines, 0, "LOAD", POINT_MARK);
    for (;;) {
        const size_t nextOn = next_of(lines, on + 1, "LOAD", POINT_MARK);
        const size_t supply = next_of(lines, on + 1, "POWER");
        const size_t nextLoad = next_of(lines, supply, "LOAD");
        if (nextOn >= lines.size() || nextLoad > nextOn) break;
        size_t meter = nextLoad;
        while (meter > supply && !is(lines[meter], "PM")) --meter;
        phases.wait.push_back(lines[supply].time - lines[on].time - LOAD_SETTLING_SECONDS);
        phases.reading.push_back(lines[meter].time - lines[supply].time);
        const size_t nextSupply = next_of(lines, nextOn + 1, "POWER");
        const bool sameStep = supply_voltage(lines, supply) == supply_voltage(lines, nextSupply);
        (sameStep ? phases.recording : phases.stepChange).push_back(lines[nextLoad].time - lines[meter].time);
        phases.loadSetup.push_back(lines[nextOn].time - lines[nextLoad].time);
        on = nextOn;
    }
    return phases;
}

std::string dialogAnswer;

std::string answer_dialog(const char*, const std::string&) { return dialogAnswer; }

// Output voltage 5 V from 12, 18 and 24 V in, load currents from 1 A by 0.25 A;
// no waits beyond the load's settling.
Consigne campaign_setpoints(int phases, int pointsPerStep)
{
    Consigne c = small_campaign();
    c.PHASE = phases;
    c.Pout_STOP = 1 + 0.25 * (pointsPerStep - 1), c.Pout_STEP = 0.25;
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
    Consigne c = campaign_setpoints(4, 1);
    c.Vin_STOP = c.Vin_START;
    c.Kp = 0.2;
    c.Ki = 0.02;
    c.ACCURACY = 0.1;
    return c;
}

void connect_instruments(const SimBench& sim)
{
    for (SlotKey key : {POWER, LOAD, AFG, AFG_2, PM}) configure_slot(key, sim.resource(slotKeyNames[key]));
    init_POWER(POWER);
    init_LOAD(LOAD);
    init_AFG(AFG);
    init_AFG(AFG_2);
    init_PM(PM);
}

struct CampaignRun {
    double wallSeconds;
    std::vector<Received> commands;  // what the instruments received during the campaign
};

// Presses Start, as its button does, with the directory dialog answered.
CampaignRun run_campaign(const Consigne& setpoints, const fs::path& transcript, const fs::path& results)
{
    consigne = setpoints;
    init_phase();
    Set_panel_measure_time_total();
    const size_t mark = read_transcript(transcript).size();
    dialogAnswer = results.string();
    const Clock::time_point start = Clock::now();
    fnct_start();
    const double wall = seconds_since(start);
    // The last commands reach the transcript a moment after they were written.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<Received> lines = read_transcript(transcript);
    lines.erase(lines.begin(), lines.begin() + long(std::min(mark, lines.size())));
    return {wall, std::move(lines)};
}

void report_campaign(const char* title, const CampaignRun& run, int points)
{
    const std::vector<double> starts = arrivals(run.commands, "LOAD", POINT_MARK);
    const size_t readings = arrivals(run.commands, "PM", METER_QUERY).size();
    std::vector<double> beyond;
    for (double gap : intervals(starts)) beyond.push_back(gap - LOAD_SETTLING_SECONDS);
    std::printf("%s: %d points planned, %zu run, %zu meter readings (%.1f per point)\n", title, points,
                starts.size(), readings, double(readings) / points);
    print_ms("point to point, beyond the 0.5 s wait", figures_of(beyond));
    const PointPhases phases = point_phases(run.commands);
    print_ms("  load on to supply set, beyond 0.5 s", figures_of(phases.wait));
    print_ms("  supply set to the last meter query", figures_of(phases.reading));
    print_ms("  last meter query to the next point's load", figures_of(phases.recording));
    print_ms("  the same, the next point in a new step", figures_of(phases.stepChange));
    print_ms("  the load's three commands", figures_of(phases.loadSetup));
    std::printf("  %-44s %8.3f ms per point (campaign %.3f s, Start to the end of Stop)\n",
                "whole campaign, beyond the waits", (run.wallSeconds / points - LOAD_SETTLING_SECONDS) * 1e3,
                run.wallSeconds);
}

// The load-settling wait on its own: how much a point's time the wait itself
// overshoots, through the toolkit's Delay and through a plain sleep.
void wait_overshoot()
{
    std::vector<double> delays, sleeps;
    for (int i = 0; i < DELAY_SAMPLES; ++i) {
        Clock::time_point start = Clock::now();
        Delay(LOAD_SETTLING_SECONDS);
        delays.push_back(seconds_since(start) - LOAD_SETTLING_SECONDS);
        start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(LOAD_SETTLING_SECONDS));
        sleeps.push_back(seconds_since(start) - LOAD_SETTLING_SECONDS);
    }
    std::printf("the 0.5 s wait alone, beyond 0.5 s:\n");
    print_ms("Delay(0.5)", figures_of(delays));
    print_ms("std::this_thread::sleep_for, for comparison", figures_of(sleeps));
}

// A data row's worth of text appended to a file beside the data files.
std::vector<double> flushed_rows(bool synced)
{
    const std::string row = data_row(0, measurePoint, benchConfig);
    FILE* file = std::fopen((fs::path(campaignDir) / "rows.txt").c_str(), "w");
    std::vector<double> samples;
    for (int i = 0; file && i < RECORDING_SAMPLES; ++i) {
        const Clock::time_point start = Clock::now();
        std::fputs(row.c_str(), file);
        std::fflush(file);
        if (synced) fdatasync(fileno(file));
        samples.push_back(seconds_since(start));
    }
    if (file) std::fclose(file);
    return samples;
}

// The recording's parts on their own, in the last campaign's directory: a
// data row (written, flushed and synced to the disk), and a plotted point
// with the event processing that draws it.
void recording_parts()
{
    std::vector<double> rows, plots;
    save_mesure_init(0);
    for (int i = 0; i < RECORDING_SAMPLES; ++i) {
        Clock::time_point start = Clock::now();
        save_mesure();
        rows.push_back(seconds_since(start));
        start = Clock::now();
        fnct_plot(0);
        ProcessSystemEvents();
        plots.push_back(seconds_since(start));
    }
    close_data_file();
    std::printf("the recording's parts on their own:\n");
    print_ms("save_mesure (write, fflush, fdatasync)", figures_of(rows));
    print_ms("  a row written and flushed, no fdatasync", figures_of(flushed_rows(false)));
    print_ms("  a row written, flushed and fdatasync'ed", figures_of(flushed_rows(true)));
    print_ms("fnct_plot and ProcessSystemEvents", figures_of(plots));
}

int connect_loopback(unsigned port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        close(fd);
        return -1;
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

unsigned port_of(const std::string& socketResource)
{
    const size_t end = socketResource.rfind("::SOCKET");
    const size_t start = socketResource.rfind("::", end - 1) + 2;
    return unsigned(std::stoul(socketResource.substr(start, end - start)));
}

std::string read_line(int fd)
{
    char reply[REPLY_SIZE];
    size_t got = 0;
    while (got == 0 || reply[got - 1] != '\n') {
        const ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
        if (n <= 0) break;
        got += size_t(n);
    }
    return std::string(reply, got);
}

bool send_line(int fd, const std::string& line)
{
    const std::string message = line + "\n";
    return send(fd, message.data(), message.size(), 0) == ssize_t(message.size());
}

using Duty = std::pair<const char*, std::string>;  // a generator's slot and its duty command

// The floor on plain TCP sockets, read to the line feed: the meter's query
// alone, or (with the duty commands) the traffic of one regulation
// iteration: the duty to both generators, then the meter's query.
std::vector<double> bare_queries(const SimBench& sim, const std::vector<Duty>& duties)
{
    const int meter = connect_loopback(port_of(sim.resource("PM")));
    std::vector<int> generators;
    for (const Duty& duty : duties) generators.push_back(connect_loopback(port_of(sim.resource(duty.first))));
    std::vector<double> samples;
    for (int i = 0; i < BARE_QUERIES && meter >= 0; ++i) {
        const Clock::time_point start = Clock::now();
        for (size_t g = 0; g < duties.size(); ++g) send_line(generators[g], duties[g].second);
        if (!send_line(meter, METER_QUERY)) break;
        read_line(meter);
        samples.push_back(seconds_since(start));
    }
    for (int fd : generators) close(fd);
    if (meter >= 0) close(meter);
    return samples;
}

// The first duty command to both channels a generator received in a run.
Duty first_duty(const std::vector<Received>& lines, const char* slot)
{
    for (const Received& line : lines)
        if (is(line, slot) && line.command.find(BOTH_CHANNELS_DUTY) != std::string::npos) return {slot, line.command};
    return {slot, {}};
}

// The same query through the instrument layer, as read_PM_volt sends it.
std::vector<double> layer_meter_queries()
{
    std::vector<double> samples;
    Reply reply;
    for (int i = 0; i < BARE_QUERIES; ++i) {
        const Clock::time_point start = Clock::now();
        query_slot(PM, METER_QUERY, reply);
        samples.push_back(seconds_since(start));
    }
    return samples;
}

void append(std::vector<double>& to, const std::vector<double>& samples)
{
    to.insert(to.end(), samples.begin(), samples.end());
}

// Rounds of the slow regulated point between rounds of the floors, so that the
// machine's load changes weigh on all of them alike.
void regulation_figures(const SimBench& sim, const fs::path& transcript, const fs::path& results)
{
    std::vector<double> loop, bare, bareIteration, layer;
    size_t iterations = 0;
    double span = 0;
    for (int round = 0; round < REGULATION_ROUNDS; ++round) {
        append(bare, bare_queries(sim, {}));
        const CampaignRun run = run_campaign(slow_regulation_setpoints(), transcript, results);
        // The last reading of the point is the acquisition's, after the loop.
        std::vector<double> readings = arrivals(run.commands, "PM", METER_QUERY);
        if (readings.size() < 3) continue;
        readings.pop_back();
        append(loop, intervals(readings));
        iterations += readings.size();
        span += readings.back() - readings.front();
        append(bareIteration, bare_queries(sim, {first_duty(run.commands, "AFG"), first_duty(run.commands, "AFG_2")}));
        append(layer, layer_meter_queries());
    }
    const Figures iteration = figures_of(loop), query = figures_of(bare), traffic = figures_of(bareIteration);
    std::printf("regulation loop (one point, Kp 0.2, Ki 0.02, ACCURACY 0.1 %%), %d rounds: %zu iterations in %.3f s\n",
                REGULATION_ROUNDS, iterations, span);
    print_ms("iteration (meter query to meter query)", iteration);
    print_ms("bare socket, the meter's query", query);
    print_ms("bare sockets, both duties and the query", traffic);
    print_ms("instrument layer (query_slot), the query", figures_of(layer));
    std::printf("  iterations/s: %.0f by the median, %.0f overall;  bare queries/s: %.0f by the median, %.0f by the "
                "mean\n",
                1 / iteration.median, double(loop.size()) / span, 1 / query.median, 1 / query.mean);
    std::printf("  loop period / bare query: %.2fx by the medians, %.2fx by the means (goal: within 1.5x)\n",
                iteration.median / query.median, iteration.mean / query.mean);
    std::printf("  loop period / bare traffic of an iteration: %.2fx by the medians, %.2fx by the means\n",
                iteration.median / traffic.median, iteration.mean / traffic.mean);
}

struct PanelSize {
    int width;
    int height;
};

// The GRAPH panel as the form draws it, and enlarged by an operator.
constexpr PanelSize graphSizes[] = {{311, 253}, {900, 700}};

void show_graph_at(const PanelSize& size)
{
    const int graph = benchConfig.panels[GRAPH].handle;
    SetPanelAttribute(graph, ATTR_WIDTH, size.width);
    SetPanelAttribute(graph, ATTR_HEIGHT, size.height);
    QCoreApplication::processEvents();
    const QWidget* plot = PanelControl(graph, GRAPH_PLOT);
    std::printf("GRAPH panel %d x %d, its graph %d x %d pixels (%s, offscreen):\n", size.width, size.height,
                plot->width(), plot->height(), plot->isVisible() ? "shown" : "hidden");
}

// Efficiency against input power in the 15 colours of the input-voltage steps.
void replot_figures(int points)
{
    const int graph = benchConfig.panels[GRAPH].handle;
    clear_plot();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < points; ++i) {
        measurePoint.Pin = std::fmod(i * 7.31, 500.0);
        measurePoint.Efficiency = 80 + 15 * std::sin(measurePoint.Pin / 80.0);
        fnct_plot(int(long(i) * CURVE_COLOURS / points));
    }
    const double added = seconds_since(start);
    const Clock::time_point queued = Clock::now();
    QCoreApplication::processEvents();  // the one queued replot of the whole burst
    const double first = seconds_since(queued);
    auto* plot = qobject_cast<QCustomPlot*>(PanelControl(graph, GRAPH_PLOT));
    const int samples = points >= 100000 ? 5 : 11;
    std::vector<double> replots;
    for (int i = 0; i < samples; ++i) {
        const Clock::time_point replotStart = Clock::now();
        plot->replot();
        replots.push_back(seconds_since(replotStart));
    }
    const Figures f = figures_of(replots);
    std::printf("  %6d points (%d on the graph): fnct_plot %.2f us each, queued replot %.2f ms, "
                "replot median %.2f ms, max %.2f ms (%zu)\n",
                points, GraphPointCount(graph, GRAPH_PLOT), added * 1e6 / points, first * 1e3, f.median * 1e3,
                f.worst * 1e3, f.count);
}

}  // namespace

int main(int argc, char** argv)
{
    const int pointsPerStep = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TV_BIN_DIR", BIN_DIR, 0);

    TempDir work;
    const fs::path transcript = work.path() / "transcript.txt";
    // The later --transcript wins: the fixture's own copy is not readable with times.
    SimBench sim({"--transcript", transcript.string()});
    start_panels();
    SetClockSpeed(1.0);
    verboseLog = 0;
    benchConfig.m_V3 = benchConfig.m_V4 = benchConfig.m_I3 = benchConfig.m_I4 = benchConfig.m_P3 =
        benchConfig.m_P4 = 0;
    SetDialogResponder(answer_dialog);
    connect_instruments(sim);
    if (init_campaign_timer() != 0) {
        std::printf("no campaign timer\n");
        return 1;
    }
    std::printf("benchsim on raw TCP, PM at %s; clock at real speed; DELAY and DELAY_CAL 0\n\n",
                sim.resource("PM").c_str());

    wait_overshoot();
    std::printf("\n");

    const int points = 3 * pointsPerStep;
    report_campaign("unregulated campaign (PHASE 0, pwmDriven 0)",
                    run_campaign(campaign_setpoints(0, pointsPerStep), transcript, work.path()), points);
    report_campaign("regulated campaign (PHASE 4, Kp 1, Ki 3, ACCURACY 1 %)",
                    run_campaign(campaign_setpoints(4, pointsPerStep), transcript, work.path()), points);
    recording_parts();
    std::printf("\n");

    regulation_figures(sim, transcript, work.path());
    std::printf("\n");

    DisplayPanel(benchConfig.panels[TOP].handle);
    DisplayPanel(benchConfig.panels[GRAPH].handle);
    for (const PanelSize& size : graphSizes) {
        show_graph_at(size);
        for (int count : {1000, 10000, 100000}) replot_figures(count);
    }
    clear_plot();

    SetDialogResponder(nullptr);
    disconnect_all();
    return 0;
}
