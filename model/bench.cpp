#include "model/bench.h"

BenchConfig benchConfig;
Consigne consigne;

const char* const panelKeyNames[PANEL_COUNT] = {"TOP", "ABOUT", "LOG", "PORT", "MEASURE", "CONTROL", "GRAPH", "INFO"};
const char* const slotKeyNames[SLOT_COUNT] = {"POWER", "LOAD", "AFG", "AFG_2", "PM"};

int init_port(Instrument& slot)
{
    copy_text(slot.resource, "");
    slot.typeCOM = -1;
    slot.RS232_num = 1;
    slot.baudRate = 9600;
    slot.parity = '1';
    slot.dataBits = '8';
    slot.stopBits = '2';
    slot.flow = '1';
    slot.termchar = '\n';
    copy_text(slot.USB_num, "");
    slot.GPIB_num = 1;
    slot.GPIB_numcarte = 0;
    copy_text(slot.ETH_num, FACTORY_ETH_ADDRESS);
    slot.ETH_numcarte = 0;
    slot.LANG = 0;
    return 0;
}
