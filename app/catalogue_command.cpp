// --import and --query: no window, no instrument; the catalogue the bench
// configuration names or its root directory holds (or the one named by
// --catalogue or TARVOLEN_CATALOGUE).
#include "app/catalogue_command.h"
#include "app/options.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/campaign_record.h"
#include "campaign/catalogue.h"
#include "config/bench_file.h"
#include "config/xml_file.h"

namespace {

// Statuses of the catalogue commands; import_dirs lets a status only rise, so a 2 from one
// directory outlasts a later 1.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_BAD_INPUT = 2;

// Printed to the standard error after a parse error, to the standard output for help.
constexpr const char* USAGE =
    "Usage: tarvolen --import DIR... [--catalogue TARGET] [--config config_Korvex.xml]\n"
    "       tarvolen --query [--points] [FILTER...] [--out FILE] [--catalogue TARGET]\n"
    "                [--config config_Korvex.xml]\n"
    "\n"
    "  --import DIR...   adds campaign directories to the catalogue (again: replaced);\n"
    "                    a folder of campaigns adds each campaign inside it\n"
    "  --query           prints the campaigns found as CSV, the latest first\n"
    "  --points          one CSV line per point of the campaigns found instead,\n"
    "                    units in the column names\n"
    "  --out FILE        writes the CSV to FILE (replaced as a whole) instead of\n"
    "                    the standard output\n"
    "Filters: --device TEXT, --serial TEXT, --note TEXT (a part of it, in either\n"
    "  case), --revision REV, --bench HOST, --from DATE, --to DATE (YYYY-MM-DD or\n"
    "  the locale's short form), --vin-min V, --vin-max V (a point's input voltage\n"
    "  within), --end completed|stopped|failed|running|unknown\n"
    "  --catalogue TARGET  an SQLite file, or a PostgreSQL connection\n"
    "                      (postgresql://host/db or \"host=... dbname=...\");\n"
    "                      by default TARVOLEN_CATALOGUE, else the server the\n"
    "                      bench configuration's CATALOGUE element names, else\n"
    "                      catalogue.sqlite in its root directory\n";

// The parsed command: vinMin and vinMax keep the option text until parse turns them into the
// filter's numbers, and dirs is filled only for --import.
struct CatalogueCommand {
    bool import = false, help = false, points = false;
    std::vector<std::string> dirs;
    std::string catalogue, config, vinMin, vinMax, out;
    CatalogueFilter filter;
};

// The one option with no value, so parse removes it before the value options are read.
constexpr std::string_view POINTS_FLAG = "--points";

using CommandOption = ValueOption<CatalogueCommand, CatalogueFilter>;
// Entries whose second member is null write into a CatalogueFilter member (partField); parse walks
// these to refuse filters on an --import.
constexpr CommandOption options[] = {
    {"--catalogue", &CatalogueCommand::catalogue},   {"--config", &CatalogueCommand::config},
    {"--vin-min", &CatalogueCommand::vinMin},        {"--vin-max", &CatalogueCommand::vinMax},
    {"--device", nullptr, &CatalogueFilter::device}, {"--revision", nullptr, &CatalogueFilter::revision},
    {"--bench", nullptr, &CatalogueFilter::bench},   {"--from", nullptr, &CatalogueFilter::from},
    {"--to", nullptr, &CatalogueFilter::to},         {"--end", nullptr, &CatalogueFilter::end},
    {"--serial", nullptr, &CatalogueFilter::serial}, {"--note", nullptr, &CatalogueFilter::note},
    {"--out", &CatalogueCommand::out},
};

// Empty text means the option was not given: the filter keeps no bound and this succeeds;
// otherwise the number read becomes the bound.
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

// A date option's text in ISO form; false with the option and why it is no date.
bool read_date(const char* option, std::string& text, std::string& error)
{
    std::string why;
    // catalogue_date writes the ISO form back into the same string, so a valid date given in the
    // locale's short form ends up stored as YYYY-MM-DD; empty text means no bound.
    if (text.empty() || catalogue_date(text, text, why)) return true;
    error = std::string(option) + ": " + why;
    return false;
}

bool parse(int argc, char** argv, CatalogueCommand& command, std::string& error)
{
    // argv[1] must exist and be the command word, as catalogue_command_asked checks before
    // run_catalogue_command is reached; reading starts at index 2, after it.
    command.import = std::string_view(argv[1]) == "--import";
    // The one option without a value, taken out before the others are read.
    std::vector<char*> arguments(argv, argv + argc);
    // Only the first --points after the command word is taken out.
    const auto flag = std::find(arguments.begin() + 2, arguments.end(), POINTS_FLAG);
    command.points = flag != arguments.end();
    if (command.points) arguments.erase(flag);
    // Bare arguments are collected as directories only for --import; for --query no list is
    // passed.
    if (!read_value_options(int(arguments.size()), arguments.data(), 2, options, &CatalogueCommand::filter, command,
                            command.help, command.import ? &command.dirs : nullptr, error))
        return false;
    if (command.help) return true;
    if (command.import) {
        // Each of these checks overwrites error, so the last failing one is reported: --import
        // --points with no directory says "--import needs a directory".
        for (const CommandOption& option : options)
            if (option.partField && !(command.filter.*option.partField).empty())
                error = std::string(option.name) + " filters a --query";
        if (command.points) error = "--points is for a --query";
        if (!command.out.empty()) error = "--out is for a --query";
        if (command.dirs.empty()) error = "--import needs a directory";
    }
    // Voltages and dates are converted only when no error was found, and the chain stops at the
    // first that fails.
    return error.empty() && read_voltage(command.vinMin, command.filter.vinMin, error) &&
           read_voltage(command.vinMax, command.filter.vinMax, error) &&
           read_date("--from", command.filter.from, error) && read_date("--to", command.filter.to, error);
}

// The catalogue named, or the one of the bench configuration's root directory.
std::string target_of(const CatalogueCommand& command)
{
    // An explicit --catalogue wins and no bench configuration is loaded at all; otherwise the
    // configuration from --config, or the default one, is loaded and catalogue_target picks the
    // target from it.
    if (!command.catalogue.empty()) return command.catalogue;
    if (!command.config.empty())
        load_xml_from(command.config.c_str());
    else
        load_xml();
    return catalogue_target();
}

// Each directory named: a campaign directory, or a folder of them. 2 when
// one holds no campaign at all, else 1 when one could not be imported.
int import_dirs(const Catalogue& catalogue, const std::vector<std::string>& dirs)
{
    // For example, a directory that fails gives 1, then one with no campaign gives 2; in the other
    // order the 2 stays, since max(2, 1) is 2.
    int status = EXIT_DONE;
    for (const std::string& dir : dirs) {
        std::string failure;
        FolderImport report;
        // A folder that cannot be imported at all is reported and the next directory is still
        // tried.
        if (!catalogue_import_folder(catalogue, dir, report, failure)) {
            say("cannot import " + dir + ": " + failure);
            status = std::max(status, EXIT_FAILED);
            continue;
        }
        for (const std::string& imported : report.imported) say("imported " + imported);
        for (const std::string& line : report.partsLeftOut) say("  " + line);
        for (const auto& [skipped, why] : report.skipped) say("skipped " + skipped + ": " + why);
        // Nothing imported and nothing failed means no campaign directory was found within the
        // search depth.
        if (report.imported.empty() && !report.failed) {
            say("cannot import " + dir + ": it holds no campaign directory (" + CAMPAIGN_RECORD_FILE +
                ", consigne.xml or a .dat file) within " + std::to_string(IMPORT_DEPTH) + " levels");
            status = EXIT_BAD_INPUT;
            continue;
        }
        say(dir + ": " + std::to_string(report.imported.size()) + " imported, " +
            std::to_string(report.skipped.size()) + " skipped");
        // Some campaigns inside failed although others were imported: the directory still counts
        // as failed.
        if (report.failed) status = std::max(status, EXIT_FAILED);
    }
    return status;
}

int query(const Catalogue& catalogue, const CatalogueCommand& command)
{
    // The output is opened before the catalogue is read, so an unusable --out fails with 2 before
    // any query runs.
    CatalogueCsvOutput output;
    std::string failure;
    if (!output.open(command.out, failure)) {
        say("cannot write the query: " + failure);
        return EXIT_BAD_INPUT;
    }
    bool read = true;
    if (command.points) {
        // Points are streamed: each piece of text goes straight to the output, and the write's
        // result is handed back to the export.
        read = catalogue_export_points(catalogue, command.filter,
                                       [&output](const std::string& text) { return output.write(text); }, failure);
    } else {
        std::vector<CampaignRecord> found;
        read = catalogue_find(catalogue, command.filter, found, failure);
        // The campaign CSV is built as a whole and written once, only when the find succeeded.
        if (read) output.write(catalogue_csv(found));
    }
    // A read failure with the output still sound is the catalogue's fault; with the output failed,
    // the export stopped because writing failed, which is reported below.
    if (!read && !output.failed()) {
        say("cannot query the catalogue: " + failure);  // a file begun is not put in place
        return EXIT_FAILED;
    }
    // finish is reached only when the read succeeded, so a file begun is finished only after a
    // complete query.
    if (!read || !output.finish()) {
        say("cannot write the query: " + output.reason());
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

}  // namespace

bool catalogue_command_asked(int argc, char** argv)
{
    // Only the first argument decides: --query given later does not count.
    if (argc < 2) return false;
    const std::string_view first = argv[1];
    return first == "--import" || first == "--query";
}

int run_catalogue_command(int argc, char** argv)
{
    CatalogueCommand command;
    std::string error;
    // Bad arguments give 2, with the reason and then the usage.
    if (!parse(argc, argv, command, error)) {
        say(error);
        std::fputs(USAGE, stderr);
        return EXIT_BAD_INPUT;
    }
    if (command.help) {
        std::fputs(USAGE, stdout);
        return EXIT_DONE;
    }
    // The target is resolved only after parsing, so --help never loads a configuration or opens a
    // catalogue.
    Catalogue catalogue;
    const std::string target = target_of(command);
    if (!open_catalogue(target, catalogue, error)) {
        // The message names the engine chosen from the target text, such as SQLite or PostgreSQL.
        say(std::string("cannot open the catalogue (") + catalogue_engine_for(target).name + "): " + error);
        return EXIT_FAILED;
    }
    if (command.import) return import_dirs(catalogue, command.dirs);
    return query(catalogue, command);
}
