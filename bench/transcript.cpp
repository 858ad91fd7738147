/*
 * Reads the transcript's new lines as tab-separated time, slot and command fields.
 */
#include "bench/transcript.h"

#include <cstdlib>

#include "tests/campaign/campaign_bench.h"

std::vector<Received> new_lines(const std::filesystem::path& file, std::streamoff& offset)
{
    std::ifstream in(file, std::ios::binary);
    in.seekg(offset);
    std::vector<Received> lines;
    // An unfinished last line without its newline stops the loop before the offset advances, so it
    // is read again once complete.
    for (std::string line; std::getline(in, line) && !in.eof(); offset += std::streamoff(line.size() + 1)) {
        const std::vector<std::string> fields = split(line, '\t');
        if (fields.size() >= 3) lines.push_back({std::strtod(fields[0].c_str(), nullptr), fields[1], fields[2]});
    }
    return lines;
}
