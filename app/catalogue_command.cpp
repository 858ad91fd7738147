// --import and --query: no window, no instrument; the catalogue the bench
// configuration names or its root directory holds (or the one named by
// --catalogue or TARVOLEN_CATALOGUE).
#include "app/catalogue_command.h"
#include "app/options.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/catalogue.h"
#include "config/bench_file.h"
#include "config/xml_file.h"

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_BAD_INPUT = 2;

constexpr const char* USAGE =
    "Usage: tarvolen --import DIR... [--catalogue TARGET] [--config config_Korvex.xml]\n"
    "       tarvolen --query [FILTER...] [--catalogue TARGET] [--config config_Korvex.xml]\n"
    "\n"
    "  --import DIR...   adds campaign directories to the catalogue (again: replaced)\n"
    "  --query           prints the campaigns found as CSV, the latest first\n"
    "Filters: --device NAME, --revision REV, --bench HOST, --from YYYY-MM-DD,\n"
    "  --to YYYY-MM-DD, --vin-min V, --vin-max V (a point's input voltage within),\n"
    "  --end completed|stopped|failed|running|unknown\n"
    "  --catalogue TARGET  an SQLite file, or a PostgreSQL connection\n"
    "                      (postgresql://host/db or \"host=... dbname=...\");\n"
    "                      by default TARVOLEN_CATALOGUE, else the server the\n"
    "                      bench configuration's CATALOGUE element names, else\n"
    "                      catalogue.sqlite in its root directory\n";

struct CatalogueCommand {
    bool import = false, help = false;
    std::vector<std::string> dirs;
    std::string catalogue, config, vinMin, vinMax;
    CatalogueFilter filter;
};

using CommandOption = ValueOption<CatalogueCommand, CatalogueFilter>;
constexpr CommandOption options[] = {
    {"--catalogue", &CatalogueCommand::catalogue},   {"--config", &CatalogueCommand::config},
    {"--vin-min", &CatalogueCommand::vinMin},        {"--vin-max", &CatalogueCommand::vinMax},
    {"--device", nullptr, &CatalogueFilter::device}, {"--revision", nullptr, &CatalogueFilter::revision},
    {"--bench", nullptr, &CatalogueFilter::bench},   {"--from", nullptr, &CatalogueFilter::from},
    {"--to", nullptr, &CatalogueFilter::to},         {"--end", nullptr, &CatalogueFilter::end},
};

bool read_voltage(const std::string& text, std::optional<double>& value, std::string& error)
{
    if (text.empty()) return true;
    double number = 0;
    if (!read_double(text.c_str(), number)) {
        error = "not a voltage: " + text;
        return false;
    }
    value = number;
    return true;
}

bool parse(int argc, char** argv, CatalogueCommand& command, std::string& error)
{
    command.import = std::string_view(argv[1]) == "--import";
    if (!read_value_options(argc, argv, 2, options, &CatalogueCommand::filter, command, command.help,
                            command.import ? &command.dirs : nullptr, error))
        return false;
    if (command.help) return true;
    if (command.import) {
        for (const CommandOption& option : options)
            if (option.partField && !(command.filter.*option.partField).empty())
                error = std::string(option.name) + " filters a --query";
        if (command.dirs.empty()) error = "--import needs a directory";
    }
    return error.empty() && read_voltage(command.vinMin, command.filter.vinMin, error) &&
           read_voltage(command.vinMax, command.filter.vinMax, error);
}

// The catalogue named, or the one of the bench configuration's root directory.
std::string target_of(const CatalogueCommand& command)
{
    if (!command.catalogue.empty()) return command.catalogue;
    if (!command.config.empty())
        load_xml_from(command.config.c_str());
    else
        load_xml();
    return catalogue_target();
}

int import_dirs(const Catalogue& catalogue, const std::vector<std::string>& dirs)
{
    int status = EXIT_DONE;
    for (const std::string& dir : dirs) {
        std::string failure;
        std::vector<std::string> skipped;
        if (!catalogue_import(catalogue, dir, failure, &skipped)) {
            say("cannot import " + dir + ": " + failure);
            status = EXIT_FAILED;
            continue;
        }
        say("imported " + dir);
        for (const std::string& line : skipped) say("  " + line);
    }
    return status;
}

}  // namespace

bool catalogue_command_asked(int argc, char** argv)
{
    if (argc < 2) return false;
    const std::string_view first = argv[1];
    return first == "--import" || first == "--query";
}

int run_catalogue_command(int argc, char** argv)
{
    CatalogueCommand command;
    std::string error;
    if (!parse(argc, argv, command, error)) {
        say(error);
        std::fputs(USAGE, stderr);
        return EXIT_BAD_INPUT;
    }
    if (command.help) {
        std::fputs(USAGE, stdout);
        return EXIT_DONE;
    }
    Catalogue catalogue;
    const std::string target = target_of(command);
    if (!open_catalogue(target, catalogue, error)) {
        say(std::string("cannot open the catalogue (") + catalogue_engine_for(target).name + "): " + error);
        return EXIT_FAILED;
    }
    if (command.import) return import_dirs(catalogue, command.dirs);
    std::vector<CampaignRecord> found;
    if (!catalogue_find(catalogue, command.filter, found, error)) {
        say("cannot query the catalogue: " + error);
        return EXIT_FAILED;
    }
    const std::string csv = catalogue_csv(found);
    std::fwrite(csv.data(), 1, csv.size(), stdout);
    return EXIT_DONE;
}
