// What both XML fuzz targets share: a scratch directory, and the check that
// a record loaded from any input saves, loads and saves again to the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A directory of this process under /dev/shm (or /tmp), made once.
const std::string& scratch_directory();

void write_file(const std::string& path, const uint8_t* data, size_t size);
std::string read_file(const std::string& path);

// Saves the loaded record to path, reads the bytes, loads them back, saves
// again and aborts when the second save differs from the first.
void check_round_trip(const std::string& path, int (*load)(), int (*save)());
