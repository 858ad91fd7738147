// The built-in instrument models, as profile tables: the rows a profile file
// would hold (docs/profiles.md), read by the same reader as the files.
#pragma once

#include <span>

// One line of a profile: its key and the rest of the line.
struct ProfileRow {
    const char* key;
    const char* value;
};

// Every built-in profile, each a table of rows; each role has one marked
// "fallback", for the instruments no other profile matches.
std::span<const std::span<const ProfileRow>> builtin_profile_tables();
