#include "instruments/pm.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "instruments/attente.h"
#include "instruments/port.h"
#include "instruments/pm_range.h"
#include "instruments/slot.h"
#include "model/bench.h"
#include "model/campaign_state.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"

namespace {

constexpr const char* YOKOGAWA = "YOKOGAWA";
constexpr const char* SV_MODEL = "760304-04-SV";

// A command in the general form and in the form of the 760304-04-SV, which
// names its functions U and I and needs DC mode set explicitly.
struct ModelForms {
    const char* general;
    const char* sv;
};

// Auto-ranging at start-up, each followed by a wait while the instrument
// calibrates; the 760304-04-SV needs a pause before the first.
struct AutoRangeStep {
    const char* log;
    double svPauseSeconds;
    const char* command;
    const char* waitMessage;
};

constexpr AutoRangeStep startupAutoRanges[] = {
    {"  VOLTAGE GAMME AUTO", 1.0, ":INPUT:VOLTAGE:AUTO:ALL ON", "ATTENTE FIN CALIBRAGE TENSION WATTMETRE"},
    {"  CURRENT GAMME AUTO", 0.0, ":INPUT:CURRENT:AUTO:ALL ON", "ATTENTE FIN CALIBRAGE COURANT WATTMETRE"},
};
constexpr int CALIBRATION_WAIT_SECONDS = 5;

// The twelve items after start-up: true-RMS values of the four elements in element order.
constexpr ModelForms startupItems[] = {
    {":NUM:ITEM1 URMS,1;:NUM:ITEM2 IRMS,1;:NUM:ITEM3 P,1", ":NUM:ITEM1 U,1;:NUM:ITEM2 I,1;:NUM:ITEM3 P,1"},
    {":NUM:ITEM4 URMS,2;:NUM:ITEM5 IRMS,2;:NUM:ITEM6 P,2", ":NUM:ITEM4 U,2;:NUM:ITEM5 I,2;:NUM:ITEM6 P,2"},
    {":NUM:ITEM7 URMS,3;:NUM:ITEM8 IRMS,3;:NUM:ITEM9 P,3", ":NUM:ITEM7 U,3;:NUM:ITEM8 I,3;:NUM:ITEM9 P,3"},
    {":NUM:ITEM10 URMS,4;:NUM:ITEM11 IRMS,4;:NUM:ITEM12 P,4", ":NUM:ITEM10 U,4;:NUM:ITEM11 I,4;:NUM:ITEM12 P,4"},
};

// The campaign's items: the output voltage first, so read_PM_volt finds it
// at the head of the reply; the auxiliary currents and powers stay as they are.
constexpr ModelForms campaignItems[] = {
    {":NUM:ITEM1 UDC,2;:NUM:ITEM2 IDC,1;:NUM:ITEM3 P,1", ":NUM:ITEM1 U,2;:NUM:ITEM2 I,1;:NUM:ITEM3 P,1"},
    {":NUM:ITEM4 UDC,1;:NUM:ITEM5 IDC,2;:NUM:ITEM6 P,2", ":NUM:ITEM4 U,1;:NUM:ITEM5 I,2;:NUM:ITEM6 P,2"},
    {":NUM:ITEM7 UDC,3;:NUM:ITEM10 UDC,4;", ":NUM:ITEM7 U,3;:NUM:ITEM10 U,4;"},
};

constexpr const char* svDcModeCommands[] = {":CURRent:MODE:ALL DC", ":VOLTage:MODE:ALL DC"};

// Efficiency as output over input power, and the instrument's own display.
constexpr const char* displaySetup[] = {
    ":MEASURE:EFFICIENCY:ETA1 P2,P1",
    ":DISPLAY:MODE NUMERIC",
    ":DISPLAY:NUMERIC:NORMAL:FORMAT VAL8",
    ":DISPLAY:NUMERIC:NORMAL:VAL8:ITEM4 U,2,TOTAL",
    ":DISPLAY:NUMERIC:NORMAL:VAL8:ITEM5 I,2,TOTAL",
    ":DISPLAY:NUMERIC:NORMAL:VAL8:ITEM6 P,2,TOTAL",
    ":DISPLAY:NUMERIC:NORMAL:VAL8:ITEM7 ETA1",
    ":DISPLAY:NUMERIC:NORMAL:VAL8:ITEM8 NONE",
};

constexpr const char* VALUES_QUERY = ":NUMERIC:NORMAL:VALUE?";
constexpr const char* VALUES_PATTERN = "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf";
constexpr const char* LEADING_NUMBER_PATTERN = "%lf";

struct RangeQuery {
    const char* query;
    const char* pattern;
};

constexpr RangeQuery currentRangeQuery = {":INPUT:CURRENT:RANGE?", ":CURR:RANG:ELEM %lf;ELEM2 %lf"};
constexpr RangeQuery voltageRangeQuery = {":INPUT:VOLTAGE:RANGE?", ":VOLT:RANG:ELEM %lf;ELEM2 %lf"};

// Reply markers: over-range and no data yet, as the first character of a reply.
constexpr char OVER_RANGE = 'I';
constexpr char NO_DATA = 'N';
constexpr double RETRY_SECONDS = 0.5;
constexpr int NO_DATA_RETRIES = 20;
constexpr double OVER_RANGE_MARGIN = 1.5;

bool is_sv_model(const Instrument& slot) { return strcmp(slot.model, SV_MODEL) == 0; }

template <size_t N>
void send_forms(int slotIndex, const ModelForms (&forms)[N], bool sv)
{
    for (const ModelForms& form : forms) send_command(slotIndex, "%s", sv ? form.sv : form.general);
}

template <size_t N>
void send_all(int slotIndex, const char* const (&commands)[N])
{
    for (const char* command : commands) send_command(slotIndex, "%s", command);
}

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

PmReading query_values(Reply& reply) { return query_values_of(VALUES_QUERY, reply); }

// A stop asked for by the operator, a limit, or a quit of the program.
bool stop_asked() { return stopRequested == 1 || QuitRequested(); }

// Waits out the "no data" answers. PM_READ once a reply carries data,
// PM_STOPPED on a stop or quit request, PM_NO_ANSWER when a query failed,
// PM_NO_DATA when the retries ran out (the failure line shows the reading as
// it was before this query).
PmReading wait_for_data(Reply& reply, double volt)
{
    int retries = 0;
    while (reply[0] == NO_DATA) {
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
    if (reply[0] != OVER_RANGE) return PM_READ;
    Delay(RETRY_SECONDS);
    if (query_values(reply) != PM_READ) return PM_NO_ANSWER;
    if (reply[0] != OVER_RANGE) return PM_READ;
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

// The leading number of a reply that carries data; PM_GARBLED when it holds
// none, PM_NOT_A_MEASUREMENT when it is no voltage the meter can measure.
PmReading leading_voltage(const Reply& reply, double& volt)
{
    double value = 0.0;
    double* const leading[] = {&value};
    if (!printable_text(reply) || scan_numbers(reply, LEADING_NUMBER_PATTERN, leading) != 1) return PM_GARBLED;
    volt = value;
    return within_meter_reach(MeterQuantity::Voltage, value) ? PM_READ : PM_NOT_A_MEASUREMENT;
}

}  // namespace

int init_PM(int slotIndex)
{
    if (connect_slot(slotIndex, "PM") != 0) return 0;
    identify_slot(slotIndex, "PM");
    const Instrument& slot = benchConfig.instruments[slotIndex];
    if (strcmp(slot.manufacturer, YOKOGAWA) != 0) return 0;
    const bool sv = is_sv_model(slot);
    for (const AutoRangeStep& step : startupAutoRanges) {
        save_LOG(step.log);
        if (sv && step.svPauseSeconds > 0) Delay(step.svPauseSeconds);
        send_command(slotIndex, "%s", step.command);
        fnct_attente(CALIBRATION_WAIT_SECONDS, step.waitMessage);
    }
    send_forms(slotIndex, startupItems, sv);
    if (sv) send_all(slotIndex, svDcModeCommands);
    send_all(slotIndex, displaySetup);
    save_LOG("---");
    return 0;
}

int init_PM_measure()
{
    if (!slot_connected(PM)) return 0;
    const bool sv = is_sv_model(benchConfig.instruments[PM]);
    send_forms(PM, campaignItems, sv);
    if (sv) send_all(PM, svDcModeCommands);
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
    const PmReading answered = query_values(reply);
    // Items 7 to 12 are V3, I3, P3, V4, I4, P4 on the instrument.
    double* const items[] = {&Vout, &Iin, &Pin, &Vin, &Iout, &Pout, &V3, &I3, &P3, &V4, &I4, &P4};
    const size_t read = scan_numbers(reply, VALUES_PATTERN, items);
    if (verboseLog) save_LOGf(" READ PM %f,%f,%f,%f,%f,%f", Vout, Iin, Pin, Vin, Iout, Pout);
    if (answered != PM_READ) return answered;
    return read == std::size(items) && printable_text(reply) ? PM_READ : PM_GARBLED;
}

PmReading read_PM_volt(double& volt)
{
    if (!slot_connected(PM)) return PM_READ;
    Reply reply;
    PmReading reading = query_values(reply);
    if (reading == PM_READ) reading = recover_over_range(reply);
    if (reading == PM_READ) reading = wait_for_data(reply, volt);
    if (reading == PM_READ) reading = leading_voltage(reply, volt);
    if (reading != PM_READ) return reading;
    SetCtrlVal(benchConfig.panels[MEASURE].handle, MEASURE_VOUT, volt);
    if (verboseLog || volt == 0.0) save_LOGf(" READ PM volt=%f buffer: %s", volt, reply);
    return PM_READ;
}

PmReading read_Cal_PM_YOKOGAWA(double& CalVin, double& CalIin, double& CalVout, double& CalIout)
{
    if (!slot_connected(PM)) return PM_READ;
    Reply reply;
    const PmReading currentsAnswered = query_values_of(currentRangeQuery.query, reply);
    double* const currents[] = {&CalIin, &CalIout};
    scan_numbers(reply, currentRangeQuery.pattern, currents);
    const PmReading voltagesAnswered = query_values_of(voltageRangeQuery.query, reply);
    double* const voltages[] = {&CalVin, &CalVout};
    scan_numbers(reply, voltageRangeQuery.pattern, voltages);
    if (verboseLog) save_LOGf(" READ CAL PM %f,%f,%f,%f", CalVin, CalIin, CalVout, CalIout);
    return currentsAnswered != PM_READ ? currentsAnswered : voltagesAnswered;
}
