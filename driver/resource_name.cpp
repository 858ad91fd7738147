/*
 * Turns a VISA resource name into a ResourceName. parse_resource_name resets the output, refuses
 * empty and over-long names, splits the text at every "::", adds INSTR as the class when the last
 * part is neither INSTR nor SOCKET, and hands the parts to the parser picked by the interface
 * keyword at the front, compared without regard to case. Each parser checks the part count and
 * class and fills the fields of its kind. On the first problem it puts the reason in why and
 * returns false, which becomes VI_ERROR_INV_RSRC_NAME.
 */
#include "driver/resource_name.h"

#include <cstring>
#include <strings.h>
#include <vector>

namespace {

using Tokens = std::vector<std::string>;

// Every "::" ends a part, so empty parts survive: "A::::B" gives "A", "", "B", and a trailing "::"
// gives an empty last part. Text without "::" is one part, so the result always has at least one
// part.
Tokens split_on_double_colon(const std::string& text)
{
    Tokens tokens;
    size_t start = 0;
    for (;;) {
        size_t at = text.find("::", start);
        tokens.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return tokens;
        start = at + 2;
    }
}

// The whole text must match, in any case: "instr" matches INSTR, "INSTRX" does not.
bool same_word(const std::string& text, const char* word) { return strcasecmp(text.c_str(), word) == 0; }

// A plain decimal number of at most nine digits, so it never overflows.
bool parse_decimal(const std::string& text, unsigned& value)
{
    // Nine digits reach at most 999999999, below the 4294967295 a 32-bit unsigned holds. Leading
    // zeros are allowed, so "007" gives 7.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    return true;
}

// A USB id: 0x-prefixed hexadecimal or decimal, at most 16 bits.
bool parse_usb_id(const std::string& text, unsigned& value)
{
    // Only "0x" with at least one digit after it is hexadecimal, and six characters allow four hex
    // digits: "0x0ABC" gives 2748 and "0x10000" is refused. A bare "0x" falls through to the
    // decimal parse and fails there.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (text.size() > 6) return false;
        value = 0;
        for (size_t i = 2; i < text.size(); ++i) {
            char c = text[i];
            int digit = (c >= '0' && c <= '9') ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (digit < 0) return false;
            value = value * 16 + unsigned(digit);
        }
        return true;
    }
    // Decimal ids are capped at 65535 here, since nine digits would allow far more.
    return parse_decimal(text, value) && value <= 0xFFFF;
}

// The interface keyword with its optional board number: "TCPIP", "TCPIP0", "GPIB1".
bool parse_interface(const std::string& token, const char* keyword, unsigned& board)
{
    size_t n = strlen(keyword);
    // The rest of the part must be all digits: "tcpip" gives board 0, "GPIB12" gives 12, "USBx"
    // fails.
    if (token.size() < n || strncasecmp(token.c_str(), keyword, n) != 0) return false;
    std::string digits = token.substr(n);
    board = 0;
    return digits.empty() || parse_decimal(digits, board);
}

bool starts_with_word(const std::string& token, const char* keyword)
{
    return strncasecmp(token.c_str(), keyword, strlen(keyword)) == 0;
}

bool fail(std::string& why, const char* reason)
{
    why = reason;
    return false;
}

bool parse_serial(const Tokens& t, ResourceName& out, std::string& why)
{
    out.kind = RESOURCE_SERIAL;
    if (t.size() != 2 || !same_word(t[1], "INSTR")) return fail(why, "a serial name is ASRLn::INSTR or ASRL/dev/...::INSTR");
    // The part begins with "ASRL", so those four characters are dropped. What follows is either an
    // absolute device path, kept as typed, or a port number.
    std::string rest = t[0].substr(4);
    if (!rest.empty() && rest[0] == '/') {
        out.path = rest;
        return true;
    }
    // Ports count from 1 while device files count from 0: ASRL1 is /dev/ttyS0 and ASRL3 is
    // /dev/ttyS2. ASRL0 and a missing number are refused.
    if (!parse_decimal(rest, out.board) || out.board < 1) return fail(why, "the serial port number must be 1 or more");
    out.path = "/dev/ttyS" + std::to_string(out.board - 1);
    return true;
}

bool parse_gpib(const Tokens& t, ResourceName& out, std::string& why)
{
    out.kind = RESOURCE_GPIB;
    if (!parse_interface(t[0], "GPIB", out.board)) return fail(why, "the GPIB board is not a number");
    // GPIB0::5::INSTR has three parts and GPIB0::5::96::INSTR has four. Because 96 is above 30 it
    // is refused, and the secondary address stays -1 unless one is given.
    if ((t.size() != 3 && t.size() != 4) || !same_word(t.back(), "INSTR"))
        return fail(why, "a GPIB name is GPIBb::address[::secondary]::INSTR");
    if (!parse_decimal(t[1], out.primaryAddress) || out.primaryAddress > 30)
        return fail(why, "the GPIB primary address must be 0 to 30");
    if (t.size() == 4) {
        unsigned secondary = 0;
        if (!parse_decimal(t[2], secondary) || secondary > 30) return fail(why, "the GPIB secondary address must be 0 to 30");
        out.secondaryAddress = int(secondary);
    }
    return true;
}

bool parse_usb(const Tokens& t, ResourceName& out, std::string& why)
{
    out.kind = RESOURCE_USB;
    if (!parse_interface(t[0], "USB", out.board)) return fail(why, "the USB board is not a number");
    // Five parts are board, vendor, product, serial number and class. A sixth part sits between
    // the serial number and the class.
    if ((t.size() != 5 && t.size() != 6) || !same_word(t.back(), "INSTR"))
        return fail(why, "a USB name is USBb::vendor::product::serial[::interface]::INSTR");
    if (!parse_usb_id(t[1], out.vendorId) || !parse_usb_id(t[2], out.productId))
        return fail(why, "the USB vendor and product ids must be numbers");
    // The serial number is kept exactly as typed, case included.
    if (t[3].empty()) return fail(why, "the USB serial number is empty");
    out.serialNumber = t[3];
    return true;
}

bool parse_tcpip(const Tokens& t, ResourceName& out, std::string& why)
{
    if (!parse_interface(t[0], "TCPIP", out.board)) return fail(why, "the TCPIP board is not a number");
    if (t.size() < 3 || t[1].empty()) return fail(why, "a TCPIP name needs a host");
    // The host is kept as typed; nothing is looked up here.
    out.host = t[1];
    if (same_word(t.back(), "SOCKET")) {
        out.kind = RESOURCE_SOCKET;
        if (t.size() != 4 || !parse_decimal(t[2], out.port) || out.port < 1 || out.port > 65535)
            return fail(why, "a socket name is TCPIPb::host::port::SOCKET with a port from 1 to 65535");
        return true;
    }
    out.kind = RESOURCE_VXI11;
    if (!same_word(t.back(), "INSTR") || t.size() > 4) return fail(why, "a VXI-11 name is TCPIPb::host[::device]::INSTR");
    out.device = t.size() == 4 ? t[2] : "inst0";
    if (out.device.empty()) return fail(why, "the VXI-11 device name is empty");
    return true;
}

}  // namespace

ViStatus parse_resource_name(const char* name, ResourceName& out, std::string& why)
{
    // The output is reset first, so fields from an earlier parse never remain in this one, even
    // when this parse fails.
    out = ResourceName{};
    if (!name || !*name) {
        why = "the resource name is empty";
        return VI_ERROR_INV_RSRC_NAME;
    }
    // strnlen stops after 256 characters, so a very long buffer is not scanned to its end.
    if (strnlen(name, RESOURCE_NAME_MAX + 1) > RESOURCE_NAME_MAX) {
        why = "the resource name is longer than 255 characters";
        return VI_ERROR_INV_RSRC_NAME;
    }
    Tokens tokens = split_on_double_colon(name);
    // As in VISA, the resource class may be left out: it is then INSTR.
    if (!same_word(tokens.back(), "INSTR") && !same_word(tokens.back(), "SOCKET")) tokens.push_back("INSTR");
    bool known = false;
    if (starts_with_word(tokens[0], "ASRL")) {
        known = parse_serial(tokens, out, why);
    } else if (starts_with_word(tokens[0], "GPIB")) {
        known = parse_gpib(tokens, out, why);
    } else if (starts_with_word(tokens[0], "USB")) {
        known = parse_usb(tokens, out, why);
    } else if (starts_with_word(tokens[0], "TCPIP")) {
        known = parse_tcpip(tokens, out, why);
    } else {
        why = "unknown interface: the name must begin with ASRL, GPIB, USB or TCPIP";
    }
    // When known is false, why was set either by the chosen parser or by the unknown-interface
    // branch.
    return known ? VI_SUCCESS : VI_ERROR_INV_RSRC_NAME;
}
