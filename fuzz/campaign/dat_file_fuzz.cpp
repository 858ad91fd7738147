// parse_dat_text on any bytes: it returns, every row it keeps is whole, and
// what it left out is said in one line.
#include <cstdlib>
#include <string_view>

#include "campaign/dat_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const DatFile file = parse_dat_text(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& row : file.rows)
        if (row.size() != file.columns.size()) std::abort();
    if (!file.rows.empty() && (!file.ours || file.columns.front() != DAT_TIME)) std::abort();
    if (skipped_summary(file).find('\n') != std::string::npos) std::abort();
    return 0;
}
