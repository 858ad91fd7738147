#include "config/xml_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "model/bench.h"
#include "toolkit/disk_sync.h"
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

// Files that were there but could not be read: the first save over one
// moves it aside instead of destroying what the operator may still recover.
std::set<std::string>& unreadable_files()
{
    static std::set<std::string> files;
    return files;
}

// The key of a file in that list: its path from the root, so that a path
// relative to the working directory names the same file wherever it is used.
std::string absolute_path(const char* path)
{
    if (path[0] == '/') return path;
    char directory[PATH_MAX];
    return getcwd(directory, sizeof directory) ? std::string(directory) + "/" + path : std::string(path);
}

bool file_exists(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 || errno != ENOENT;
}

std::string directory_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names once its symbolic links are followed, even when the
// last target does not exist yet. A link that cannot be read ends the walk.
std::string link_target(const char* path)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        char target[PATH_MAX];
        const ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
        if (length < 0) break;
        target[length] = '\0';
        current = target[0] == '/' ? std::string(target) : directory_of(current) + "/" + target;
    }
    return current;
}

bool sync_directory(const std::string& directory)
{
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = sync_to_disk(fd, DiskSync::ALL) == 0;
    close(fd);
    return synced;
}

std::string aside_name(const std::string& path)
{
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return path + ".unreadable-" + stamp;
}

// Renames the file to <path>.unreadable-<date>, with a counter after the date
// when that name is taken: an earlier one is never replaced.
bool move_aside(const std::string& path)
{
    const std::string base = aside_name(path);
    for (int attempt = 1; attempt < 100; ++attempt) {
        const std::string aside = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            save_LOG(("Unreadable file kept as " + aside).c_str());
            return true;
        }
        if (errno == ENOENT) return true;  // gone meanwhile: nothing left to keep
        if (errno != EEXIST) break;
    }
    save_LOG(("Unreadable file could not be moved aside, not overwritten: " + path).c_str());
    return false;
}

bool write_all(int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += size_t(written);
    }
    return true;
}

// Writes the text beside the target, on disk before it is renamed over it: a
// write that fails half way, or a power cut, leaves the previous file whole.
// The new file keeps the mode of the one it replaces.
bool replace_file(const std::string& target, const std::string& text)
{
    const std::string partial = target + ".part";
    const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return false;
    struct stat previous;
    bool written = (stat(target.c_str(), &previous) != 0 || fchmod(fd, previous.st_mode & 07777) == 0);
    written = written && write_all(fd, text) && sync_to_disk(fd, DiskSync::ALL) == 0;
    written = (close(fd) == 0) && written;
    const std::string directory = directory_of(target);
    if (written && sync_directory(directory) && rename(partial.c_str(), target.c_str()) == 0)
        return sync_directory(directory);
    unlink(partial.c_str());
    return false;
}

}  // namespace

bool read_regular_file(const char* path, size_t maxBytes, std::string& text, std::string& failure, bool noFollow)
{
    text.clear();
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0) {
        failure = noFollow && errno == ELOOP ? "a symbolic link" : std::strerror(errno);
        return false;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) failure = std::strerror(errno);
    else if (!S_ISREG(status.st_mode)) failure = "not a regular file";
    else if (size_t(status.st_size) > maxBytes) failure = format_c("larger than %zu bytes", maxBytes);
    else failure.clear();
    // Read up to one byte past the limit: a file that grew meanwhile is seen.
    char buffer[1 << 16];
    while (failure.empty()) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failure = std::strerror(errno);
        if (got <= 0) break;
        text.append(buffer, size_t(got));
        if (text.size() > maxBytes) failure = format_c("larger than %zu bytes", maxBytes);
    }
    close(fd);
    if (!failure.empty()) text.clear();
    return failure.empty();
}

bool load_document(pugi::xml_document& document, const char* path, std::string* failure, unsigned options)
{
    // Read here rather than by the parser: only a regular file of a bounded
    // size, so that a FIFO, a device or a huge file neither hangs the program
    // nor fills its memory.
    std::string text, refused;
    const bool opened = read_regular_file(path, MAX_DOCUMENT_BYTES, text, refused);
    // No option reads a DOCTYPE into the tree, and at most the five
    // predefined entities and character references are expanded: a declared
    // entity stays literal text and nothing is ever fetched.
    const bool loaded = opened && document.load_buffer(text.data(), text.size(), options);
    if (loaded)
        unreadable_files().erase(absolute_path(path));
    else if (file_exists(path))
        unreadable_files().insert(absolute_path(path));
    // A file that is not one, or too large to be a set-point or bench file, is said so.
    const bool refusedAsFile = !opened && (refused == "not a regular file" || refused.starts_with("larger"));
    if (failure) *failure = refusedAsFile ? refused : std::string();
    return loaded;
}

void keep_unreadable(const char* path)
{
    if (file_exists(path)) unreadable_files().insert(absolute_path(path));
}

bool save_document(const pugi::xml_document& document, const char* path)
{
    std::ostringstream raw;
    document.save(raw, "", pugi::format_raw);
    const std::string text = one_element_per_line(raw.str());

    // A file that could not be read is kept: the name is moved aside, a
    // symbolic link as the link itself (the file it names is not the
    // program's to rename or replace), and a regular file written there.
    if (unreadable_files().contains(absolute_path(path))) {
        if (!move_aside(path)) return false;
        unreadable_files().erase(absolute_path(path));
        return replace_file(path, text);
    }
    // Through a symbolic link the target is replaced and the link stays.
    return replace_file(link_target(path), text);
}

void log_file_failure(const char* announcement, const char* path, const std::string& reason)
{
    save_LOG(announcement);
    save_LOG(path);
    if (!reason.empty()) save_LOG(("   ERROR " + reason).c_str());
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

bool read_double(const char* text, double& value)
{
    char* end = nullptr;
    const double number = strtod_l(text, &end, c_locale());
    // "inf", "nan" and a number beyond the double range ("1e400") are no set-point.
    if (end == text || !std::isfinite(number)) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
    if (*end != '\0') return false;
    value = number;
    return true;
}

bool read_int(const char* text, int32_t& value)
{
    double number = 0;
    if (!read_double(text, number) || number != std::trunc(number) || number < double(INT32_MIN) ||
        number > double(INT32_MAX))
        return false;
    value = int32_t(number);
    return true;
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
