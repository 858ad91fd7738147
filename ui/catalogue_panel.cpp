// The CATALOGUE panel. Queries and the campaign's rebuilding come from the
// campaign layer; this file only reads the fields, asks and shows.
#include "ui/catalogue_panel.h"

#include <optional>
#include <vector>

#include "campaign/catalogue.h"
#include "config/xml_file.h"
#include "model/bench.h"
#include "toolkit/toolkit.h"
#include "ui/results_view.h"

namespace {

// Each role below is the object name of a control on the form; CVI_catalogue compares the
// committed control's role against them as strings.
constexpr const char* FORM_CATALOGUE = "CATALOGUE";
constexpr Ctrl CATALOGUE_LIST = "CATALOGUE_LIST";
constexpr Ctrl CATALOGUE_TEXT = "CATALOGUE_TEXT";
constexpr Ctrl CATALOGUE_FIND = "CATALOGUE_FIND";
constexpr Ctrl CATALOGUE_OPEN = "CATALOGUE_OPEN";
constexpr Ctrl CATALOGUE_OVERLAY = "CATALOGUE_OVERLAY";
constexpr Ctrl CATALOGUE_FILTER_VIN_MIN = "CATALOGUE_FILTER_VIN_MIN";
constexpr Ctrl CATALOGUE_FILTER_VIN_MAX = "CATALOGUE_FILTER_VIN_MAX";
constexpr Ctrl CATALOGUE_FILTER_DATE_PROBLEM = "CATALOGUE_FILTER_DATE_PROBLEM";
constexpr Ctrl CATALOGUE_EXPORT = "CATALOGUE_EXPORT";
// EXPORT_FILES serves as both the default file spec and the type list of the export popup.
constexpr const char* EXPORT_TITLE = "Export points";
constexpr const char* EXPORT_FILES = "*.csv";

// The device fields, bound to the record of the next Start.
struct DeviceBinding {
    // show_catalogue_panel copies each field into its control, and take_device copies it back, so
    // a new device field needs only a new row in deviceFields.
    Ctrl control;
    std::string DeviceUnderTest::*field;
};
const DeviceBinding deviceFields[] = {
    {"CATALOGUE_DEVICE", &DeviceUnderTest::name},
    {"CATALOGUE_SERIAL", &DeviceUnderTest::serial},
    {"CATALOGUE_REVISION", &DeviceUnderTest::revision},
    {"CATALOGUE_NOTE", &DeviceUnderTest::note},
};
// read_filter copies every control's raw text into its field, the date fields included, before
// dateFields rewrites those dates.
struct FilterBinding {
    Ctrl control;
    std::string CatalogueFilter::*field;
};
const FilterBinding filterFields[] = {
    {"CATALOGUE_FILTER_DEVICE", &CatalogueFilter::device}, {"CATALOGUE_FILTER_REVISION", &CatalogueFilter::revision},
    {"CATALOGUE_FILTER_BENCH", &CatalogueFilter::bench},   {"CATALOGUE_FILTER_FROM", &CatalogueFilter::from},
    {"CATALOGUE_FILTER_TO", &CatalogueFilter::to},         {"CATALOGUE_FILTER_END", &CatalogueFilter::end},
    {"CATALOGUE_FILTER_SERIAL", &CatalogueFilter::serial}, {"CATALOGUE_FILTER_NOTE", &CatalogueFilter::note},
};
// The date fields, named as the message beside them names them.
struct DateBinding {
    // The name is the prefix of the message, so a bad From date reads "From: " followed by
    // catalogue_date's reason.
    Ctrl control;
    const char* name;
    std::string CatalogueFilter::*field;
};
const DateBinding dateFields[] = {
    {"CATALOGUE_FILTER_FROM", "From", &CatalogueFilter::from},
    {"CATALOGUE_FILTER_TO", "To", &CatalogueFilter::to},
};

// cataloguePanel stays negative until load_catalogue_panel succeeds. Row i of CATALOGUE_LIST shows
// found[i], so every path that clears the list also clears found.
int cataloguePanel = -1;
std::vector<CampaignRecord> found;

std::string text_of(Ctrl control)
{
    std::string text;
    GetCtrlVal(cataloguePanel, control, text);
    return text;
}

// ResetTextBox replaces the whole text, so each message replaces the one before it.
void tell(const std::string& text) { ResetTextBox(cataloguePanel, CATALOGUE_TEXT, text.c_str()); }

// A voltage field: empty does not filter; false when it holds no number.
bool read_voltage(Ctrl control, std::optional<double>& value)
{
    // Empty text leaves value untouched, so that bound stays unset. "12.5" sets 12.5, and "abc"
    // returns false with value unchanged.
    const std::string text = text_of(control);
    double number = 0;
    if (text.empty()) return true;
    if (!read_double(text.c_str(), number)) return false;
    value = number;
    return true;
}

void take_device()
{
    // Fields that deviceFields does not list keep the defaults of a fresh DeviceUnderTest, so each
    // call replaces the whole record.
    DeviceUnderTest device;
    for (const DeviceBinding& binding : deviceFields) device.*binding.field = text_of(binding.control);
    set_device_under_test(device);
}

std::string row_of(const CampaignRecord& r)
{
    // These are the nine columns of a list row. The voltage range prints with %g, so 9 and 36 give
    // "9-36".
    const std::string fields[] = {r.started,  r.device.name, r.device.serial, r.device.revision,
                                  r.host,     format_c("%g-%g", r.vinMin, r.vinMax), std::to_string(r.points),
                                  r.end,      r.device.note};
    std::string row;
    for (const std::string& field : fields) {
        // Only the first field goes without a tab, even when earlier fields are empty, so every
        // row has eight tabs and its columns line up.
        if (!row.empty() || &field != &fields[0]) row += '\t';
        // Tabs and newlines inside a field become spaces, so a note can neither shift the columns
        // nor break the row.
        for (const char c : shown_as_typed(field)) row += c == '\t' || c == '\n' ? ' ' : c;
    }
    return row;
}

// The panel's filters, their dates in ISO form; false, the reason shown
// (beside the date fields for a date), when one cannot filter.
bool read_filter(CatalogueFilter& filter)
{
    for (const FilterBinding& binding : filterFields) filter.*binding.field = text_of(binding.control);
    std::string problem;
    for (const DateBinding& date : dateFields) {
        std::string& text = filter.*date.field;
        std::string why;
        // Only the first bad date is reported. catalogue_date reads the text and writes its
        // converted form back into the same string.
        if (problem.empty() && !text.empty() && !catalogue_date(text, text, why))
            problem = std::string(date.name) + ": " + why;
    }
    // This is set even when there is no problem, which clears a message left by an earlier search.
    SetCtrlVal(cataloguePanel, CATALOGUE_FILTER_DATE_PROBLEM, problem.c_str());
    if (!problem.empty()) {
        tell(problem);
        return false;
    }
    // With short-circuiting, a bad minimum stops the maximum from being read, and a single message
    // covers both fields.
    if (!read_voltage(CATALOGUE_FILTER_VIN_MIN, filter.vinMin) || !read_voltage(CATALOGUE_FILTER_VIN_MAX, filter.vinMax)) {
        tell("Vin: give a number of volts, or nothing");
        return false;
    }
    return true;
}

void export_chosen_points()
{
    std::string path;
    // A result of 0 means no file was chosen, so nothing is written.
    if (FileSelectPopup(benchConfig.racine, EXPORT_FILES, EXPORT_FILES, EXPORT_TITLE, VAL_SAVE_BUTTON, false, true, true,
                        path) == 0)
        return;
    export_catalogued_points(path);
}

int CVI_catalogue(int panel, Ctrl control, int event, void*, int, int)
{
    // Only commits on this panel are acted on. Every event returns 0.
    if (event != EVENT_COMMIT || panel != cataloguePanel) return 0;
    const std::string role(control);
    if (role == CATALOGUE_FIND) find_catalogued_campaigns();
    if (role == CATALOGUE_EXPORT) export_chosen_points();
    // The selected row is read for every commit but used only by Open and Overlay. When the read
    // leaves it at -1, open_catalogued_campaign refuses it.
    int row = -1;
    GetCtrlIndex(cataloguePanel, CATALOGUE_LIST, row);
    if (role == CATALOGUE_OPEN) open_catalogued_campaign(row, false);
    if (role == CATALOGUE_OVERLAY) open_catalogued_campaign(row, true);
    // A commit in any one device field takes all four fields at once.
    for (const DeviceBinding& binding : deviceFields)
        if (role == binding.control) take_device();
    return 0;
}

void CVI_catalogue_menu(int, MenuItem, void*, int) { show_catalogue_panel(); }

}  // namespace

int load_catalogue_panel(int topPanel, const char* uirFile)
{
    RegisterControlCallback("CVI_catalogue", CVI_catalogue);
    RegisterMenuCallback("CVI_catalogue_menu", CVI_catalogue_menu);
    // On failure the negative handle is kept, so catalogue_panel() reports it too.
    cataloguePanel = LoadPanel(topPanel, uirFile, FORM_CATALOGUE);
    return cataloguePanel < 0 ? -1 : 0;
}

int catalogue_panel() { return cataloguePanel; }

void show_catalogue_panel()
{
    // The device fields are filled from the current record before the panel shows, so they display
    // what the next Start will use.
    const DeviceUnderTest& device = device_under_test();
    for (const DeviceBinding& binding : deviceFields)
        SetCtrlVal(cataloguePanel, binding.control, (device.*binding.field).c_str());
    DisplayPanel(cataloguePanel);
    find_catalogued_campaigns();  // the latest campaigns at once
}

int find_catalogued_campaigns()
{
    CatalogueFilter filter;
    // A filter that cannot be read empties the list and found together, so no row can point at a
    // record from an older search.
    if (!read_filter(filter)) {
        ClearListCtrl(cataloguePanel, CATALOGUE_LIST);
        found.clear();
        return -1;
    }
    Catalogue catalogue;
    std::string failure;
    // The list is cleared before the catalogue opens, so a read failure leaves an empty list and
    // no stale rows.
    ClearListCtrl(cataloguePanel, CATALOGUE_LIST);
    found.clear();
    if (!open_catalogue(catalogue_target(), catalogue, failure) || !catalogue_find(catalogue, filter, found, failure)) {
        tell("The catalogue cannot be read: " + failure);
        return -1;
    }
    // Passing -1 appends, which keeps row i matched with found[i].
    for (const CampaignRecord& record : found) InsertListItem(cataloguePanel, CATALOGUE_LIST, -1, row_of(record).c_str());
    tell(format_c("%zu campaigns found", found.size()));
    return int(found.size());
}

bool open_catalogued_campaign(int row, bool overlay)
{
    // The row must index found. With 3 campaigns found, rows 0 to 2 open and row 3 is refused.
    if (row < 0 || size_t(row) >= found.size()) {
        tell("Choose a campaign in the list first");
        return false;
    }
    Catalogue catalogue;
    std::string failure;
    std::vector<CataloguePoint> points;
    // The catalogue is opened afresh and the points are fetched by the record's id.
    if (!open_catalogue(catalogue_target(), catalogue, failure) ||
        !catalogue_points(catalogue, found[size_t(row)].id, points, failure)) {
        tell("The catalogue cannot be read: " + failure);
        return false;
    }
    show_catalogued_results(catalogue_results(found[size_t(row)], points), overlay);
    return true;
}

bool export_catalogued_points(const std::string& path)
{
    CatalogueFilter filter;
    // The filter is read before the output opens, so a bad filter creates no file.
    if (!read_filter(filter)) return false;
    Catalogue catalogue;
    CatalogueCsvOutput output;
    std::string failure;
    if (!output.open(path, failure)) {
        tell("Not exported: " + failure);
        return false;
    }
    if (!open_catalogue(catalogue_target(), catalogue, failure) ||
        !catalogue_export_points(
            catalogue, filter, [&output](const std::string& text) { return output.write(text); }, failure)) {
        // A write failure reports the output's reason; otherwise the message reports the
        // catalogue's failure.
        tell("Not exported: " + (output.failed() ? output.reason() : "the catalogue cannot be read: " + failure));
        return false;
    }
    // Failing to finish the output is reported on its own, after the whole export has succeeded.
    if (!output.finish()) {
        tell("Not exported: " + output.reason());
        return false;
    }
    tell("Points exported to " + path);
    return true;
}
