/*
 * Help-flag test and stderr message helper for the option reader.
 */
#include "app/options.h"

#include <cstdio>

// Exact matches only: "-hx" or "--help=1" are not help.
bool is_help(std::string_view argument) { return argument == "--help" || argument == "-h"; }

void say(const std::string& text) { std::fprintf(stderr, "tarvolen: %s\n", text.c_str()); }
