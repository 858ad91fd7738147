/*
 * Gives both XML fuzz targets one scratch directory per process, made on first use and removed at
 * exit, plus whole-file read and write helpers. check_round_trip saves the record that was already
 * loaded, loads that output back and saves again. It aborts unless both saves produce identical
 * bytes.
 */
#include "fuzz/config/round_trip.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
void remove_scratch_directory() { std::filesystem::remove_all(scratch_directory()); }
}  // namespace

const std::string& scratch_directory()
{
    // Never destroyed, so that the exit handler that removes it can still name it.
    static const std::string* directory = [] {
        // Falls back to /tmp when /dev/shm is not writable.
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        auto pattern = new std::string(base + "/tv_fuzz_config_XXXXXX");
        if (!mkdtemp(pattern->data())) abort();
        atexit(remove_scratch_directory);
        return pattern;
    }();
    return *directory;
}

void write_file(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

std::string read_file(const std::string& path)
{
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

void check_round_trip(const std::string& path, int (*load)(), int (*save)())
{
    // Whatever load accepted must already save; the bytes of this first save are the reference the
    // second save is compared against.
    if (save() != 0) abort();
    std::string first = read_file(path);
    if (load() != 0) abort();
    if (save() != 0) abort();
    if (read_file(path) != first) {
        fprintf(stderr, "second save differs:\n%s\n---\n%s\n", first.c_str(), read_file(path).c_str());
        abort();
    }
}
