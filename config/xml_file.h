// What the two XML files share: reading a document without expanding or
// fetching anything, writing it one element per line, and the number texts,
// read by the atoi/atof rules and written by printf formats, always in the C
// locale whatever locale the user interface has set.
#pragma once

#include <pugixml.hpp>
#include <string>

// Parses the file at path. False when it is missing, unreadable or not well-formed XML;
// a file that is there but fails is remembered, for save_document to keep it.
bool load_document(pugi::xml_document& document, const char* path);

// Writes the document, replacing the file: the declaration, then every element
// on a line of its own, unindented, LF line ends. The file keeps its mode, a
// symbolic link stays a link to the file written, and the new file is on disk
// before it replaces the old one. A file that failed to load is first renamed
// to <path>.unreadable-<YYYYMMDD-HHMMSS> and the new name logged.
// False when the file cannot be written or the unreadable one cannot be moved aside.
bool save_document(const pugi::xml_document& document, const char* path);

// Logs a file failure as its two lines: the announcement, then the path.
void log_file_failure(const char* announcement, const char* path);

// The longest number text that is read; longer texts are cut to it.
constexpr int NUMBER_TEXT_SIZE = 256;

// atoi rules: leading white space skipped, the longest decimal prefix, 0 when
// there is none. A number beyond the int range gives the nearest bound.
int parse_int(const char* text);
// atof rules: leading white space skipped, the longest numeric prefix, 0 when there is none.
double parse_double(const char* text);

// printf-style formatting in the C locale, of any length.
std::string format_c(const char* format, ...) __attribute__((format(printf, 1, 2)));
// printf-style formatting of one number: "%d" or "%2.3E".
std::string format_int(const char* format, int value);
std::string format_double(const char* format, double value);
