// The result files of a campaign: its directory, the set-point copy, log.txt
// and one data file per input-voltage step, each row flushed as it is written.
#include "campaign/result_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/campaign_run.h"
#include "campaign/clock.h"
#include "campaign/dat_file.h"
#include "config/setpoint_file.h"
#include "config/xml_file.h"
#include "model/campaign_state.h"
#include "toolkit/disk_sync.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"

char campaignDir[PATH_SIZE] = "";
FILE* dataFile = nullptr;

namespace {

std::string campaignRoot;  // chosen without the dialog, when not empty

constexpr const char* CAMPAIGN_DIR_FORMAT = "%s/%d_%2.2d_%2.2d-%2.2dh%2.2dm%2.2ds";
// Two campaigns started within one second, or two steps of one cycle whose
// values print alike, would share a name: the later gets "_2", "_3"... first.
constexpr const char* SUFFIX_FORMAT = "_%d";
constexpr int MAX_SUFFIX = 999;
constexpr const char* DATA_EXTENSION = ".dat";

// File name formats without their extension, by control mode.
constexpr const char* OUTPUT_VOLTAGE_NAME = "Ph_%d_Vin%2.1f_Vout_%2.1f_C%d";
constexpr const char* DUTY_NAME = "Ph_%d_Vin%2.1f_ALPHA_%2.1f_C%d";

// Beside the data: what identifies the campaign's grid (so that a resume
// refuses set-points edited since), and the lock of the one program writing it.
constexpr const char* GRID_FILE = "grid.txt";
constexpr const char* LOCK_FILE = "campaign.lock";
constexpr const char* GRID_COMMENT = "# The grid of this campaign's data files; a resume refuses set-points that differ.\n";
constexpr const char* gridElements[] = {"PHASE",     "Mode_Iout", "NB_CYCLE",  "Vout_START", "Vout_STOP", "Vout_STEP",
                                        "Vin_START", "Vin_STOP",  "Vin_STEP",  "Pout_START", "Pout_STOP", "Pout_STEP"};
constexpr size_t MAX_GRID_BYTES = 4096;
constexpr int CHANNEL_COUNT = 6;

constexpr const char* TIME_FORMAT = "%d";
constexpr const char* VALUE_FORMAT = "\t%2.4E";
constexpr const char* LINE_END = "\n";

struct DataColumn {
    std::string_view header;  // written after a tab
    double MeasurePoint::*field;
    int32_t BenchConfig::*enable;  // null: always written
};

constexpr DataColumn dataColumns[] = {
    {"Vin(V)", &MeasurePoint::Vin, nullptr},
    {"CalVin(V)", &MeasurePoint::CalVin, nullptr},
    {"ErrVin(V)", &MeasurePoint::ErrVin, nullptr},
    {"Iin(A)", &MeasurePoint::Iin, nullptr},
    {"CalIin(A)", &MeasurePoint::CalIin, nullptr},
    {"ErrIin(A)", &MeasurePoint::ErrIin, nullptr},
    {DAT_PIN, &MeasurePoint::Pin, nullptr},
    {DAT_ERR_PIN, &MeasurePoint::ErrPin, nullptr},
    {"Vout(V)", &MeasurePoint::Vout, nullptr},
    {"CalVout(V)", &MeasurePoint::CalVout, nullptr},
    {"ErrVout(V)", &MeasurePoint::ErrVout, nullptr},
    {DAT_IOUT, &MeasurePoint::Iout, nullptr},
    {"CalIout(A)", &MeasurePoint::CalIout, nullptr},
    {"ErrIout(A)", &MeasurePoint::ErrIout, nullptr},
    {DAT_POUT, &MeasurePoint::Pout, nullptr},
    {DAT_ERR_POUT, &MeasurePoint::ErrPout, nullptr},
    {DAT_EFFICIENCY, &MeasurePoint::Efficiency, nullptr},
    {DAT_EFFICIENCY_MIN, &MeasurePoint::ErrMinEfficiency, nullptr},
    {DAT_EFFICIENCY_MAX, &MeasurePoint::ErrMaxEfficiency, nullptr},
    {DAT_OPTIONAL_COLUMNS[0], &MeasurePoint::V3, &BenchConfig::m_V3},
    {DAT_OPTIONAL_COLUMNS[1], &MeasurePoint::V4, &BenchConfig::m_V4},
    {DAT_OPTIONAL_COLUMNS[2], &MeasurePoint::I3, &BenchConfig::m_I3},
    {DAT_OPTIONAL_COLUMNS[3], &MeasurePoint::I4, &BenchConfig::m_I4},
    {DAT_OPTIONAL_COLUMNS[4], &MeasurePoint::P3, &BenchConfig::m_P3},
    {DAT_OPTIONAL_COLUMNS[5], &MeasurePoint::P4, &BenchConfig::m_P4},
};

bool column_written(const DataColumn& column, const BenchConfig& bench)
{
    return column.enable == nullptr || bench.*column.enable;
}

// The name with its n-th distinguishing suffix (none for the first).
std::string with_suffix(const std::string& name, int n)
{
    return n == 1 ? name : name + format_c(SUFFIX_FORMAT, n);
}

std::string campaignFailure;  // why the last campaign directory could not be made or taken up

std::string system_error(int error) { return std::strerror(error); }

// Makes the campaign directory under a name nobody uses yet. False, with the
// reason in campaignFailure, when none can be made.
bool make_campaign_dir(const std::string& name)
{
    for (int n = 1; n <= MAX_SUFFIX; ++n) {
        const std::string path = with_suffix(name, n);
        if (MakeDir(path.c_str()) == 0) {
            copy_text(campaignDir, path.c_str());
            return true;
        }
        if (errno != EEXIST) {
            campaignFailure = system_error(errno);
            return false;
        }
    }
    campaignFailure = "every name of the directory is taken";
    return false;
}

// The auxiliary channels, V3 first, as the bits of a mask.
constexpr int32_t BenchConfig::*channelEnables[CHANNEL_COUNT] = {
    &BenchConfig::m_V3, &BenchConfig::m_V4, &BenchConfig::m_I3, &BenchConfig::m_I4, &BenchConfig::m_P3, &BenchConfig::m_P4};

BenchConfig with_channels(unsigned mask)
{
    BenchConfig bench{};
    for (int i = 0; i < CHANNEL_COUNT; ++i) bench.*channelEnables[i] = (mask >> i) & 1;
    return bench;
}

// The longest name a data file of the campaign can take: its widest numbers
// are at the ends of their ranges, with the last suffix a name may need.
std::string longest_data_file_name(const Consigne& c)
{
    std::string longest;
    for (double vin : {c.Vin_START, c.Vin_STOP})
        for (double vout : {c.Vout_START, c.Vout_STOP}) {
            const std::string name =
                data_file_name(c.PHASE, c.Mode_Iout, vin, vout, std::max(c.NB_CYCLE - 1, 0), MAX_SUFFIX);
            if (name.size() > longest.size()) longest = name;
        }
    return longest;
}

// True when every file of the campaign fits under the directory's path (and
// its own distinguishing suffix); otherwise the reason in campaignFailure,
// before anything is made.
bool files_fit(const std::string& dir, const Consigne& setpoints)
{
    const std::string longest = longest_data_file_name(setpoints);
    const size_t pathLength = dir.size() + format_c(SUFFIX_FORMAT, MAX_SUFFIX).size() + 1 + longest.size();
    if (longest.size() > NAME_MAX) {
        campaignFailure = format_c("a data file name of %zu characters passes the system's limit of %d", longest.size(),
                                   NAME_MAX);
        return false;
    }
    if (pathLength >= size_t(PATH_SIZE)) {
        campaignFailure = format_c("its data files' paths of up to %zu characters pass the system's limit of %d",
                                   pathLength, PATH_SIZE - 1);
        return false;
    }
    return true;
}

}  // namespace

std::string grid_text(const Consigne& setpoints)
{
    std::string text = GRID_COMMENT;
    for (const char* element : gridElements) text += std::string(element) + " " + setpoint_text(setpoints, element) + "\n";
    return text;
}

namespace {

bool write_grid_file()
{
    char path[PATH_SIZE];
    if (!join_path(path, campaignDir, GRID_FILE)) return false;
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const std::string text = grid_text(consigne);
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    return close(fd) == 0 && written;
}

int lockFd = -1;  // the lock of the campaign directory this program writes, or -1
std::string lockedDir;

// The process that holds a campaign directory's lock, as it wrote itself there.
std::string lock_holder(int fd)
{
    char text[32] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    const int pid = got > 0 ? std::atoi(text) : 0;
    return pid > 0 ? format_c("process %d", pid) : std::string("another program");
}

std::string campaign_dir_name(const std::string& chosen)
{
    int month, day, year, hours, minutes, seconds;
    GetSystemDate(month, day, year);
    GetSystemTime(hours, minutes, seconds);
    return format_c(CAMPAIGN_DIR_FORMAT, chosen.c_str(), year, month, day, hours, minutes, seconds);
}

}  // namespace

bool campaign_fits_under(const std::string& chosen, const Consigne& setpoints, std::string& failure)
{
    if (files_fit(campaign_dir_name(chosen), setpoints)) return true;
    failure = campaignFailure;
    return false;
}

namespace {

void save_setpoint_copy()
{
    char path[PATH_SIZE];
    const bool saved = join_path(path, campaignDir, "consigne.xml") && save_consigne_xml(path) == 0;
    save_LOG(saved && write_grid_file() ? "    OK" : "    FAIL");
}

// mode "w" starts the campaign's log.txt, "a" continues it: only a regular
// file, never through a symbolic link (a resumed directory may hold anything).
void open_campaign_log(const char* mode)
{
    campaignLogFile = nullptr;
    char path[PATH_SIZE];
    if (!join_path(path, campaignDir, "log.txt")) return;
    const int append = mode[0] == 'a' ? O_APPEND : O_TRUNC;
    const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | append, 0666);
    struct stat status;
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && fcntl(fd, F_SETFL, append & O_APPEND) == 0)
        campaignLogFile = fdopen(fd, mode);
    if (!campaignLogFile && fd >= 0) close(fd);
}

// Creates the step's data file under a name no earlier step of the campaign
// took, so a later step never destroys an earlier one's rows. Gives the name used.
FILE* create_data_file(const std::string& name, std::string& used)
{
    for (int n = 1; n <= MAX_SUFFIX; ++n) {
        used = with_suffix(name, n) + DATA_EXTENSION;
        char path[PATH_SIZE];
        if (!join_path(path, campaignDir, used.c_str())) return nullptr;
        if (FILE* file = std::fopen(path, "wx")) return file;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

std::string dataFileName;      // of the open data file
bool dataWriteFailed = false;  // of the open data file: its failure is logged once
bool filesFailed = false;      // of the campaign: some data file or row is missing
// The bench as it was when the open data file was made or taken up: its
// channel switches fix the file's columns, so that a switch turned during the
// step takes effect from the next file.
BenchConfig fileChannels{};

// A saved campaign whose rows cannot reach the disk measures for nothing: it
// stops there, and its stop switches the bench off.
void stop_unsaved_campaign()
{
    filesFailed = true;
    note_campaign_stop(StopReason::FilesFailed, "the data files cannot be written");
}

// A data file that cannot be made or continued: its step's rows would be lost.
int data_file_failed(const std::string& reason)
{
    stop_unsaved_campaign();
    save_LOG("    FAIL");
    save_LOGf("   ERROR Save file data: %s", reason.c_str());
    return -1;
}

// Writes a line and pushes it to the disk, so a crash or a power cut loses no
// row already written.
void write_data_line(const std::string& line)
{
    const bool written = std::fputs(line.c_str(), dataFile) >= 0 && std::fflush(dataFile) == 0 &&
                         sync_to_disk(fileno(dataFile), DiskSync::DATA) == 0;
    if (written) return;
    const int error = errno;
    stop_unsaved_campaign();
    if (dataWriteFailed) return;
    dataWriteFailed = true;
    save_LOGf("   ERROR Save file data: write failed: %s", system_error(error).c_str());
}

// Every header the program writes, by the mask of its auxiliary channels.
const std::vector<std::string>& program_headers()
{
    static const std::vector<std::string> headers = [] {
        std::vector<std::string> all;
        for (unsigned mask = 0; mask < (1u << CHANNEL_COUNT); ++mask) all.push_back(data_header(with_channels(mask)));
        return all;
    }();
    return headers;
}

// The channels of the program's header that a data file's first line is; false when it is none.
bool header_channels(std::string_view line, BenchConfig& channels)
{
    const std::vector<std::string>& headers = program_headers();
    for (unsigned mask = 0; mask < headers.size(); ++mask)
        if (headers[mask] == line) {
            channels = with_channels(mask);
            return true;
        }
    return false;
}

// A text without a line end that a header of the program begins with: a
// header the end of the program cut.
bool is_cut_header(std::string_view text)
{
    for (const std::string& header : program_headers())
        if (header.starts_with(text)) return true;
    return false;
}

bool read_all(int fd, std::string& text)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(buffer, size_t(got));
    }
}

// How much of a step's file a resumed campaign keeps: up to its last whole
// line, or nothing of a header cut short (written again); and the channels of
// its header. Empty when the text is a data file of the program; otherwise why not.
std::string kept_length(std::string_view text, size_t& kept, BenchConfig& channels)
{
    const size_t headerEnd = text.find('\n');
    if (headerEnd == std::string_view::npos) {
        if (!is_cut_header(text)) return "not a data file of the program (no header line)";
        kept = 0;
        return {};
    }
    if (!header_channels(text.substr(0, headerEnd + 1), channels))
        return "not a data file of the program (its first line is not the program's header)";
    kept = text.rfind('\n') + 1;
    return {};
}

std::string data_file_stem(int phases, int mode, double vin, double vout, int cycle)
{
    return format_c(mode == MODE_PWM ? DUTY_NAME : OUTPUT_VOLTAGE_NAME, phases, vin, vout, cycle);
}

}  // namespace

std::string data_file_name(int phases, int mode, double vin, double vout, int cycle, int occurrence)
{
    return with_suffix(data_file_stem(phases, mode, vin, vout, cycle), occurrence) + DATA_EXTENSION;
}

std::string data_header(const BenchConfig& bench)
{
    std::string header(DAT_TIME);
    for (const DataColumn& column : dataColumns)
        if (column_written(column, bench)) (header += '\t') += column.header;
    return header + LINE_END;
}

std::string data_row(int32_t elapsed, const MeasurePoint& point, const BenchConfig& bench)
{
    std::string row = format_c(TIME_FORMAT, elapsed);
    for (const DataColumn& column : dataColumns)
        if (column_written(column, bench)) row += format_c(VALUE_FORMAT, point.*column.field);
    return row + LINE_END;
}

int save_dir_init()
{
    campaignDir[0] = '\0';
    filesFailed = false;
    campaignFailure.clear();
    std::string chosen = campaignRoot;
    if (chosen.empty() && DirSelectPopup(benchConfig.racine, "Save data", true, true, chosen) == 0) {
        campaignLogFile = nullptr;
        save_LOG("NOT SAVE");
        return 1;
    }
    const std::string name = campaign_dir_name(chosen);
    const bool made = files_fit(name, consigne) && make_campaign_dir(name) && hold_campaign_dir(campaignDir, campaignFailure);
    save_LOGf("SAVE FILE: %s", made ? campaignDir : name.c_str());
    if (!made) {
        // Without its directory the campaign runs unsaved, as when the dialog is cancelled.
        campaignDir[0] = '\0';
        campaignLogFile = nullptr;
        save_LOG("    FAIL");
        save_LOGf("   ERROR %s", campaignFailure.c_str());
        save_LOG("NOT SAVE");
        return 1;
    }
    save_setpoint_copy();
    open_campaign_log("w");
    return 0;
}

void set_campaign_root(const std::string& directory) { campaignRoot = directory; }

bool saving_without_dialog() { return !campaignRoot.empty(); }

bool campaign_files_failed() { return filesFailed; }

std::string campaign_dir_failure() { return campaignFailure; }

bool hold_campaign_dir(const std::string& dir, std::string& failure)
{
    if (lockFd >= 0 && lockedDir == dir) return true;
    release_campaign_dir();
    char path[PATH_SIZE];
    if (!join_path(path, dir.c_str(), LOCK_FILE)) {
        failure = "its path passes the system's limit";
        return false;
    }
    const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        failure = format_c("%s cannot be opened: %s", path, system_error(errno).c_str());
        return false;
    }
    struct stat status;
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (!regular || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        failure = !regular ? format_c("%s is not a regular file", path)
                  : errno == EWOULDBLOCK ? format_c("%s is in use by %s", dir.c_str(), lock_holder(fd).c_str())
                                         : format_c("%s cannot be locked: %s", path, system_error(errno).c_str());
        close(fd);
        return false;
    }
    // The holder names itself for the one refused; the lock holds even if it cannot.
    // Written over the previous holder before the rest is cut: a program
    // refused meanwhile never reads an empty file.
    const std::string pid = format_c("%d\n", int(getpid()));
    if (pwrite(fd, pid.data(), pid.size(), 0) == ssize_t(pid.size())) (void)!ftruncate(fd, off_t(pid.size()));
    lockFd = fd;
    lockedDir = dir;
    return true;
}

void release_campaign_dir()
{
    if (lockFd < 0) return;
    close(lockFd);
    lockFd = -1;
    lockedDir.clear();
}

std::string grid_difference(const std::string& dir, const Consigne& setpoints)
{
    const std::string path = dir + "/" + GRID_FILE;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 && errno == ENOENT) return {};  // a campaign made before grid files
    std::string text, failure;
    if (!read_regular_file(path.c_str(), MAX_GRID_BYTES, text, failure, true))
        return std::string(GRID_FILE) + " cannot be read: " + failure;
    std::string difference;
    for (const char* element : gridElements) {
        const std::string key = std::string("\n") + element + " ";
        const size_t at = text.find(key);
        const size_t start = at + key.size();
        const std::string was = at == std::string::npos ? "" : text.substr(start, text.find('\n', start) - start);
        const std::string now = setpoint_text(setpoints, element);
        if (was == now) continue;
        difference += difference.empty() ? "" : "; ";
        difference += was.empty() ? format_c("%s has no %s", GRID_FILE, element)
                                  : format_c("%s is %s in consigne.xml, %s when the campaign started", element,
                                             now.c_str(), was.c_str());
    }
    return difference;
}

std::string data_file_problem(std::string_view text)
{
    size_t kept = 0;
    BenchConfig channels{};
    return text.empty() ? std::string() : kept_length(text, kept, channels);
}

int resume_dir_init(const std::string& directory)
{
    campaignDir[0] = '\0';
    filesFailed = false;
    campaignLogFile = nullptr;
    campaignFailure.clear();
    struct stat status;
    if (directory.size() >= sizeof campaignDir) campaignFailure = "its path passes the system's limit";
    else if (stat(directory.c_str(), &status) != 0) campaignFailure = system_error(errno);
    else if (!S_ISDIR(status.st_mode)) campaignFailure = "not a directory";
    else hold_campaign_dir(directory, campaignFailure);
    if (!campaignFailure.empty()) {
        save_LOGf("RESUME FILE: %s", directory.c_str());
        save_LOG("    FAIL");
        save_LOGf("   ERROR %s", campaignFailure.c_str());
        save_LOG("NOT SAVE");
        return 1;
    }
    copy_text(campaignDir, directory.c_str());
    open_campaign_log("a");
    save_LOGf("RESUME FILE: %s", campaignDir);
    return 0;
}

int save_mesure_init(int cycle)
{
    if (campaignDir[0] == '\0') return 0;
    close_data_file();
    save_LOG("Save file data");
    std::string used;
    dataFile = create_data_file(data_file_stem(consigne.PHASE, consigne.Mode_Iout, VinSet, VoutSet, cycle), used);
    const int error = errno;
    dataWriteFailed = false;
    save_LOGf("  %s", used.c_str());
    if (!dataFile) return data_file_failed(system_error(error));
    dataFileName = used;
    fileChannels = benchConfig;
    write_data_line(data_header(fileChannels));
    return 0;
}

int save_mesure_continue(const std::string& name)
{
    if (campaignDir[0] == '\0') return 0;
    close_data_file();
    save_LOG("Save file data");
    save_LOGf("  %s", name.c_str());
    char path[PATH_SIZE];
    if (!join_path(path, campaignDir, name.c_str())) return data_file_failed("its path passes the system's limit");
    // Never through a link, never a FIFO or a device: only the program's own file.
    const int fd = open(path, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return data_file_failed(errno == ELOOP ? "a symbolic link" : system_error(errno));
    struct stat status;
    std::string text, problem;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) problem = "not a regular file";
    else if (!read_all(fd, text)) problem = system_error(errno);
    size_t kept = 0;
    fileChannels = benchConfig;
    if (problem.empty() && !text.empty()) problem = kept_length(text, kept, fileChannels);
    if (problem.empty() && kept < text.size()) {
        save_LOGf("   cut row dropped: %s", text.substr(kept).c_str());
        if (ftruncate(fd, off_t(kept)) != 0) problem = system_error(errno);
    }
    if (problem.empty() && fcntl(fd, F_SETFL, O_APPEND) != 0) problem = system_error(errno);
    if (problem.empty()) dataFile = fdopen(fd, "a");
    if (!dataFile) {
        if (problem.empty()) problem = system_error(errno);
        close(fd);
        return data_file_failed(problem);
    }
    dataWriteFailed = false;
    dataFileName = name;
    if (kept == 0) write_data_line(data_header(fileChannels));
    return 0;
}

int save_mesure()
{
    if (!dataFile) return 0;
    fnct_cal_err();
    write_data_line(data_row(elapsedSeconds, measurePoint, fileChannels));
    return 0;
}

const std::string& data_file_in_use() { return dataFileName; }

void close_data_file()
{
    if (!dataFile) return;
    std::fclose(dataFile);
    dataFile = nullptr;
}
