#include "config/setpoint_file.h"

#include <span>
#include <vector>

#include "config/xml_file.h"
#include "model/bench.h"

namespace {

// One set-point: its element, and either its floating-point or its integer
// field, with the format of its text.
struct SetpointElement {
    const char* name;
    double Consigne::*real;
    int32_t Consigne::*integer;
    const char* format;
};

constexpr const char* REAL = "%2.3E";
constexpr const char* INTEGER = "%d";

// The elements in the order they are written.
const SetpointElement setpointElements[] = {
    {"FREQ", &Consigne::FREQ, nullptr, REAL},
    {"PHASE", nullptr, &Consigne::PHASE, INTEGER},
    {"INTERLEAVING", nullptr, &Consigne::INTERLEAVING, INTEGER},
    {"Vin_START", &Consigne::Vin_START, nullptr, REAL},
    {"Vin_STOP", &Consigne::Vin_STOP, nullptr, REAL},
    {"Vin_STEP", &Consigne::Vin_STEP, nullptr, REAL},
    {"Pout_START", &Consigne::Pout_START, nullptr, REAL},
    {"Pout_STOP", &Consigne::Pout_STOP, nullptr, REAL},
    {"Pout_STEP", &Consigne::Pout_STEP, nullptr, REAL},
    {"Vout_START", &Consigne::Vout_START, nullptr, REAL},
    {"Vout_STOP", &Consigne::Vout_STOP, nullptr, REAL},
    {"Vout_STEP", &Consigne::Vout_STEP, nullptr, REAL},
    {"DELAY", nullptr, &Consigne::DELAY, INTEGER},
    {"DELAY_CAL", &Consigne::DELAY_CAL, nullptr, REAL},
    {"Kp", &Consigne::Kp, nullptr, REAL},
    {"Ki", &Consigne::Ki, nullptr, REAL},
    {"Vout_MAX", &Consigne::Vout_MAX, nullptr, REAL},
    {"Iin_MAX", &Consigne::Iin_MAX, nullptr, REAL},
    {"PWM_MAX", &Consigne::PWM_MAX, nullptr, REAL},
    {"ACCURACY", &Consigne::ACCURACY, nullptr, REAL},
    {"NB_CYCLE", nullptr, &Consigne::NB_CYCLE, INTEGER},
    {"Mode_Iout", nullptr, &Consigne::Mode_Iout, INTEGER},
};

// Settle mode's set-points, written after the others and only while it is on:
// a file without them is a campaign with fixed waits, as every file before them.
const SetpointElement settleElements[] = {
    {"SETTLE", nullptr, &Consigne::SETTLE, INTEGER},
    {"SETTLE_N", nullptr, &Consigne::SETTLE_N, INTEGER},
    {"SETTLE_TOL", &Consigne::SETTLE_TOL, nullptr, REAL},
};

// Every element a file may hold.
const std::span<const SetpointElement> elementTables[] = {setpointElements, settleElements};

// The elements a record is written with, in their order.
std::vector<const SetpointElement*> written_elements(const Consigne& setpoints)
{
    std::vector<const SetpointElement*> elements;
    for (const SetpointElement& element : setpointElements) elements.push_back(&element);
    if (setpoints.SETTLE != SETTLE_OFF)
        for (const SetpointElement& element : settleElements) elements.push_back(&element);
    return elements;
}

std::string element_text(const Consigne& setpoints, const SetpointElement& element)
{
    if (element.real) return format_double(element.format, setpoints.*element.real);
    return format_int(element.format, setpoints.*element.integer);
}

// The element's text into its field; false, with what is wrong added to
// `failure`, when the text is not wholly a number.
bool read_element(pugi::xml_node node, const SetpointElement& element, Consigne& setpoints, std::string& failure)
{
    const char* text = node.child_value();
    if (element.real ? read_double(text, setpoints.*element.real) : read_int(text, setpoints.*element.integer))
        return true;
    failure += format_c("%s<%s> holds \"%s\", not a%s number", failure.empty() ? "" : "; ", element.name, text,
                        element.real ? "" : " whole");
    return false;
}

}  // namespace

int read_consigne_xml(const char* path, Consigne& setpoints)
{
    pugi::xml_document document;
    std::string failure;
    // Without escapes: a set-point written as an entity or a character
    // reference ("&#49;2") is no number the operator can read, and is refused.
    if (!load_document(document, path, &failure, pugi::parse_default & ~pugi::parse_escapes)) {
        log_file_failure("Load file consigne.xml", path, failure);
        return -1;
    }
    pugi::xml_node root = document.document_element();
    Consigne read = setpoints;
    read.SETTLE = SETTLE_OFF;  // a file that does not name it waits as it always has
    bool whole = true;
    // A missing set-point keeps its value; every bad one is named.
    for (std::span<const SetpointElement> table : elementTables)
        for (const SetpointElement& element : table)
            if (pugi::xml_node node = root.child(element.name))
                whole = read_element(node, element, read, failure) && whole;
    if (!whole) {
        // Kept whole for the operator: never overwritten by the values in use.
        keep_unreadable(path);
        log_file_failure("Load file consigne.xml", path, failure);
        return -1;
    }
    setpoints = read;
    return 0;
}

int load_consigne_xml(const char* path) { return read_consigne_xml(path, consigne); }

std::string setpoint_text(const Consigne& setpoints, std::string_view name)
{
    for (std::span<const SetpointElement> table : elementTables)
        for (const SetpointElement& element : table)
            if (name == element.name) return element_text(setpoints, element);
    return {};
}

int save_consigne_xml(const char* path)
{
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("CONFIG");
    if (!root) {
        log_file_failure("save file consigne.xml", path);
        return -1;
    }
    for (const SetpointElement* element : written_elements(consigne))
        root.append_child(element->name).text().set(element_text(consigne, *element).c_str());

    if (!save_document(document, path)) {
        log_file_failure("save file consigne.xml", path);
        return -1;
    }
    return 0;
}
