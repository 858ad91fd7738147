/*
 * Loads and saves the bench configuration, an XML document with a CONFIG root, to and from the
 * globals benchConfig, catalogueServer and setpointTolerances. Small tables of member pointers
 * give each persisted field its attribute name, and the read and the write walk the same table, so
 * names and order match both ways. On load, a missing ENV or instrument attribute leaves its field
 * as it was, a panel with no element takes its factory placement, and the catalogue and tolerances
 * are reset before reading. Save builds a fresh document, samples each panel's live geometry into
 * benchConfig as it goes, and writes the file in GetDir().
 */
#include "config/bench_file.h"

#include <sys/stat.h>

#include <cmath>
#include <span>

#include "config/factory.h"
#include "config/xml_file.h"
#include "model/bench.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"

namespace {

// Joined to GetDir() by both load_xml and save_xml.
constexpr const char* BENCH_FILE_NAME = "config_Korvex.xml";

// Each entry names both the attribute on the ENV element and the BenchConfig field it fills.
const struct {
    const char* name;
    int32_t BenchConfig::*field;
} channelEnables[] = {
    {"m_V3", &BenchConfig::m_V3}, {"m_V4", &BenchConfig::m_V4}, {"m_I3", &BenchConfig::m_I3},
    {"m_I4", &BenchConfig::m_I4}, {"m_P3", &BenchConfig::m_P3}, {"m_P4", &BenchConfig::m_P4},
};

// These accessors return a span over the slot's buffer, so copy_text gets the buffer with its
// length when reading, and write_slot_attribute gets its start.
std::span<char> usb_num(Instrument& slot) { return slot.USB_num; }
std::span<char> eth_num(Instrument& slot) { return slot.ETH_num; }

// One persisted attribute of a slot, on the slot's element itself (no child)
// or on one of its children. Exactly one of the three fields is set: an
// integer, a one-character setting written as its character code, or a text.
struct SlotAttribute {
    // Null puts the attribute on the slot element itself.
    const char* child;
    const char* name;
    int32_t Instrument::*integer;
    char Instrument::*code;
    std::span<char> (*text)(Instrument&);
};

// Each builder fills one pointer and leaves the other two null; the read and the write test each
// pointer for null to pick the conversion.
constexpr SlotAttribute integer(const char* child, const char* name, int32_t Instrument::*field)
{
    return {child, name, field, nullptr, nullptr};
}
constexpr SlotAttribute code(const char* child, const char* name, char Instrument::*field)
{
    return {child, name, nullptr, field, nullptr};
}
constexpr SlotAttribute text(const char* child, const char* name, std::span<char> (*field)(Instrument&))
{
    return {child, name, nullptr, nullptr, field};
}

// In the order they are written; the children appear in the order they are first named.
const SlotAttribute slotAttributes[] = {
    integer(nullptr, "nbmodule", &Instrument::nbmodule),
    integer(nullptr, "typeCOM", &Instrument::typeCOM),
    integer(nullptr, "LANG", &Instrument::LANG),
    integer("RS232", "num", &Instrument::RS232_num),
    integer("RS232", "baudRate", &Instrument::baudRate),
    code("RS232", "dataBits", &Instrument::dataBits),
    code("RS232", "parity", &Instrument::parity),
    code("RS232", "stopBits", &Instrument::stopBits),
    code("RS232", "flow", &Instrument::flow),
    code("RS232", "termchar", &Instrument::termchar),
    text("USB", "num", usb_num),
    integer("GPIB", "num", &Instrument::GPIB_num),
    integer("GPIB", "numcarte", &Instrument::GPIB_numcarte),
    text("ETH", "num", eth_num),
    integer("ETH", "numcarte", &Instrument::ETH_numcarte),
};

// A missing attribute leaves its field as it was.
void read_int(pugi::xml_node node, const char* name, int32_t& field)
{
    if (pugi::xml_attribute attribute = node.attribute(name)) field = parse_int(attribute.value());
}

void write_int(pugi::xml_node node, const char* name, int32_t value)
{
    node.append_attribute(name).set_value(format_int("%d", value).c_str());
}

void read_slot_attribute(pugi::xml_node slotNode, const SlotAttribute& entry, Instrument& slot)
{
    // A missing child gives an empty pugixml node, whose attribute lookup finds nothing, so the
    // slot keeps its value.
    pugi::xml_node node = entry.child ? slotNode.child(entry.child) : slotNode;
    pugi::xml_attribute attribute = node.attribute(entry.name);
    if (!attribute) return;
    if (entry.integer) slot.*entry.integer = parse_int(attribute.value());
    // Only the low 8 bits are kept: 321 & 0xFF gives 65.
    if (entry.code) slot.*entry.code = static_cast<char>(parse_int(attribute.value()) & 0xFF);
    if (entry.text) copy_text(entry.text(slot), attribute.value());
}

void write_slot_attribute(pugi::xml_node slotNode, const SlotAttribute& entry, Instrument& slot)
{
    pugi::xml_node node = slotNode;
    if (entry.child) {
        node = slotNode.child(entry.child);
        // The child is created on first use, so every attribute of the same child lands on one
        // element.
        if (!node) node = slotNode.append_child(entry.child);
    }
    if (entry.integer) write_int(node, entry.name, slot.*entry.integer);
    // Going through unsigned char writes a character above 127 as 128 to 255 rather than a
    // negative number; the & 0xFF on read maps it back.
    if (entry.code) write_int(node, entry.name, static_cast<unsigned char>(slot.*entry.code));
    // data() points into the slot's own buffer, so the text is written up to its first terminating
    // character.
    if (entry.text) node.append_attribute(entry.name).set_value(entry.text(slot).data());
}

void read_env(pugi::xml_node env)
{
    if (pugi::xml_attribute racine = env.attribute("racine")) copy_text(benchConfig.racine, racine.value());
    for (const auto& enable : channelEnables) read_int(env, enable.name, benchConfig.*enable.field);
}

void write_env(pugi::xml_node env)
{
    env.append_attribute("racine").set_value(benchConfig.racine);
    for (const auto& enable : channelEnables) write_int(env, enable.name, benchConfig.*enable.field);
}

// A panel the file does not place (no PANEL section, or no element of its
// own) takes its factory placement rather than staying 0 by 0.
void read_panels(pugi::xml_node panels)
{
    for (int key = 0; key < PANEL_COUNT; ++key) {
        PanelPlacement& panel = benchConfig.panels[key];
        pugi::xml_node node = panels.child(panelKeyNames[key]);
        // The factory placement comes first, and any geometry attributes present then override it;
        // with an empty node, read_int finds none.
        if (!node) set_factory_placement(panel, PanelKey(key));
        for (const PanelGeometryField& geometry : panelGeometry) read_int(node, geometry.name, panel.*geometry.field);
    }
}

// Samples the live geometry of each panel before writing it.
void write_panels(pugi::xml_node panels)
{
    for (int key = 0; key < PANEL_COUNT; ++key) {
        PanelPlacement& panel = benchConfig.panels[key];
        pugi::xml_node node = panels.append_child(panelKeyNames[key]);
        for (const PanelGeometryField& geometry : panelGeometry) {
            // GetPanelAttribute stores into benchConfig, so saving also refreshes the in-memory
            // placement.
            GetPanelAttribute(panel.handle, geometry.attribute, panel.*geometry.field);
            write_int(node, geometry.name, panel.*geometry.field);
        }
    }
}

void read_instruments(pugi::xml_node instruments)
{
    for (int key = 0; key < SLOT_COUNT; ++key) {
        // A slot with no element of its own is left as it was.
        pugi::xml_node node = instruments.child(slotKeyNames[key]);
        for (const SlotAttribute& entry : slotAttributes)
            read_slot_attribute(node, entry, benchConfig.instruments[key]);
    }
}

void write_instruments(pugi::xml_node instruments)
{
    for (int key = 0; key < SLOT_COUNT; ++key) {
        pugi::xml_node node = instruments.append_child(slotKeyNames[key]);
        for (const SlotAttribute& entry : slotAttributes)
            write_slot_attribute(node, entry, benchConfig.instruments[key]);
    }
}

// The CATALOGUE element's attributes, in the order they are written.
const struct {
    const char* name;
    std::string CatalogueServer::*field;
} catalogueAttributes[] = {
    {"host", &CatalogueServer::host},       {"port", &CatalogueServer::port},
    {"dbname", &CatalogueServer::dbname},   {"user", &CatalogueServer::user},
    {"sslmode", &CatalogueServer::sslmode}, {"password", &CatalogueServer::password},
};

// True when the file's group and other users have no access to it.
bool private_to_owner(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// A file without the element names no server, whatever an earlier file named.
void read_catalogue(pugi::xml_node node, const char* path)
{
    // The reset drops the host, password and other values an earlier load set.
    catalogueServer = CatalogueServer{};
    catalogueServer.named = bool(node);
    for (const auto& attribute : catalogueAttributes)
        catalogueServer.*attribute.field = node.attribute(attribute.name).value();
    if (catalogueServer.password.empty()) return;
    // Any group or other permission bit, or a failed stat, leaves the password unusable.
    catalogueServer.passwordUsable = private_to_owner(path);
    if (!catalogueServer.passwordUsable)
        save_LOG(("   ERROR Catalogue password of " + std::string(path) +
                  " not used: other users can read the file (chmod 600 it, or give the password in ~/.pgpass)")
                     .c_str());
}

void write_catalogue(pugi::xml_node root)
{
    // Without a named catalogue no element is written, and empty attributes are left out.
    if (!catalogueServer.named) return;
    pugi::xml_node node = root.append_child("CATALOGUE");
    for (const auto& attribute : catalogueAttributes)
        if (!(catalogueServer.*attribute.field).empty())
            node.append_attribute(attribute.name).set_value((catalogueServer.*attribute.field).c_str());
}

const struct {
    const char* name;
    double SetpointTolerances::*field;
    const char* unit;
} toleranceAttributes[] = {
    {"vin_tolerance", &SetpointTolerances::vin, "V"},
    {"iout_tolerance", &SetpointTolerances::iout, "A"},
};

// A tolerance is a number above 0: anything else is refused with its reason
// and the default kept, since a check that every reading fails (or none can)
// would check nothing.
void read_tolerances(pugi::xml_node node)
{
    // Tolerances go back to their defaults first, so a file without the element uses them.
    setpointTolerances = SetpointTolerances{};
    setpointTolerances.named = bool(node);
    for (const auto& attribute : toleranceAttributes) {
        const pugi::xml_attribute found = node.attribute(attribute.name);
        if (!found) continue;
        double value = 0;
        // "0.05" is taken, while "0", "-1", "inf" or "abc" are refused and the default stays.
        if (read_double(found.value(), value) && std::isfinite(value) && value > 0) {
            setpointTolerances.*attribute.field = value;
            continue;
        }
        save_LOGf("   ERROR <SETPOINT_CHECK %s> holds \"%s\": a tolerance is a number above 0; %g %s kept",
                  attribute.name, found.value(), setpointTolerances.*attribute.field, attribute.unit);
    }
}

void write_tolerances(pugi::xml_node root)
{
    const SetpointTolerances defaults;
    // The element is written when the file named it, or when a value differs from its default.
    if (!setpointTolerances.named && setpointTolerances.vin == defaults.vin && setpointTolerances.iout == defaults.iout)
        return;
    pugi::xml_node node = root.append_child("SETPOINT_CHECK");
    for (const auto& attribute : toleranceAttributes)
        node.append_attribute(attribute.name).set_value(format_double("%.3E", setpointTolerances.*attribute.field).c_str());
}

}  // namespace

CatalogueServer catalogueServer;
SetpointTolerances setpointTolerances;

int load_xml()
{
    char path[PATH_SIZE];
    // When the path cannot be built it is logged as it stands, and nothing is read.
    if (!join_path(path, GetDir().c_str(), BENCH_FILE_NAME)) {
        log_file_failure("Load file config_Korvex.xml", path);
        return -1;
    }
    return load_xml_from(path);
}

int load_xml_from(const char* path)
{
    pugi::xml_document document;
    std::string failure;
    // On a load failure -1 is returned and every global keeps its value.
    if (!load_document(document, path, &failure)) {
        log_file_failure("Load file config_Korvex.xml", path, failure);
        return -1;
    }
    // A missing section gives an empty node, so each reader falls back to the rules of its own.
    pugi::xml_node root = document.document_element();
    read_env(root.child("ENV"));
    read_panels(root.child("PANEL"));
    read_instruments(root.child("INSTRUMENT"));
    read_catalogue(root.child("CATALOGUE"), path);
    read_tolerances(root.child("SETPOINT_CHECK"));
    return 0;
}

int save_xml()
{
    char path[PATH_SIZE];
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("CONFIG");
    // The path and the root are both checked before any section is built.
    if (!join_path(path, GetDir().c_str(), BENCH_FILE_NAME) || !root) {
        log_file_failure("Save file config_Korvex.xml", path);
        return -1;
    }
    write_env(root.append_child("ENV"));
    write_panels(root.append_child("PANEL"));
    write_instruments(root.append_child("INSTRUMENT"));
    write_catalogue(root);
    write_tolerances(root);
    // Any failure to write the file is logged with its path and returns -1.
    if (!save_document(document, path)) {
        log_file_failure("Save file config_Korvex.xml", path);
        return -1;
    }
    return 0;
}
