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

void copy_text(std::span<char> field, const char* text)
{
    if (field.empty()) return;
    const size_t length = text ? strnlen(text, field.size()) : 0;
    size_t n = length < field.size() ? length : field.size() - 1;
    // A continuation byte (10xxxxxx) just past the cut means a character is
    // cut: the cut moves back to its lead byte (11xxxxxx), at most three bytes
    // back. Stray continuation bytes, not UTF-8, are cut where they fall.
    if (length > n && n > 0 && (text[n] & 0xC0) == 0x80)
        for (size_t lead = n; lead > 0 && n - lead < 3; --lead)
            if ((text[lead - 1] & 0xC0) == 0xC0) {
                n = lead - 1;
                break;
            }
    if (n) memcpy(field.data(), text, n);
    field[n] = '\0';
}
