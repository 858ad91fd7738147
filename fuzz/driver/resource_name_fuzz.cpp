// Any text as a resource name: the parser and the serial suffix never read or
// write out of bounds, and what they accept is consistent.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/resource_name.h"
#include "driver/serial_suffix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    ResourceName parsed;
    std::string why;
    ViStatus status = parse_resource_name(text.c_str(), parsed, why);
    if (status == VI_SUCCESS && parsed.kind == RESOURCE_SOCKET && (parsed.port < 1 || parsed.port > 65535)) __builtin_trap();
    if (status != VI_SUCCESS && why.empty()) __builtin_trap();

    // The driver's 256-character name buffer, as the inst module fills it.
    char name[256];
    snprintf(name, sizeof name, "%s", text.c_str());
    size_t before = strlen(name);
    SerialSuffix suffix;
    if (split_serial_suffix(name, suffix)) {
        // Cut before its suffix, or whole when its last part is no suffix.
        if (strlen(name) > before) __builtin_trap();
        serial_port_settings(suffix);
        parse_resource_name(name, parsed, why);
    }
    return 0;
}
