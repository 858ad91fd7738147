// The process-wide records of the bench: how it is wired (BenchConfig) and
// what a campaign asks of it (Consigne). Every layer reads and writes their
// fields directly; only the user-interface thread touches them.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

// Path buffers, terminator included: the platform's own limit, so that any
// path the system takes fits.
constexpr int PATH_SIZE = PATH_MAX;

// Panel keys, in the order of BenchConfig::panels and of the configuration file.
enum PanelKey { TOP, ABOUT, LOG, PORT, MEASURE, CONTROL, GRAPH, INFO, PANEL_COUNT };
// Instrument slot keys, in the order of BenchConfig::instruments.
enum SlotKey { POWER, LOAD, AFG, AFG_2, PM, SLOT_COUNT };

extern const char* const panelKeyNames[PANEL_COUNT];  // "TOP" ... "INFO"
extern const char* const slotKeyNames[SLOT_COUNT];    // "POWER" ... "PM"

struct PanelPlacement {
    int32_t handle;  // run-time handle of the loaded panel, not persisted
    int32_t top;
    int32_t left;
    int32_t height;
    int32_t width;
};

struct Instrument {
    uint32_t session;  // driver session, 0 while none is open
    char resource[256];  // resource name while connecting, then the identification answer
    int32_t LANG;        // 0 SCPI ("*IDN?"), 1 the older command set ("ID?")
    int32_t typeCOM;     // -1 none, 0 serial, 1 GPIB, 2 USB, 3 Ethernet
    int32_t GPIB_num;
    int32_t GPIB_numcarte;
    int32_t RS232_num;
    char USB_num[255];
    char ETH_num[33];
    int32_t ETH_numcarte;
    int32_t baudRate;
    char dataBits;  // the digit character '5' to '8'
    char parity;    // 'N' 'O' 'E' 'M' 'S'; anything else leaves the port's own setting
    char stopBits;  // '1' '5' '2'
    char flow;      // 'N' 'X' 'R' 'D'
    char termchar;  // the termination character itself, 0 for none
    int32_t connected;
    int32_t nbmodule;
    char manufacturer[255];
    char model[255];
    char serialNumber[255];
    char firmware[255];
};

struct BenchConfig {
    char racine[PATH_SIZE];
    int32_t m_V3, m_V4, m_I3, m_I4, m_P3, m_P4;
    PanelPlacement panels[PANEL_COUNT];
    int32_t menuBar;
    Instrument instruments[SLOT_COUNT];
};

enum ControlMode : int32_t { MODE_IOUT = 0, MODE_POUT = 1, MODE_PWM = 2 };
// The value of SETTLE: how a point decides it has settled. Off waits DELAY;
// the two others acquire once the readings agree (DELAY is the cap), within
// the point's own error bounds or within SETTLE_TOL.
enum SettleMode : int32_t { SETTLE_OFF = 0, SETTLE_ERROR_BOUND = 1, SETTLE_TOLERANCE = 2 };

struct Consigne {
    double FREQ;  // Hz
    int32_t PHASE;
    int32_t INTERLEAVING;
    double Vin_START, Vin_STOP, Vin_STEP;
    double Pout_START, Pout_STOP, Pout_STEP;
    double Vout_START, Vout_STOP, Vout_STEP;
    double Vout_MAX;
    double Iin_MAX;
    double PWM_MAX;
    int32_t DELAY;
    double DELAY_CAL;
    double Kp;
    double Ki;
    double ACCURACY;
    int32_t NB_CYCLE;
    int32_t Mode_Iout;  // a ControlMode
    int32_t SETTLE;     // a SettleMode; 0 in every file that does not name it
    int32_t SETTLE_N;   // readings that must agree
    double SETTLE_TOL;  // % of each reading, with SETTLE_TOLERANCE

    bool operator==(const Consigne&) const = default;
};

extern BenchConfig benchConfig;
extern Consigne consigne;

// The factory Ethernet address of a slot.
constexpr const char* FACTORY_ETH_ADDRESS = "127.0.0.1";

// Copies a text into a fixed field, cutting it to the field and always
// terminating it. A cut falls before a UTF-8 character, never inside it.
void copy_text(std::span<char> field, const char* text);

// Joins a directory and a file name into a path buffer. False when the path
// does not fit: the buffer then holds it cut, never overrun.
template <size_t N>
bool join_path(char (&path)[N], const char* directory, const char* name)
{
    int length = snprintf(path, N, "%s/%s", directory, name);
    return length >= 0 && static_cast<size_t>(length) < N;
}

// Resets the port fields of one slot to their factory defaults.
int init_port(Instrument& slot);
