/*
 * Parses and runs SCPI command lines against a table of handler rows. compile_table turns each
 * row's pattern into nodes with short and long forms, marking [bracketed] nodes optional, '#'
 * nodes numbered and a trailing '?' query-only. execute_line splits a line into commands and
 * resolves each header against the previous command's path. It takes the first row that matches,
 * backtracking over optional nodes, and passes that row's handler a Call holding the slot, the
 * numeric suffixes, the parameters and the error queue. Errors go into a bounded queue that
 * pop_error reads back, and the setting helpers give handlers shared query and set behaviour for
 * numbers with units, booleans and choices.
 */
#include "sim/scpi.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace sim {

namespace {

// The queue holds at most this many errors; once it is full, push_error overwrites the newest
// entry with Queue overflow.
constexpr std::size_t errorQueueSize = 32;

struct ErrorText {
    ScpiError error;
    std::string_view text;
};

constexpr std::array errorTexts{
    ErrorText{ScpiError::Syntax, "Syntax error"},
    ErrorText{ScpiError::ParameterNotAllowed, "Parameter not allowed"},
    ErrorText{ScpiError::MissingParameter, "Missing parameter"},
    ErrorText{ScpiError::UndefinedHeader, "Undefined header"},
    ErrorText{ScpiError::SuffixOutOfRange, "Header suffix out of range"},
    ErrorText{ScpiError::DataOutOfRange, "Data out of range"},
    ErrorText{ScpiError::IllegalParameter, "Illegal parameter value"},
    ErrorText{ScpiError::QueueOverflow, "Queue overflow"},
    ErrorText{ScpiError::InputOverrun, "Input buffer overrun"},
};

struct SiPrefix {
    char letter;
    double factor;
};

// 'M' is milli in SCPI units except in front of hertz, where it is mega.
constexpr std::array siPrefixes{SiPrefix{'N', 1e-9}, SiPrefix{'U', 1e-6}, SiPrefix{'M', 1e-3},
                                SiPrefix{'K', 1e3}};

// toupper gets each char as unsigned char, because negative values are undefined for it.
std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text)
{
    // Unlike the profile reader's trim, this one also strips newlines.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Splits at sep outside double-quoted text.
std::vector<std::string_view> split_outside_quotes(std::string_view text, char sep)
{
    // Only double quotes shield a separator. There is always at least one part: "A;B;" gives "A",
    // "B" and an empty part.
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == sep && !quoted) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

PatternNode compile_node(std::string_view word, bool optional)
{
    PatternNode node;
    node.optional = optional;
    if (!word.empty() && word.back() == '#') {
        node.numbered = true;
        word.remove_suffix(1);
    }
    // The short form keeps every character that is not lower case, digits included. "PERiod" gives
    // PER and PERIOD, and "CHANnel#" gives a numbered node CHAN, CHANNEL.
    for (char c : word)
        if (!std::islower(static_cast<unsigned char>(c)))
            node.shortForm += c;
    node.longForm = upper(word);
    return node;
}

CompiledRow compile_row(const CommandRow& row)
{
    CompiledRow compiled;
    compiled.handle = row.handle;
    compiled.named = row.named;
    std::string_view pattern = row.pattern;
    if (!pattern.empty() && pattern.back() == '?') {
        compiled.queryOnly = true;
        pattern.remove_suffix(1);
    }
    // Example: "[SOURce#]:PULSe:PERiod?" is query-only, with nodes SOUR# (optional and numbered),
    // PULS and PER; a ':' only separates nodes.
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] == ':') {
            ++i;
        } else if (pattern[i] == '[') {
            std::size_t close = pattern.find(']', i);
            std::string_view inner = pattern.substr(i + 1, close - i - 1);
            // A bracket may hold its own leading colon, as in "[:PERiod]".
            if (!inner.empty() && inner.front() == ':')
                inner.remove_prefix(1);
            compiled.nodes.push_back(compile_node(inner, true));
            i = close + 1;
        } else {
            std::size_t end = pattern.find_first_of(":[", i);
            if (end == std::string_view::npos)
                end = pattern.size();
            compiled.nodes.push_back(compile_node(pattern.substr(i, end - i), false));
            i = end;
        }
    }
    return compiled;
}

struct HeaderNode {
    std::string name;  // upper case, without its numeric suffix
    std::optional<int> suffix;
};

std::optional<HeaderNode> parse_header_node(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::size_t digits = text.size();
    // Trailing digits form the suffix, so "SOUR2" gives SOUR and 2. A word made only of digits has
    // no name and is refused, as is a suffix that from_chars cannot fit in an int.
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1])))
        --digits;
    HeaderNode node{upper(text.substr(0, digits)), std::nullopt};
    if (node.name.empty())
        return std::nullopt;
    if (digits < text.size()) {
        int value = 0;
        auto [ptr, ec] = std::from_chars(text.data() + digits, text.data() + text.size(), value);
        if (ec != std::errc{})
            return std::nullopt;
        node.suffix = value;
    }
    return node;
}

bool match_nodes(const std::vector<PatternNode>& pattern, std::size_t p, const std::vector<HeaderNode>& header,
                 std::size_t h, std::vector<int>& suffixes)
{
    // Both lists must run out together for a match.
    if (p == pattern.size())
        return h == header.size();
    const PatternNode& node = pattern[p];
    const std::size_t suffixCount = suffixes.size();
    if (h < header.size()) {
        const HeaderNode& given = header[h];
        // A name must equal the short or the long form exactly, so a partial form such as PERI
        // does not match. A suffix is allowed only on a numbered node, and a numbered node given
        // without one counts as 1.
        bool nameMatches = given.name == node.shortForm || given.name == node.longForm;
        if (nameMatches && (node.numbered || !given.suffix)) {
            if (node.numbered)
                suffixes.push_back(given.suffix.value_or(1));
            if (match_nodes(pattern, p + 1, header, h + 1, suffixes))
                return true;
            // Undoes the suffixes of the failed attempt, so suffixes ends up holding only those of
            // the path that matched.
            suffixes.resize(suffixCount);
        }
    }
    // An optional node is also tried as skipped, with suffix 1 when it is numbered. Example:
    // pattern [SOURce#]:PULSe:PERiod against PULS:PER skips SOUR, then matches the other two
    // nodes, giving suffixes {1}.
    if (node.optional) {
        if (node.numbered)
            suffixes.push_back(1);
        if (match_nodes(pattern, p + 1, header, h, suffixes))
            return true;
        suffixes.resize(suffixCount);
    }
    return false;
}

const CompiledRow* find_row(const CommandTable& table, const std::vector<HeaderNode>& header, bool query,
                            std::vector<int>& suffixes)
{
    // Rows are tried in table order and the first match wins. A query-only row is skipped for a
    // setting, while every other row matches both forms.
    for (const CompiledRow& row : table) {
        if (row.queryOnly && !query)
            continue;
        suffixes.clear();
        if (match_nodes(row.nodes, 0, header, 0, suffixes))
            return &row;
    }
    return nullptr;
}

std::optional<std::vector<HeaderNode>> parse_header(const std::vector<std::string>& words)
{
    std::vector<HeaderNode> nodes;
    // One unreadable word, such as the empty one from "::", rejects the whole header.
    for (const std::string& word : words) {
        auto node = parse_header_node(word);
        if (!node)
            return std::nullopt;
        nodes.push_back(*node);
    }
    return nodes;
}

std::vector<std::string> split_path(std::string_view header)
{
    std::vector<std::string> words;
    for (std::string_view word : split_outside_quotes(header, ':'))
        words.emplace_back(word);
    return words;
}

}  // namespace

void push_error(ErrorQueue& queue, ScpiError error)
{
    auto text = std::find_if(errorTexts.begin(), errorTexts.end(),
                             [error](const ErrorText& entry) { return entry.error == error; });
    if (queue.entries.size() >= errorQueueSize) {
        queue.entries.back() = {static_cast<int>(ScpiError::QueueOverflow), "Queue overflow"};
        return;
    }
    queue.entries.emplace_back(static_cast<int>(error), std::string(text->text));
}

std::string pop_error(ErrorQueue& queue)
{
    // An empty queue reads as 0,"No error"; otherwise the oldest entry is taken first and returned
    // as code,"text".
    if (queue.entries.empty())
        return "0,\"No error\"";
    auto [code, text] = queue.entries.front();
    queue.entries.pop_front();
    return std::to_string(code) + ",\"" + text + "\"";
}

CommandTable compile_table(std::initializer_list<CommandRow> rows)
{
    CommandTable table;
    for (const CommandRow& row : rows)
        table.push_back(compile_row(row));
    return table;
}

std::optional<std::string> execute_line(const CommandTable& table, Bench& bench, Slot slot, ErrorQueue& errors,
                                        std::string_view line, bool strict)
{
    std::vector<std::string> path;  // the nodes a relative command continues from
    std::string answers;
    bool answered = false;
    // Commands are split at ';' outside quotes; an empty command, such as one after a trailing
    // ';', is skipped.
    for (std::string_view command : split_outside_quotes(line, ';')) {
        command = trim(command);
        if (command.empty())
            continue;
        std::size_t space = command.find_first_of(" \t");
        std::string_view header = command.substr(0, space);
        std::string_view paramText = space == std::string_view::npos ? std::string_view{} : trim(command.substr(space));
        // command is trimmed and non-empty, so header is non-empty too.
        const bool query = header.back() == '?';
        if (query)
            header.remove_suffix(1);

        const bool common = header.starts_with('*');
        std::vector<std::string> words;
        // A leading ':' starts from the root. A common '*' command never continues a path, and any
        // other header is appended to the path of the last matched command. Example: "SOUR:VOLT
        // 5;CURR 2" runs the second command as SOUR:CURR.
        if (header.starts_with(':')) {
            words = split_path(header.substr(1));
        } else {
            words = common ? std::vector<std::string>{} : path;
            for (std::string& word : split_path(header))
                words.push_back(std::move(word));
        }

        auto nodes = parse_header(words);
        std::vector<int> suffixes;
        const CompiledRow* row = nodes ? find_row(table, *nodes, query, suffixes) : nullptr;
        // In strict mode a query must also match a row flagged named. A failed command records
        // Undefined header, and the rest of the line still runs.
        if (!row || (strict && query && !row->named)) {
            push_error(errors, ScpiError::UndefinedHeader);
            continue;
        }
        // The path drops the command's last node, and only a matched non-common command changes
        // it.
        if (!common)
            path.assign(words.begin(), words.end() - 1);

        Call call{slot, std::move(suffixes), {}, query, errors};
        // No parameter text gives no parameters, rather than one empty parameter.
        if (!paramText.empty())
            for (std::string_view param : split_outside_quotes(paramText, ','))
                call.params.emplace_back(trim(param));
        // Answers are joined by ';'. A line with no answers returns nothing, which differs from
        // returning an empty answer.
        if (auto answer = row->handle(bench, call)) {
            if (answered)
                answers += ';';
            answers += *answer;
            answered = true;
        }
    }
    if (!answered)
        return std::nullopt;
    return answers;
}

std::optional<double> parse_number(std::string_view text, std::string_view unit)
{
    std::string value = upper(trim(text));
    // Only the bare words INF and INFINITY give infinity; any other text that parses as infinite
    // or NaN is refused below.
    if (value == "INF" || value == "INFINITY")
        return INFINITY;
    // from_chars does not take a leading '+', so it is skipped here.
    std::size_t start = value.starts_with('+') ? 1 : 0;
    double number = 0;
    auto [ptr, ec] = std::from_chars(value.data() + start, value.data() + value.size(), number,
                                     std::chars_format::general);
    if (ec != std::errc{} || std::isnan(number) || std::isinf(number))
        return std::nullopt;
    std::string_view rest(ptr, value.data() + value.size() - ptr);
    if (rest.empty())
        return number;
    // Text after the number must end in the unit, with at most one prefix letter before it. With
    // unit V, "5" gives 5, "5V" gives 5 and "5MV" gives 0.005; with unit HZ, "5MHZ" gives 5e6 and
    // "5KHZ" gives 5000. Any text after the number is refused when no unit is given.
    std::string wanted = upper(unit);
    if (wanted.empty() || !rest.ends_with(wanted))
        return std::nullopt;
    rest.remove_suffix(wanted.size());
    if (rest.empty())
        return number;
    if (rest.size() != 1)
        return std::nullopt;
    if (rest[0] == 'M' && wanted == "HZ")
        return number * 1e6;
    for (const SiPrefix& prefix : siPrefixes)
        if (prefix.letter == rest[0])
            return number * prefix.factor;
    return std::nullopt;
}

std::optional<bool> parse_bool(std::string_view text)
{
    std::string value = upper(trim(text));
    if (value == "ON")
        return true;
    if (value == "OFF")
        return false;
    auto number = parse_number(value);
    if (!number)
        return std::nullopt;
    // Rounds to the nearest integer, with halves going away from zero, so "0.4" is false while
    // "0.5" and "2" are true.
    return std::lround(*number) != 0;
}

std::string format_number(double value)
{
    // Both infinities print as 9.9E+37. Other values print with seven significant digits, so 12.5
    // gives "1.250000E+01".
    if (std::isinf(value))
        return "9.9E+37";
    char text[32];
    std::snprintf(text, sizeof text, "%.6E", value);
    return text;
}

std::string unquote(std::string_view text)
{
    text = trim(text);
    // Strips one matching pair of double or single quotes; a mismatched pair is left in place.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    return std::string(text);
}

namespace {

// The one parameter of a setting, or the error recorded.
std::optional<std::string_view> single_param(const Call& call)
{
    // Exactly one parameter is required: none records Missing parameter, and more than one records
    // Parameter not allowed.
    if (call.params.empty()) {
        push_error(call.errors, ScpiError::MissingParameter);
        return std::nullopt;
    }
    if (call.params.size() > 1) {
        push_error(call.errors, ScpiError::ParameterNotAllowed);
        return std::nullopt;
    }
    return call.params.front();
}

}  // namespace

std::optional<std::string> number_setting(const Call& call, double& field, double low, double high,
                                          std::string_view unit)
{
    // A query answers the current value. A setting answers nothing and changes field only when the
    // value parses with the unit and lies within [low, high]; otherwise it records Illegal
    // parameter or Data out of range.
    if (call.query)
        return format_number(field);
    auto param = single_param(call);
    if (!param)
        return std::nullopt;
    auto value = parse_number(*param, unit);
    if (!value) {
        push_error(call.errors, ScpiError::IllegalParameter);
        return std::nullopt;
    }
    if (*value < low || *value > high) {
        push_error(call.errors, ScpiError::DataOutOfRange);
        return std::nullopt;
    }
    field = *value;
    return std::nullopt;
}

std::optional<std::string> bool_setting(const Call& call, bool& field)
{
    if (call.query)
        return field ? "1" : "0";
    auto param = single_param(call);
    if (!param)
        return std::nullopt;
    auto value = parse_bool(*param);
    if (!value) {
        push_error(call.errors, ScpiError::IllegalParameter);
        return std::nullopt;
    }
    field = *value;
    return std::nullopt;
}

std::optional<std::string> choice_setting(const Call& call, std::string& field,
                                          std::initializer_list<std::string_view> choices)
{
    // A query answers the short form of the stored choice, so "PULSe" is answered as PULS.
    if (call.query)
        return compile_node(field, false).shortForm;
    auto param = single_param(call);
    if (!param)
        return std::nullopt;
    std::string given = upper(*param);
    for (std::string_view choice : choices) {
        PatternNode node = compile_node(choice, false);
        // Either form, in any case, selects the choice, which is stored as spelled in the list:
        // "puls" stores "PULSe".
        if (given == node.shortForm || given == node.longForm) {
            field = std::string(choice);
            return std::nullopt;
        }
    }
    push_error(call.errors, ScpiError::IllegalParameter);
    return std::nullopt;
}

std::optional<int> numeric_suffix(const Call& call, std::size_t position, int count)
{
    // at() throws std::out_of_range when position is past the suffixes the matched row recorded. A
    // suffix outside 1 to count records Header suffix out of range.
    int channel = call.suffixes.at(position);
    if (channel < 1 || channel > count) {
        push_error(call.errors, ScpiError::SuffixOutOfRange);
        return std::nullopt;
    }
    return channel;
}

}  // namespace sim
