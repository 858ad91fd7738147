// The result files of a campaign: its directory, the set-point copy, log.txt
// and one data file per input-voltage step, each row flushed as it is written.
#include "campaign/result_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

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

// Makes the campaign directory under a name nobody uses yet. False when none can be made.
bool make_campaign_dir(const std::string& name)
{
    for (int n = 1; n <= MAX_SUFFIX; ++n) {
        const std::string path = with_suffix(name, n);
        if (path.size() >= sizeof campaignDir) return false;
        if (MakeDir(path.c_str()) == 0) {
            copy_text(campaignDir, path.c_str());
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

std::string campaign_dir_name(const std::string& chosen)
{
    int month, day, year, hours, minutes, seconds;
    GetSystemDate(month, day, year);
    GetSystemTime(hours, minutes, seconds);
    return format_c(CAMPAIGN_DIR_FORMAT, chosen.c_str(), year, month, day, hours, minutes, seconds);
}

void save_setpoint_copy()
{
    char path[PATH_SIZE];
    const bool saved = join_path(path, campaignDir, "consigne.xml") && save_consigne_xml(path) == 0;
    save_LOG(saved ? "    OK" : "    FAIL");
}

// mode "w" starts the campaign's log.txt, "a" continues it.
void open_campaign_log(const char* mode)
{
    char path[PATH_SIZE];
    campaignLogFile = join_path(path, campaignDir, "log.txt") ? std::fopen(path, mode) : nullptr;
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

bool dataWriteFailed = false;  // of the open data file: its failure is logged once
bool filesFailed = false;      // of the campaign: some data file or row is missing

// A data file that cannot be made or continued: its step's rows are lost.
int data_file_failed()
{
    filesFailed = true;
    save_LOG("    FAIL");
    return -1;
}

// Writes a line and pushes it to the disk, so a crash or a power cut loses no
// row already written.
void write_data_line(const std::string& line)
{
    const bool written = std::fputs(line.c_str(), dataFile) >= 0 && std::fflush(dataFile) == 0 &&
                         sync_to_disk(fileno(dataFile), DiskSync::DATA) == 0;
    if (written) return;
    filesFailed = true;
    if (dataWriteFailed) return;
    dataWriteFailed = true;
    save_LOG("   ERROR Save file data: write failed");
}

// Cuts a file back to its last whole line: a row (or header) the end of the
// program left without its line end is not a saved row, and new rows must
// not be glued to it. True when the file is whole now, or not there at all.
bool drop_cut_row(const char* path)
{
    std::FILE* file = std::fopen(path, "r");
    if (!file) return errno == ENOENT;
    std::string text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    const bool read = !std::ferror(file);
    std::fclose(file);
    if (!read) return false;
    const size_t whole = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    if (whole == text.size()) return true;
    save_LOGf("   cut row dropped: %s", text.substr(whole).c_str());
    return truncate(path, off_t(whole)) == 0;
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
    std::string chosen = campaignRoot;
    if (chosen.empty() && DirSelectPopup(benchConfig.racine, "Save data", true, true, chosen) == 0) {
        campaignLogFile = nullptr;
        save_LOG("NOT SAVE");
        return 1;
    }
    const std::string name = campaign_dir_name(chosen);
    const bool made = make_campaign_dir(name);
    save_LOGf("SAVE FILE: %s", made ? campaignDir : name.c_str());
    if (!made) {
        // Without its directory the campaign runs unsaved, as when the dialog is cancelled.
        campaignDir[0] = '\0';
        campaignLogFile = nullptr;
        save_LOG("    FAIL");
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

int resume_dir_init(const std::string& directory)
{
    campaignDir[0] = '\0';
    filesFailed = false;
    campaignLogFile = nullptr;
    struct stat status;
    if (directory.size() >= sizeof campaignDir || stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        save_LOGf("RESUME FILE: %s", directory.c_str());
        save_LOG("    FAIL");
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
    dataWriteFailed = false;
    save_LOGf("  %s", used.c_str());
    if (!dataFile) return data_file_failed();
    write_data_line(data_header(benchConfig));
    return 0;
}

int save_mesure_continue(const std::string& name)
{
    if (campaignDir[0] == '\0') return 0;
    close_data_file();
    save_LOG("Save file data");
    save_LOGf("  %s", name.c_str());
    char path[PATH_SIZE];
    if (!join_path(path, campaignDir, name.c_str()) || !drop_cut_row(path)) return data_file_failed();
    dataFile = std::fopen(path, "a");
    dataWriteFailed = false;
    if (!dataFile) return data_file_failed();
    std::fseek(dataFile, 0, SEEK_END);
    if (std::ftell(dataFile) == 0) write_data_line(data_header(benchConfig));
    return 0;
}

int save_mesure()
{
    if (!dataFile) return 0;
    fnct_cal_err();
    write_data_line(data_row(elapsedSeconds, measurePoint, benchConfig));
    return 0;
}

void close_data_file()
{
    if (!dataFile) return;
    std::fclose(dataFile);
    dataFile = nullptr;
}
