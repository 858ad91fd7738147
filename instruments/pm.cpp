#include "instruments/pm.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "instruments/port.h"
#include "instruments/profile.h"
#include "instruments/pm_range.h"
#include "instruments/slot.h"
#include "model/bench.h"
#include "model/campaign_state.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"

namespace {

// The values reply: the twelve readings separated by commas, in the
// profile's order.
constexpr const char* VALUES_PATTERN = "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf";

constexpr double RETRY_SECONDS = 0.5;
constexpr int NO_DATA_RETRIES = 20;
constexpr double OVER_RANGE_MARGIN = 1.5;

// Over range, or no data yet: the reply begins with the profile's marker.
bool reply_begins(const char* reply, const std::string& marker) { return strncmp(reply, marker.c_str(), marker.size()) == 0; }
bool over_range(const char* reply) { return reply_begins(reply, slot_profile(PM).overRange); }
bool no_data(const char* reply) { return reply_begins(reply, slot_profile(PM).noData); }

// A number as the instrument writes it, "INF" (over range) and "NAN" (no
// data) included, in any case and with a sign: they read as infinity and
// not-a-number. A number cut inside its exponent is no reading.
bool parse_number(const char*& text, double& value)
{
    char* end = nullptr;
    const double number = strtod(text, &end);
    if (end == text || *end == 'E' || *end == 'e') return false;
    value = number;
    text = end;
    return true;
}

// Reads numbers out of a reply the way the pattern says, scanf-like: "%lf"
// takes a number, a blank skips blanks, any other character must match.
// Stops at the first mismatch; the targets from there on keep their values.
// How many numbers were read.
template <size_t N>
size_t scan_numbers(const char* text, const char* pattern, double* const (&targets)[N])
{
    size_t assigned = 0;
    while (*pattern) {
        if (strncmp(pattern, "%lf", 3) == 0) {
            if (assigned == N || !parse_number(text, *targets[assigned])) break;
            ++assigned;
            pattern += 3;
        } else if (isspace(static_cast<unsigned char>(*pattern))) {
            while (isspace(static_cast<unsigned char>(*text))) ++text;
            ++pattern;
        } else if (*pattern == *text) {
            ++pattern;
            ++text;
        } else {
            break;
        }
    }
    return assigned;
}

// One query of the meter; PM_NO_ANSWER when the exchange failed.
PmReading query_values_of(const char* query, Reply& reply)
{
    return query_slot(PM, query, reply) < 0 ? PM_NO_ANSWER : PM_READ;
}

PmReading query_values(Reply& reply) { return query_values_of(slot_command_text(PM, Operation::ReadValues).c_str(), reply); }

// A stop asked for by the operator, a limit, or a quit of the program.
bool stop_asked() { return stopRequested == 1 || QuitRequested(); }

// Waits out the "no data" answers. PM_READ once a reply carries data,
// PM_STOPPED on a stop or quit request, PM_NO_ANSWER when a query failed,
// PM_NO_DATA when the retries ran out (the failure line shows the reading as
// it was before this query).
PmReading wait_for_data(Reply& reply, double volt)
{
    int retries = 0;
    while (no_data(reply)) {
        if (stop_asked()) return PM_STOPPED;
        ++retries;
        Delay(RETRY_SECONDS);
        if (stop_asked()) return PM_STOPPED;
        if (query_values(reply) != PM_READ) return PM_NO_ANSWER;
        if (retries > NO_DATA_RETRIES) {
            stopRequested = 1;
            save_LOGf("STOP ERROR READ PM volt=%f buffer: %s", volt, reply);
            return PM_NO_DATA;
        }
    }
    return PM_READ;
}

// Over range twice running: widen element 2 around the output target. One
// over-range answer alone changes nothing. PM_NO_ANSWER when a query failed.
PmReading recover_over_range(Reply& reply)
{
    if (!over_range(reply)) return PM_READ;
    Delay(RETRY_SECONDS);
    if (query_values(reply) != PM_READ) return PM_NO_ANSWER;
    if (!over_range(reply)) return PM_READ;
    cmd_PM_CAL_V(2, OVER_RANGE_MARGIN * VoutSet);
    Delay(RETRY_SECONDS);
    return query_values(reply);
}

// The meter answers in printable text: a byte outside it means the reply
// was garbled on the way, whatever number it may seem to begin with.
bool printable_text(const char* reply)
{
    for (const char* c = reply; *c; ++c)
        if (!isprint(static_cast<unsigned char>(*c)) && !isspace(static_cast<unsigned char>(*c))) return false;
    return true;
}

// The reading at a place of the profile's order in a reply that carries
// data; PM_GARBLED when the reply holds no number there.
PmReading reading_at(const Reply& reply, Reading which, double& value)
{
    const Reading* order = slot_profile(PM).valueOrder;
    const size_t place = size_t(std::find(order, order + READING_COUNT, which) - order);
    double values[READING_COUNT] = {};
    double* const fields[] = {values,     values + 1, values + 2, values + 3, values + 4,  values + 5,
                              values + 6, values + 7, values + 8, values + 9, values + 10, values + 11};
    const std::string pattern = std::string(VALUES_PATTERN).substr(0, 4 * place + 3);  // "%lf," each
    if (!printable_text(reply) || scan_numbers(reply, pattern.c_str(), fields) != place + 1) return PM_GARBLED;
    value = values[place];
    return PM_READ;
}

// The output voltage of a reply that carries data; PM_GARBLED when the reply
// holds no number there, PM_NOT_A_MEASUREMENT when it is no voltage the
// meter can measure.
PmReading output_voltage(const Reply& reply, double& volt)
{
    double value = 0;
    if (reading_at(reply, Reading::Vout, value) != PM_READ) return PM_GARBLED;
    volt = value;
    return within_meter_reach(MeterQuantity::Voltage, value) ? PM_READ : PM_NOT_A_MEASUREMENT;
}

}  // namespace

int init_PM(int slotIndex)
{
    if (connect_slot(slotIndex, "PM") != 0) return 0;
    identify_slot(slotIndex, "PM");
    // A meter without a profile of its own gets no set-up.
    if (!slot_profile(slotIndex).fallback) run_startup_steps(slotIndex);
    return 0;
}

int init_PM_measure()
{
    if (!slot_connected(PM)) return 0;
    for (const CommandFormat& command : slot_profile(PM).measureSetup) send_profile_format(PM, command);
    return 0;
}

const char* pm_reading_fault(PmReading reading)
{
    switch (reading) {
    case PM_READ:
    case PM_STOPPED: return "";
    case PM_NO_DATA: return "no data";
    case PM_NO_ANSWER: return "no answer (time-out or lost connection)";
    case PM_GARBLED: return "garbled reply";
    case PM_NOT_A_MEASUREMENT: return "not a measurement (not finite or beyond every range)";
    }
    return "";
}

PmReading read_PM_YOKOGAWA(double& Vout, double& Iin, double& Pin, double& Vin, double& Iout, double& Pout,
                           double& V3, double& V4, double& I3, double& I4, double& P3, double& P4)
{
    if (!slot_connected(PM)) return PM_READ;
    Reply reply;
    PmReading answered = query_values(reply);
    if (answered == PM_READ) answered = wait_for_data(reply, Vout);
    if (answered == PM_STOPPED) return answered;
    double* const byReading[] = {&Vout, &Iin, &Pin, &Vin, &Iout, &Pout, &V3, &V4, &I3, &I4, &P3, &P4};
    static_assert(std::size(byReading) == READING_COUNT);
    const Reading* order = slot_profile(PM).valueOrder;
    double* const items[] = {byReading[size_t(order[0])], byReading[size_t(order[1])], byReading[size_t(order[2])],
                             byReading[size_t(order[3])], byReading[size_t(order[4])], byReading[size_t(order[5])],
                             byReading[size_t(order[6])], byReading[size_t(order[7])], byReading[size_t(order[8])],
                             byReading[size_t(order[9])], byReading[size_t(order[10])], byReading[size_t(order[11])]};
    const size_t read = scan_numbers(reply, VALUES_PATTERN, items);
    if (verboseLog) save_LOGf(" READ PM %f,%f,%f,%f,%f,%f", Vout, Iin, Pin, Vin, Iout, Pout);
    if (answered != PM_READ) return answered;
    return read == std::size(items) && printable_text(reply) ? PM_READ : PM_GARBLED;
}

PmReading read_PM_volt(double& volt, double* vin, double* iin)
{
    if (!slot_connected(PM)) return PM_READ;
    Reply reply;
    PmReading reading = query_values(reply);
    if (reading == PM_READ) reading = recover_over_range(reply);
    if (reading == PM_READ) reading = wait_for_data(reply, volt);
    if (reading == PM_READ) reading = output_voltage(reply, volt);
    if (reading == PM_READ && vin) reading = reading_at(reply, Reading::Vin, *vin);
    if (reading == PM_READ && iin) reading = reading_at(reply, Reading::Iin, *iin);
    if (reading != PM_READ) return reading;
    SetCtrlVal(benchConfig.panels[MEASURE].handle, MEASURE_VOUT, volt);
    if (verboseLog || volt == 0.0) save_LOGf(" READ PM volt=%f buffer: %s", volt, reply);
    return PM_READ;
}

PmReading read_Cal_PM_YOKOGAWA(double& CalVin, double& CalIin, double& CalVout, double& CalIout)
{
    if (!slot_connected(PM)) return PM_READ;
    Reply reply;
    const Profile& profile = slot_profile(PM);
    const PmReading currentsAnswered = query_values_of(slot_command_text(PM, Operation::ReadCurrentRanges).c_str(), reply);
    double* const currents[] = {&CalIin, &CalIout};
    scan_numbers(reply, reply_pattern(profile.commands[size_t(Operation::CurrentRangesReply)]).c_str(), currents);
    const PmReading voltagesAnswered = query_values_of(slot_command_text(PM, Operation::ReadVoltageRanges).c_str(), reply);
    double* const voltages[] = {&CalVin, &CalVout};
    scan_numbers(reply, reply_pattern(profile.commands[size_t(Operation::VoltageRangesReply)]).c_str(), voltages);
    if (verboseLog) save_LOGf(" READ CAL PM %f,%f,%f,%f", CalVin, CalIin, CalVout, CalIout);
    return currentsAnswered != PM_READ ? currentsAnswered : voltagesAnswered;
}
