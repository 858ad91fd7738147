/*
 * Holds each built-in instrument profile as a constexpr array of key/value rows, the same shape a
 * profile file is read into, and hands them all out as one span of spans through
 * builtin_profile_tables. Macros share a role's command rows between its models, so editing a
 * macro changes every table that expands it. Keys such as startup, setup, channel-setup and
 * measure-setup repeat, and their rows keep table order. Command values carry {name:%format}
 * fields filled with printf formats when sent, and reply rows with bare {name} fields are scanned
 * back into numbers.
 */
#include "instruments/builtin_profiles.h"

namespace {

// Supplies: one command set; the HP 6032A is recognised by a line in the log.
#define SUPPLY_COMMANDS                                                                               \
    {"set-current", "CURR {current:%2.2E}"}, {"set-voltage", "VOLT {voltage:%2.2E}"},                 \
        {"output", "OUTP {state:%d}"}

// The %2.2E format sends two decimals in exponent form: 12.5 V becomes "VOLT 1.25E+01". Apart from
// identity, model and its log step, this table matches anySupply row for row.
constexpr ProfileRow hpSupply[] = {
    {"tarvolen-profile", "1"}, {"role", "supply"}, {"model", "HP 6032A"},
    {"identity", "HEWLETT-PACKARD,6032A"}, SUPPLY_COMMANDS, {"startup", "log ---"},
};
// Marked fallback and with no startup row, so a supply of any other maker gets the same commands
// and nothing at start-up.
constexpr ProfileRow anySupply[] = {
    {"tarvolen-profile", "1"}, {"role", "supply"}, {"model", "DC supply"}, {"fallback", "yes"}, SUPPLY_COMMANDS,
};

// Loads: the SCPI dialect of the loads that answer "*IDN?", and the PLZ1003W,
// identified with "ID?", the load of every other maker.
#define SCPI_LOAD_COMMANDS                                                                            \
    {"set-voltage", "VOLT {voltage:%2.4E}"}, {"set-current", "CURR {current:%2.4E}"},                 \
        {"output", "INP {state:%d}"}

// The SCPI loads send four decimals, 12.5 V becoming "VOLT 1.2500E+01", and switch their input
// with INP rather than the supply's OUTP.
constexpr ProfileRow hoecherlLoad[] = {
    {"tarvolen-profile", "1"}, {"role", "load"}, {"model", "HOECHERL&HACKL load"},
    {"identity", "HOECHERL&HACKL,*"}, SCPI_LOAD_COMMANDS, {"startup", "log ---"},
};
constexpr ProfileRow hpLoad[] = {
    {"tarvolen-profile", "1"}, {"role", "load"}, {"model", "HP 6060B"},
    {"identity", "HEWLETT-PACKARD,6060B"}, SCPI_LOAD_COMMANDS, {"startup", "log ---"},
};
// Another HP instrument on the load's port: spoken to as a load, with a warning.
constexpr ProfileRow otherHpLoad[] = {
    {"tarvolen-profile", "1"}, {"role", "load"}, {"model", "HEWLETT-PACKARD instrument"},
    {"identity", "HEWLETT-PACKARD,*"}, SCPI_LOAD_COMMANDS, {"startup", "log ATTENTION POWER ?"},
};
// The only load table with a language row; recognise_load copies the profile's language into the
// slot. Set-points go out fixed-point with a unit suffix: 12.5 V becomes "VSET 12.500V". Its
// startup steps run in table order, with the log lines placed around the sends they describe.
constexpr ProfileRow plzLoad[] = {
    {"tarvolen-profile", "1"},
    {"role", "load"},
    {"model", "PLZ1003W"},
    {"fallback", "yes"},
    {"language", "id"},
    {"set-voltage", "VSET {voltage:%2.3f}V"},
    {"set-current", "ISET {current:%2.3f}A"},
    {"output", "LOAD {state:%d}"},
    {"startup", "log PLZ1003W "},
    {"startup", "send PSET 900W"},
    {"startup", "send CCRANGE 0"},
    {"startup", "log    Curr LOW gamme 20A"},
    {"startup", "log    CV OFF"},
    {"startup", "send CV 0"},
    {"startup", "send CCR 1"},
    {"startup", "log    CC ON"},
    {"startup", "log ---"},
};

// Generators: both take their reference clock from outside; the first
// triggers from its own timer and the second from the first through its
// trigger input; each channel runs an endless triggered burst of 0 to 5 V
// pulses. Any other maker keeps the command set without the set-up.
#define TEKTRONIX_COMMANDS                                                                                    \
    {"period", "SOURce{channel:%d}:PULSe:PERiod {period:%1.4E}"},                                             \
        {"delay", "SOURce{channel:%d}:BURSt:TDELay {delay:%1.3E}s"},                                          \
        {"duty", "SOURce{channel:%d}:PULSe:DCYCle {duty:%1.4E}"},                                             \
        {"duty-both", "SOURce1:PULSe:DCYCle {duty:%1.4E};:SOURce2:PULSe:DCYCle {duty:%1.4E}"},                \
        {"output-on", "OUTPut{channel:%d}:STATe ON"}, {"output-off", "OUTPut{channel:%d}:STATe OFF"},         \
        {"trigger", "TRIGger:SEQuence:IMMediate"}, {"display", ":DISP:TEXT:DATA \"{text}\""}

// The keys split the set-up into plain setup rows, two alternative trigger-source rows, a
// setup-after-trigger row and channel-setup rows whose {channel} field makes them per channel. The
// delay format gives three decimals and a seconds suffix: 2.5 µs on channel 1 becomes
// "SOURce1:BURSt:TDELay 2.500E-06s".
constexpr ProfileRow tektronixGenerator[] = {
    {"tarvolen-profile", "1"},
    {"role", "generator"},
    {"model", "TEKTRONIX generator"},
    {"identity", "TEKTRONIX,*"},
    TEKTRONIX_COMMANDS,
    {"startup", "log ---"},
    {"setup", "SOURce:ROSCillator:SOURce EXTernal"},
    {"setup", "SOURce1:FREQuency:CONCurrent ON"},
    {"trigger-from-timer", "TRIGger:SEQuence:SOURce TIMer"},
    {"trigger-from-input", "TRIGger:SEQuence:SOURce EXTernal"},
    {"setup-after-trigger", "TRIGger:SEQuence:SLOPe POSitive"},
    {"channel-setup", "SOURce{channel:%d}:BURSt:MODE TRIGgered"},
    {"channel-setup", "SOURce{channel:%d}:BURSt:NCYCles INFinity"},
    {"channel-setup", "SOURce{channel:%d}:BURSt:DELay 0.0ns"},
    {"channel-setup", "SOURce{channel:%d}:BURSt:STATe ON"},
    {"channel-setup", "SOURce{channel:%d}:FUNCtion:SHAPe PULSe"},
    {"channel-setup", "OUTPut{channel:%d}:IMPedance INFinity"},
    {"channel-setup", "SOURce{channel:%d}:VOLTage:LEVel:IMMediate:HIGH 5V"},
    {"channel-setup", "SOURce{channel:%d}:VOLTage:LEVel:IMMediate:LOW 0V"},
    {"channel-setup", "SOURce{channel:%d}:PULSe:DCYCle 5.0"},
};
// Keeps every command row of the Tektronix table, including duty-both, which writes the one duty
// into both channels' fields of a single message.
constexpr ProfileRow anyGenerator[] = {
    {"tarvolen-profile", "1"}, {"role", "generator"}, {"model", "pulse generator"}, {"fallback", "yes"},
    TEKTRONIX_COMMANDS,
};

// Power meters: auto-ranging at start-up, each followed by a wait while the
// instrument calibrates; then the true-RMS values of the four elements in
// element order, and the instrument's own efficiency display. The campaign's
// items put the output voltage first, so the voltage reading finds it at the
// head of the reply. The 760304-04-SV names its functions U and I, needs DC
// mode set explicitly and a pause before its first auto-ranging.
#define METER_READINGS                                                                                         \
    {"read-values", ":NUMERIC:NORMAL:VALUE?"},                                                                 \
        {"voltage-range", ":INPUT:VOLTAGE:RANGE:ELEMENT{element:%d} {range:%1.4E}"},                           \
        {"current-range", ":INPUT:CURRENT:RANGE:ELEMENT{element:%d} {range:%1.4E}"},                           \
        {"auto-range-voltage", ":INPUT:VOLTAGE:AUTO:ELEMENT{element:%d} ON"},                                  \
        {"auto-range-current", ":INPUT:CURRENT:AUTO:ELEMENT{element:%d} ON"},                                  \
        {"value-order", "vout iin pin vin iout pout v3 i3 p3 v4 i4 p4"}, {"over-range", "I"}, {"no-data", "N"}, \
        {"voltage-ranges", "15 30 60 100 150 300 600 1000"}, {"current-ranges", "0.5 1 2 5 10 20 30"},           \
        {"read-current-ranges", ":INPUT:CURRENT:RANGE?"},                                                      \
        {"current-ranges-reply", ":CURR:RANG:ELEM {range};ELEM2 {range}"},                                     \
        {"read-voltage-ranges", ":INPUT:VOLTAGE:RANGE?"},                                                      \
        {"voltage-ranges-reply", ":VOLT:RANG:ELEM {range};ELEM2 {range}"}
// Expanded only by the two named Yokogawa tables, not by anyMeter; every display step is a send,
// and it ends with the same "log ---" step as the other profiles.
#define METER_DISPLAY                                                                                          \
    {"startup", "send :MEASURE:EFFICIENCY:ETA1 P2,P1"}, {"startup", "send :DISPLAY:MODE NUMERIC"},             \
        {"startup", "send :DISPLAY:NUMERIC:NORMAL:FORMAT VAL8"},                                               \
        {"startup", "send :DISPLAY:NUMERIC:NORMAL:VAL8:ITEM4 U,2,TOTAL"},                                      \
        {"startup", "send :DISPLAY:NUMERIC:NORMAL:VAL8:ITEM5 I,2,TOTAL"},                                      \
        {"startup", "send :DISPLAY:NUMERIC:NORMAL:VAL8:ITEM6 P,2,TOTAL"},                                      \
        {"startup", "send :DISPLAY:NUMERIC:NORMAL:VAL8:ITEM7 ETA1"},                                           \
        {"startup", "send :DISPLAY:NUMERIC:NORMAL:VAL8:ITEM8 NONE"}, {"startup", "log ---"}
// These items lay the reply out as value-order says: items 1 to 6 read element 2 voltage, element
// 1 current and power, element 1 voltage, then element 2 current and power, matching vout iin pin
// vin iout pout. Items 7 and 10 put the element 3 and 4 voltages at the v3 and v4 places.
#define GENERAL_ITEMS                                                                                          \
    {"measure-setup", ":NUM:ITEM1 UDC,2;:NUM:ITEM2 IDC,1;:NUM:ITEM3 P,1"},                                     \
        {"measure-setup", ":NUM:ITEM4 UDC,1;:NUM:ITEM5 IDC,2;:NUM:ITEM6 P,2"},                                 \
        {"measure-setup", ":NUM:ITEM7 UDC,3;:NUM:ITEM10 UDC,4;"}

// Its startup items number the readings in element order (URMS,1 first), which is not value-order;
// the measure-setup rows that init_PM_measure sends set the layout value-order describes. With
// that layout a reply beginning with "I" counts as over range and one beginning with "N" as no
// data, and reading Vin, fourth in value-order, scans "%lf,%lf,%lf,%lf" and needs all four
// numbers.
constexpr ProfileRow yokogawaMeter[] = {
    {"tarvolen-profile", "1"},
    {"role", "meter"},
    {"model", "YOKOGAWA power meter"},
    {"identity", "YOKOGAWA,*"},
    METER_READINGS,
    GENERAL_ITEMS,
    {"startup", "log   VOLTAGE GAMME AUTO"},
    {"startup", "send :INPUT:VOLTAGE:AUTO:ALL ON"},
    {"startup", "wait 5 ATTENTE FIN CALIBRAGE TENSION WATTMETRE"},
    {"startup", "log   CURRENT GAMME AUTO"},
    {"startup", "send :INPUT:CURRENT:AUTO:ALL ON"},
    {"startup", "wait 5 ATTENTE FIN CALIBRAGE COURANT WATTMETRE"},
    {"startup", "send :NUM:ITEM1 URMS,1;:NUM:ITEM2 IRMS,1;:NUM:ITEM3 P,1"},
    {"startup", "send :NUM:ITEM4 URMS,2;:NUM:ITEM5 IRMS,2;:NUM:ITEM6 P,2"},
    {"startup", "send :NUM:ITEM7 URMS,3;:NUM:ITEM8 IRMS,3;:NUM:ITEM9 P,3"},
    {"startup", "send :NUM:ITEM10 URMS,4;:NUM:ITEM11 IRMS,4;:NUM:ITEM12 P,4"},
    METER_DISPLAY,
};
// DC mode is set both in start-up and in measure-setup, so either path leaves it set. Its range
// replies scan like every meter's: ":CURR:RANG:ELEM {range};ELEM2 {range}" fills CalIin with the
// first range and CalIout with the second.
constexpr ProfileRow yokogawaSvMeter[] = {
    {"tarvolen-profile", "1"},
    {"role", "meter"},
    {"model", "YOKOGAWA 760304-04-SV"},
    {"identity", "YOKOGAWA,760304-04-SV"},
    METER_READINGS,
    {"measure-setup", ":NUM:ITEM1 U,2;:NUM:ITEM2 I,1;:NUM:ITEM3 P,1"},
    {"measure-setup", ":NUM:ITEM4 U,1;:NUM:ITEM5 I,2;:NUM:ITEM6 P,2"},
    {"measure-setup", ":NUM:ITEM7 U,3;:NUM:ITEM10 U,4;"},
    {"measure-setup", ":CURRent:MODE:ALL DC"},
    {"measure-setup", ":VOLTage:MODE:ALL DC"},
    {"startup", "log   VOLTAGE GAMME AUTO"},
    {"startup", "pause 1"},
    {"startup", "send :INPUT:VOLTAGE:AUTO:ALL ON"},
    {"startup", "wait 5 ATTENTE FIN CALIBRAGE TENSION WATTMETRE"},
    {"startup", "log   CURRENT GAMME AUTO"},
    {"startup", "send :INPUT:CURRENT:AUTO:ALL ON"},
    {"startup", "wait 5 ATTENTE FIN CALIBRAGE COURANT WATTMETRE"},
    {"startup", "send :NUM:ITEM1 U,1;:NUM:ITEM2 I,1;:NUM:ITEM3 P,1"},
    {"startup", "send :NUM:ITEM4 U,2;:NUM:ITEM5 I,2;:NUM:ITEM6 P,2"},
    {"startup", "send :NUM:ITEM7 U,3;:NUM:ITEM8 I,3;:NUM:ITEM9 P,3"},
    {"startup", "send :NUM:ITEM10 U,4;:NUM:ITEM11 I,4;:NUM:ITEM12 P,4"},
    {"startup", "send :CURRent:MODE:ALL DC"},
    {"startup", "send :VOLTage:MODE:ALL DC"},
    METER_DISPLAY,
};
// A meter of another maker gets no set-up, and is read as the general form.
constexpr ProfileRow anyMeter[] = {
    {"tarvolen-profile", "1"}, {"role", "meter"}, {"model", "power meter"}, {"fallback", "yes"},
    METER_READINGS,            GENERAL_ITEMS,
};

// Each array converts to a span over its own rows; the arrays have static storage, so the spans
// stay valid for the whole run. Within each role the fallback table comes after the named models.
const std::span<const ProfileRow> builtInProfiles[] = {
    hpSupply,           anySupply,     hoecherlLoad, hpLoad,
    otherHpLoad,        plzLoad,       tektronixGenerator,
    anyGenerator,       yokogawaMeter, yokogawaSvMeter, anyMeter,
};

}  // namespace

// Returns a view of the table list, not a copy, and the rows are const through it.
std::span<const std::span<const ProfileRow>> builtin_profile_tables() { return builtInProfiles; }
