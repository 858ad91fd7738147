// The set-point file: the Consigne record as consigne.xml.
#pragma once

#include <string>
#include <string_view>

#include "model/bench.h"

// Reads the set-points of a file into `setpoints`, which is changed only when
// the whole file reads: a missing element keeps its value, and an element
// that is not wholly a number (a whole one for a count) fails the load
// (logged, naming it and its text), the file then kept from being saved
// over (see save_document). 0, or -1.
int read_consigne_xml(const char* path, Consigne& setpoints);
int load_consigne_xml(const char* path);  // the same into the program's record
int save_consigne_xml(const char* path);  // 0 when the document was handed to the writer

// The text an element of the file holds for a set-point, e.g. "1.200E+01" for
// Vin_START; empty for a name that is no set-point.
std::string setpoint_text(const Consigne& setpoints, std::string_view element);
