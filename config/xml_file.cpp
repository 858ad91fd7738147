#include "config/xml_file.h"

#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "model/bench.h"
#include "toolkit/log.h"

namespace {

// The C locale as an object, so that parsing and formatting never see the
// decimal comma of the operator's locale.
locale_t c_locale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// In the raw output every '<' opens markup (a '<' in a text or an attribute is
// escaped), so a break between "><" puts each element on a line of its own and
// keeps an element's start tag, text and end tag together.
std::string one_element_per_line(const std::string& raw)
{
    std::string lines;
    lines.reserve(raw.size() + raw.size() / 16);
    for (size_t i = 0; i < raw.size(); ++i) {
        if (i > 0 && raw[i] == '<' && raw[i - 1] == '>') lines += '\n';
        lines += raw[i];
    }
    lines += '\n';
    return lines;
}

}  // namespace

bool load_document(pugi::xml_document& document, const char* path)
{
    // Read here rather than by the parser, which sizes its buffer by seeking
    // to the end: a directory would ask it for an absurd allocation.
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    std::string text = content.str();

    // parse_default reads no DOCTYPE into the tree and expands only the five
    // predefined entities and character references: a declared entity stays
    // literal text and nothing is ever fetched.
    return document.load_buffer(text.data(), text.size(), pugi::parse_default);
}

bool save_document(const pugi::xml_document& document, const char* path)
{
    std::ostringstream raw;
    document.save(raw, "", pugi::format_raw);
    std::string text = one_element_per_line(raw.str());

    // Written beside the file, then renamed over it: a write that fails half
    // way leaves the previous file whole.
    const std::string partial = std::string(path) + ".part";
    FILE* file = fopen(partial.c_str(), "w");
    if (!file) return false;
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    written = (fclose(file) == 0) && written;
    if (written && rename(partial.c_str(), path) == 0) return true;
    remove(partial.c_str());
    return false;
}

void log_file_failure(const char* announcement, const char* path)
{
    save_LOG(announcement);
    save_LOG(path);
}

int parse_int(const char* text)
{
    char number[NUMBER_TEXT_SIZE];
    copy_text(number, text);
    long value = strtol_l(number, nullptr, 10, c_locale());
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

double parse_double(const char* text)
{
    char number[NUMBER_TEXT_SIZE];
    copy_text(number, text);
    return strtod_l(number, nullptr, c_locale());
}

std::string format_c(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    locale_t previous = uselocale(c_locale());
    const int length = vsnprintf(nullptr, 0, format, arguments);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0) vsnprintf(text.data(), text.size() + 1, format, again);
    uselocale(previous);
    va_end(again);
    va_end(arguments);
    return text;
}

std::string format_int(const char* format, int value)
{
    return format_c(format, value);
}

std::string format_double(const char* format, double value)
{
    return format_c(format, value);
}
