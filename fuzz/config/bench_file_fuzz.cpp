// load_xml on any bytes; whatever loads must save and load back stably.
#include <cstring>

#include "config/bench_file.h"
#include "fuzz/config/round_trip.h"
#include "model/bench.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"

// The toolkit calls of the bench file, without panels: the geometry read back
// is the geometry the record holds.
int save_LOG(const char*) { return 0; }
int save_LOGf(const char*, ...) { return 0; }
std::string GetDir() { return scratch_directory(); }
int GetPanelAttribute(int, PanelAttribute, int&) { return -1; }
int SetPanelAttribute(int, PanelAttribute, int) { return -1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = scratch_directory() + "/config_Korvex.xml";
    write_file(path, data, size);
    memset(&benchConfig, 0, sizeof benchConfig);
    if (load_xml() == 0) check_round_trip(path, load_xml, save_xml);
    return 0;
}
