// What the two XML files share: reading a document without expanding or
// fetching anything, writing it one element per line, and the number texts,
// read by the atoi/atof rules and written by printf formats, always in the C
// locale whatever locale the user interface has set.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

// The largest file the program reads as a set-point or configuration file:
// these documents take a few kilobytes.
constexpr size_t MAX_DOCUMENT_BYTES = size_t(4) << 20;

// Reads a whole regular file of at most maxBytes into text. Anything else (a
// FIFO, a device, a directory, a larger file) is refused without waiting on
// it: false, with the reason in `failure` ("not a regular file", the
// system's error text...). A symbolic link is followed unless noFollow.
bool read_regular_file(const char* path, size_t maxBytes, std::string& text, std::string& failure,
                       bool noFollow = false);

// Parses the file at path with pugixml's `options`. False when it is
// missing, unreadable, not a regular file of at most MAX_DOCUMENT_BYTES, or
// not well-formed XML (the reason logged); a file that is there but fails is
// remembered, for save_document to keep it. A file refused as no regular
// file or as too large gives that reason in `failure`; other failures leave it empty.
bool load_document(pugi::xml_document& document, const char* path, std::string* failure = nullptr,
                   unsigned options = pugi::parse_default);
// Remembers a file that parsed but whose content was refused, as load_document
// does a file that did not parse: save_document keeps it.
void keep_unreadable(const char* path);

// Writes the document, replacing the file: the declaration, then every element
// on a line of its own, unindented, LF line ends. The file keeps its mode, a
// symbolic link stays a link to the file written, and the new file is on disk
// before it replaces the old one. A file that failed to load is first renamed
// to <path>.unreadable-<YYYYMMDD-HHMMSS> and the new name logged; when that is
// a symbolic link, the link itself is moved aside (never the file it names)
// and a regular file written in its place.
// False when the file cannot be written or the unreadable one cannot be moved aside.
bool save_document(const pugi::xml_document& document, const char* path);

// Logs a file failure as its two lines: the announcement, then the path;
// then, when there is one, the reason on an error line.
void log_file_failure(const char* announcement, const char* path, const std::string& reason = {});

// The longest number text that is read; longer texts are cut to it.
constexpr int NUMBER_TEXT_SIZE = 256;

// atoi rules: leading white space skipped, the longest decimal prefix, 0 when
// there is none. A number beyond the int range gives the nearest bound.
int parse_int(const char* text);
// atof rules: leading white space skipped, the longest numeric prefix, 0 when there is none.
double parse_double(const char* text);
// The whole text as a finite number in the C locale, white space around it
// allowed; false, `value` untouched, when any of it is not part of the number
// ("12,5", "twelve", ""), or it is no finite double ("inf", "nan", "1e400").
bool read_double(const char* text, double& value);
// The same for an integer field: a whole number within the int range, in any
// form ("3", "3.000E+00"); "2.5" and "1e10" are refused, not cut.
bool read_int(const char* text, int32_t& value);

// printf-style formatting in the C locale, of any length.
std::string format_c(const char* format, ...) __attribute__((format(printf, 1, 2)));
// printf-style formatting of one number: "%d" or "%2.3E".
std::string format_int(const char* format, int value);
std::string format_double(const char* format, double value);
