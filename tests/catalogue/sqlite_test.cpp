// The campaign record and the SQLite catalogue, on campaigns run against
// benchsim: what the record keeps (texts byte for byte), what the catalogue
// finds by each filter, a catalogue file that is not SQLite, two writers at
// once, and an import of a folder with damaged files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "campaign/campaign_record.h"
#include "campaign/catalogue.h"
#include "campaign/results.h"
#include "tests/campaign/campaign_bench.h"
#include "tests/catalogue/catalogue_support.h"

namespace fs = std::filesystem;
using testing::Contains;
using testing::HasSubstr;
using testing::UnorderedElementsAreArray;

namespace {

// Texts an operator may type, each to be kept and shown exactly.
const std::string awkwardTexts[] = {
    "board \"rev\" B's",
    "x'); DROP TABLE campaigns; --",
    std::string("caf\xE9 \xFF\xFE latin-1"),
    "line one\nline two\ttab \\ back slash",
    "é, 漢字 and 🙂",
    "",
};

TEST(CampaignRecord, TextsReadBackByteForByte)
{
    for (const std::string& text : awkwardTexts) {
        SCOPED_TRACE(text);
        CampaignRecord record;
        record.device = {text, text + "1", text + "2", text};
        record.endReason = text;
        record.instruments.push_back({"PM", text, text, true});
        const CampaignRecord back = parse_record_text(record_text(record));
        EXPECT_EQ(back.device.name, text);
        EXPECT_EQ(back.device.serial, text + "1");
        EXPECT_EQ(back.device.revision, text + "2");
        EXPECT_EQ(back.device.note, text);
        EXPECT_EQ(back.endReason, text);
        ASSERT_EQ(back.instruments.size(), 1u);
        EXPECT_EQ(back.instruments[0].identity, text);
        EXPECT_EQ(back.instruments[0].resource, text);
        // One line per field: a typed line end never makes a line of its own.
        EXPECT_EQ(record_text(record).find("\nline two"), std::string::npos);
    }
}

// Shown: UTF-8, tabs and line ends as they are, other bytes as \xHH.
TEST(CampaignRecord, TextsAreShownAsTyped)
{
    const std::pair<std::string, std::string> cases[] = {
        {awkwardTexts[0], awkwardTexts[0]},
        {awkwardTexts[2], "caf\\xE9 \\xFF\\xFE latin-1"},
        {awkwardTexts[3], awkwardTexts[3]},
        {awkwardTexts[4], awkwardTexts[4]},
        {std::string("bell\a, escape\x1B[1m, cut \xE6\xBC"), "bell\\x07, escape\\x1B[1m, cut \\xE6\\xBC"},
        {std::string("nul\0end", 7), "nul\\x00end"},
    };
    for (const auto& [typed, shown] : cases) EXPECT_EQ(shown_as_typed(typed), shown);
}

TEST(CampaignRecord, SavedCampaignWritesItBesideTheDataAndTheReportShowsIt)
{
    CatalogueScratch scratch;
    CampaignBench bench(one_step_campaign(3));
    set_device_under_test({awkwardTexts[1], "SN-0042", "B", awkwardTexts[2]});
    const CampaignRun run = run_campaign(scratch.dir.path());
    ASSERT_FALSE(run.dir.empty());
    CampaignRecord record;
    ASSERT_TRUE(read_campaign_record(run.dir.string(), record));
    EXPECT_EQ(record.device.name, awkwardTexts[1]);
    EXPECT_EQ(record.device.serial, "SN-0042");
    EXPECT_EQ(record.device.note, awkwardTexts[2]);
    EXPECT_EQ(record.end, "completed");
    EXPECT_EQ(record.points, 3);
    EXPECT_FALSE(record.host.empty());
    EXPECT_EQ(record.programVersion, "test");
    EXPECT_FALSE(record.ended.empty());
    EXPECT_LE(record.started, record.ended);
    EXPECT_EQ(record.fingerprint, setpoints_fingerprint(one_step_campaign(3)));
    ASSERT_EQ(record.instruments.size(), size_t(SLOT_COUNT));
    for (const RecordedInstrument& instrument : record.instruments) {
        SCOPED_TRACE(instrument.slot);
        EXPECT_TRUE(instrument.connected);
        EXPECT_EQ(instrument.resource, bench.sim.resource(instrument.slot));
        EXPECT_FALSE(instrument.identity.empty());
    }
    const std::string report = campaign_report_html(read_campaign(run.dir.string()));
    EXPECT_THAT(report, HasSubstr("x'); DROP TABLE campaigns; --"));
    EXPECT_THAT(report, HasSubstr("caf\\xE9 \\xFF\\xFE latin-1"));  // the note's bytes that are not UTF-8
    EXPECT_THAT(report, HasSubstr("SN-0042"));
    EXPECT_THAT(report, HasSubstr(record.started));
    EXPECT_THAT(report, HasSubstr("completed"));

    // The catalogue holds the record and the rows of the files.
    std::vector<CampaignRecord> found;
    std::string failure;
    ASSERT_TRUE(catalogue_find(scratch.catalogue(), {}, found, failure)) << failure;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, record.id);
    EXPECT_EQ(found[0].device.name, awkwardTexts[1]);
    EXPECT_EQ(found[0].device.note, awkwardTexts[2]);
    EXPECT_EQ(found[0].points, 3);
    std::vector<CataloguePoint> points;
    ASSERT_TRUE(catalogue_points(scratch.catalogue(), record.id, points, failure)) << failure;
    const std::vector<DataFile> files = data_files(run.dir);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(points.size(), files[0].rows.size());
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_DOUBLE_EQ(points[i].efficiency, files[0].value(i, "Efficiency (%)"));
        EXPECT_DOUBLE_EQ(points[i].vinSet, 12.0);
    }
}

// Campaigns of several devices, revisions, benches, dates and ends, found by each filter.
TEST(SqliteCatalogue, EachFilterFindsItsCampaigns)
{
    CatalogueScratch scratch;
    const std::vector<std::string> ids = run_filter_campaigns(scratch).ids;
    std::string failure;
    for (const FilterCase& row : filter_cases(ids)) {
        SCOPED_TRACE(row.name);
        std::vector<CampaignRecord> found;
        ASSERT_TRUE(catalogue_find(scratch.catalogue(), row.filter, found, failure)) << failure;
        EXPECT_THAT(ids_of(found), UnorderedElementsAreArray(row.expected));
    }
}

TEST(SqliteCatalogue, AFileThatIsNotSqliteLogsOneLineAndTheCampaignIsAddedLater)
{
    CatalogueScratch scratch;
    const fs::path notSqlite = scratch.dir.path() / "not-a-catalogue.sqlite";
    const std::string garbage(4096, 'x');
    std::ofstream(notSqlite) << garbage;
    set_catalogue_target(notSqlite.string());
    CampaignBench bench(one_step_campaign(2));
    const CampaignRun first = run_campaign(scratch.dir.path());
    ASSERT_FALSE(first.dir.empty());
    EXPECT_EQ(data_files(first.dir).at(0).rows.size(), 2u);  // the campaign went on
    long errors = 0;
    for (const std::string& line : first.log) errors += line.find("   ERROR Catalogue sqlite") == 0;
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(read_file(notSqlite), garbage);  // never written over
    EXPECT_THAT(pending_campaigns(), Contains(first.dir.string()));

    // The catalogue is back: the next campaign's start adds the one that waited.
    set_catalogue_target(scratch.catalogueFile.string());
    const CampaignRun second = run_campaign(scratch.dir.path());
    std::vector<CampaignRecord> found;
    std::string failure;
    ASSERT_TRUE(catalogue_find(scratch.catalogue(), {}, found, failure)) << failure;
    EXPECT_EQ(found.size(), 2u);
    for (const CampaignRecord& campaign : found) EXPECT_EQ(campaign.points, 2);
    EXPECT_TRUE(pending_campaigns().empty());
}

// Two benches writing one file at once: each waits for the other, none is lost.
TEST(SqliteCatalogue, TwoWritersAtOnceLoseNothing)
{
    CatalogueScratch scratch;
    const fs::path campaign = make_campaign_dir(scratch.dir.path(), "2026_01_05-10h00m00s", 40);
    scratch.catalogue();  // made before the other bench comes
    // The other bench holds the write lock for a while.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(scratch.catalogueFile.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    std::string failure;
    EXPECT_TRUE(catalogue_import(scratch.catalogue(), campaign.string(), failure)) << failure;
    release.join();
    sqlite3_close(other);

    // Two writers, each its own connection, each adding its own campaigns.
    auto writer = [&](int bench, bool& ok) {
        Catalogue catalogue;
        std::string why;
        ok = open_catalogue(scratch.catalogueFile.string(), catalogue, why);
        for (int i = 0; ok && i < 15; ++i) {
            CampaignRecord record;
            record.id = "bench" + std::to_string(bench) + "-" + std::to_string(i);
            ok = catalogue_save_campaign(catalogue, record, why);
            for (long p = 0; ok && p < 20; ++p) ok = catalogue_add_point(catalogue, record.id, {.index = p}, why);
        }
        EXPECT_TRUE(ok) << why;
    };
    bool ok1 = false, ok2 = false;
    std::thread one(writer, 1, std::ref(ok1)), two(writer, 2, std::ref(ok2));
    one.join();
    two.join();
    std::vector<CampaignRecord> found;
    ASSERT_TRUE(catalogue_find(scratch.catalogue(), {}, found, failure)) << failure;
    EXPECT_EQ(found.size(), 31u);
}

// Another bench holds the file as a campaign starts: the campaign says that
// it waits; Stop ends the wait at once, the bench off, its write given up
// (one error line), and the campaign is added at its end, once the other
// bench has let go.
TEST(SqliteCatalogue, StopEndsTheWaitForAnotherBench)
{
    CatalogueScratch scratch;
    const Catalogue& other = scratch.catalogue();
    std::string failure;
    ASSERT_TRUE(other.run("BEGIN", {}, failure)) << failure;
    CampaignBench bench(one_step_campaign(3));
    CampaignRun run;
    {
        StopPress stop(after_ms(300));
        std::function<bool()> later;  // the other bench lets go well after the Stop
        OnceWhen letGo([&] { return stop.pressed() && (later ? later() : (later = after_ms(300), false)); },
                       [&] { EXPECT_TRUE(other.run("COMMIT", {}, failure)); });
        run = run_campaign(scratch.dir.path());
        EXPECT_TRUE(stop.pressed());
    }
    ASSERT_FALSE(run.dir.empty());
    EXPECT_TRUE(bench.outputs_off());
    EXPECT_TRUE(data_files(run.dir).empty() || data_files(run.dir).at(0).rows.empty());  // stopped before its first point
    long waits = 0, errors = 0;
    for (const std::string& line : run.log) {
        waits += line.find("is being written by another bench, waiting (30 s at most)") != std::string::npos;
        errors += line.find("   ERROR Catalogue sqlite: database is locked") == 0;
    }
    EXPECT_EQ(waits, 1) << "one line for the one wait, however many connections meet it";
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(pending_campaigns().empty());
    std::vector<CampaignRecord> found;
    ASSERT_TRUE(catalogue_find(other, {}, found, failure)) << failure;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].end, "stopped");
}

TEST(SqliteCatalogue, ImportOfAFolderWithDamagedFiles)
{
    CatalogueScratch scratch;
    const fs::path sound = make_campaign_dir(scratch.dir.path(), "2025_03_01-09h30m00s", 4);
    const fs::path damaged = make_campaign_dir(scratch.dir.path(), "2025_03_02-09h30m00s", 4);
    // A row cut short by a power cut, a comment, and a file that is no data file at all.
    fs::path data;
    for (const fs::directory_entry& entry : fs::directory_iterator(damaged))
        if (entry.path().extension() == ".dat") data = entry.path();
    std::string text = read_file(data);
    text.insert(text.find('\n') + 1, "# edited by hand\n");
    text.resize(text.size() - 20);
    std::ofstream(data, std::ios::trunc) << text;
    std::ofstream(damaged / "Ph_4_Vin18.0_Vout_3.0_C0.dat") << "\x01\x02 not data\n";
    fs::remove(damaged / "consigne.xml");
    std::string failure;
    std::vector<std::string> skipped;
    for (const fs::path& dir : {sound, damaged})
        EXPECT_TRUE(catalogue_import(scratch.catalogue(), dir.string(), failure, &skipped)) << failure;
    EXPECT_FALSE(catalogue_import(scratch.catalogue(), (scratch.dir.path() / "missing").string(), failure));
    EXPECT_FALSE(skipped.empty());
    // Imported twice: replaced, not doubled.
    EXPECT_TRUE(catalogue_import(scratch.catalogue(), sound.string(), failure)) << failure;

    std::vector<CampaignRecord> found;
    ASSERT_TRUE(catalogue_find(scratch.catalogue(), {}, found, failure)) << failure;
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].started.substr(0, 10), "2025-03-02");  // from the directory's name
    EXPECT_EQ(found[0].end, "unknown");
    EXPECT_EQ(found[0].points, 3);  // the whole rows only
    EXPECT_EQ(found[1].points, 4);
}

// The tables as the program made them before the bounds were renamed.
constexpr const char* version1Tables[] = {
    "CREATE TABLE campaigns (id TEXT PRIMARY KEY, dir TEXT, device_name TEXT, device_serial TEXT, "
    "device_revision TEXT, note TEXT, host TEXT, program_version TEXT, started TEXT, ended TEXT, end_state TEXT, "
    "end_reason TEXT, points INTEGER, fingerprint TEXT, mode INTEGER, vin_min REAL, vin_max REAL, instruments TEXT)",
    "CREATE TABLE points (campaign TEXT NOT NULL, idx INTEGER NOT NULL, cycle INTEGER, vin_set REAL, target REAL, "
    "vin REAL, iin REAL, pin REAL, vout REAL, iout REAL, pout REAL, efficiency REAL, efficiency_min REAL, "
    "efficiency_max REAL, PRIMARY KEY (campaign, idx))",
    "INSERT INTO campaigns (id, device_name, started, end_state, mode) VALUES ('old', 'BUCK-5V', "
    "'2026-01-02T10:00:00Z', 'completed', 0)",
    // As version 1 held them: efficiency_min the upper bound, efficiency_max the lower.
    "INSERT INTO points VALUES ('old', 0, 0, 12, 5, 12, 1, 12, 5, 2.2288, 11.1446, 92.881, 93.666, 92.099)",
};

std::string sqlite_text(sqlite3* db, const char* sql)
{
    std::string text;
    sqlite3_exec(
        db, sql,
        [](void* out, int columns, char** values, char**) {
            for (int i = 0; i < columns; ++i) *static_cast<std::string*>(out) += (i ? "|" : "") + std::string(values[i] ? values[i] : "");
            return 0;
        },
        &text, nullptr);
    return text;
}

// A catalogue of version 1 is brought to this version in place: its bounds
// under their honest names, the columns it lacked empty, and the old names
// still read as an older program reads them.
TEST(SqliteCatalogue, AnOldCatalogueIsMigratedInPlace)
{
    CatalogueScratch scratch;
    sqlite3* old = nullptr;
    ASSERT_EQ(sqlite3_open(scratch.catalogueFile.c_str(), &old), SQLITE_OK);
    for (const char* statement : version1Tables) ASSERT_EQ(sqlite3_exec(old, statement, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(old);

    const std::vector<CsvRecord> rows = read_csv(export_points(scratch.catalogue()));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("efficiency_lower_pct"), "92.099");
    EXPECT_EQ(rows[0].at("efficiency_pct"), "92.881");
    EXPECT_EQ(rows[0].at("efficiency_upper_pct"), "93.666");
    EXPECT_EQ(rows[0].at("device_name"), "BUCK-5V");
    EXPECT_EQ(rows[0].at("err_pin_W"), "");  // version 1 kept no reading's bound
    EXPECT_EQ(rows[0].at("phases"), "");

    ASSERT_EQ(sqlite3_open(scratch.catalogueFile.c_str(), &old), SQLITE_OK);
    EXPECT_EQ(sqlite_text(old, "PRAGMA user_version"), "2");
    EXPECT_EQ(sqlite_text(old, "SELECT efficiency_lower_pct, efficiency_upper_pct FROM points"), "92.099|93.666");
    EXPECT_EQ(sqlite_text(old, "SELECT efficiency_min, efficiency_max FROM points"), "93.666|92.099");  // an older program
    sqlite3_close(old);

    // Opened again: nothing more to do, the point as it was.
    Catalogue again;
    std::string failure;
    ASSERT_TRUE(open_catalogue(scratch.catalogueFile.string(), again, failure)) << failure;
    std::vector<CataloguePoint> points;
    ASSERT_TRUE(catalogue_points(again, "old", points, failure)) << failure;
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].efficiencyLower, 92.099);
    EXPECT_EQ(points[0].efficiencyUpper, 93.666);
}

// A catalogue a newer program made, and a file that is no SQLite: refused
// with the reason, the file byte for byte as it was.
TEST(SqliteCatalogue, NewerOrDamagedCataloguesAreRefusedAndLeftAsTheyAre)
{
    CatalogueScratch scratch;
    const fs::path newer = scratch.dir.path() / "newer.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE points (x); PRAGMA user_version = 3", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const fs::path damaged = scratch.dir.path() / "damaged.sqlite";
    std::string text = read_file(newer);
    text.replace(0, 16, 16, '\x5A');  // its header overwritten
    std::ofstream(damaged, std::ios::binary) << text;
    const std::pair<fs::path, const char*> cases[] = {
        {newer, "its tables are of version 3, made by a newer program (this one knows version 2); not opened"},
        {damaged, "file is not a database"},
    };
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(path.string());
        const std::string before = read_file(path);
        Catalogue catalogue;
        std::string failure;
        EXPECT_FALSE(open_catalogue(path.string(), catalogue, failure));
        EXPECT_EQ(failure, path.string() + ": " + why);
        EXPECT_EQ(read_file(path), before);
        EXPECT_FALSE(fs::exists(path.string() + "-wal"));
    }
}

// The catalogue is reachable but refuses one waiting campaign (here a
// trigger, as a constraint or a full disk would): that one stays in the
// pending list and is added once the catalogue takes it; the others are added at once.
TEST(SqliteCatalogue, AWaitingCampaignTheCatalogueRefusesStaysPending)
{
    CatalogueScratch scratch;
    CampaignRecord refused, taken;
    refused.id = "refused", refused.started = "2026-01-01T08:00:00Z";
    taken.id = "taken", taken.started = "2026-01-02T08:00:00Z";
    const fs::path refusedDir = make_campaign_dir(scratch.dir.path(), "2026_01_01-09h00m00s", 2, &refused);
    const fs::path takenDir = make_campaign_dir(scratch.dir.path(), "2026_01_02-09h00m00s", 2, &taken);
    std::ofstream(pending_list_path()) << refusedDir.string() << "\n" << takenDir.string() << "\n";
    std::string failure;
    ASSERT_TRUE(scratch.catalogue().run("CREATE TRIGGER refuse BEFORE INSERT ON campaigns WHEN NEW.id = 'refused' "
                                        "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END",
                                        {}, failure))
        << failure;
    EXPECT_FALSE(catalogue_flush_pending(failure));
    EXPECT_THAT(pending_campaigns(), testing::ElementsAre(refusedDir.string()));
    std::vector<CampaignRecord> found;
    ASSERT_TRUE(catalogue_find(scratch.catalogue(), {}, found, failure)) << failure;
    EXPECT_THAT(ids_of(found), testing::ElementsAre("taken"));

    ASSERT_TRUE(scratch.catalogue().run("DROP TRIGGER refuse", {}, failure)) << failure;
    EXPECT_TRUE(catalogue_flush_pending(failure)) << failure;
    EXPECT_TRUE(pending_campaigns().empty());
    ASSERT_TRUE(catalogue_find(scratch.catalogue(), {}, found, failure)) << failure;
    EXPECT_THAT(ids_of(found), testing::ElementsAre("taken", "refused"));
}

}  // namespace
