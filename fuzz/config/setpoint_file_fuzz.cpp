// load_consigne_xml on any bytes; whatever loads must save and load back stably.
#include <cstring>

#include "config/setpoint_file.h"
#include "fuzz/config/round_trip.h"
#include "model/bench.h"
#include "toolkit/log.h"

// The one toolkit call of the set-point file.
int save_LOG(const char*) { return 0; }

namespace {

std::string input_path() { return scratch_directory() + "/input.xml"; }
std::string saved_path() { return scratch_directory() + "/consigne.xml"; }
int load_saved() { return load_consigne_xml(saved_path().c_str()); }
int save() { return save_consigne_xml(saved_path().c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    write_file(input_path(), data, size);
    memset(&consigne, 0, sizeof consigne);
    if (load_consigne_xml(input_path().c_str()) == 0) check_round_trip(saved_path(), load_saved, save);
    return 0;
}
