/*
 * Shared set-up for the toolkit tests: every callback the panels can name records a Dispatched
 * entry into one global list and then calls the optional onDispatch hook, and actions() reads that
 * list without panel-size events. SetUpTestSuite starts the runtime once and registers the
 * callbacks by name. SetUp clears the records, and TearDown resets the hook, dialog responder,
 * clock speed, panels and temporary directories, so nothing carries over into the next test.
 * FarTimeZone sets TZ for its own lifetime, and as_utc turns UTC fields into a time_t.
 */
#include "tests/toolkit/fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

std::vector<Dispatched> dispatched;
std::function<void(const Dispatched&)> onDispatch;

namespace {

void record(Dispatched entry)
{
    // The entry is stored before the hook runs, so a hook that reads the list sees its own entry.
    dispatched.push_back(entry);
    if (onDispatch) onDispatch(entry);
}

int fixture_control(int panel, Ctrl control, int event, void*, int, int)
{
    record({"fixture_control", panel, std::string(control), event});
    return 0;
}

int fixture_close(int panel, Ctrl control, int event, void*, int, int)
{
    record({"fixture_close", panel, std::string(control), event});
    return 0;
}

int fixture_panel(int panel, int event, void*, int, int)
{
    record({"fixture_panel", panel, "", event});
    return 0;
}

void fixture_menu(int menuBar, MenuItem item, void*, int)
{
    record({"fixture_menu", menuBar, std::string(item), EVENT_COMMIT});
}

std::vector<std::unique_ptr<QTemporaryDir>> tempDirs;

}  // namespace

std::vector<Dispatched> actions()
{
    std::vector<Dispatched> found;
    // EVENT_PANEL_SIZE entries are left out; all others keep their order.
    for (const Dispatched& entry : dispatched)
        if (entry.event != EVENT_PANEL_SIZE) found.push_back(entry);
    return found;
}

void ToolkitTest::SetUpTestSuite()
{
    static char name[] = "toolkit_test";
    static char* argv[] = {name, nullptr};
    // InitCVIRTE must return 1 before any panel call; if it does not, the suite's set-up fails.
    ASSERT_EQ(InitCVIRTE(1, argv), 1);
    RegisterControlCallback("fixture_control", fixture_control);
    RegisterControlCallback("fixture_close", fixture_close);
    RegisterPanelCallback("fixture_panel", fixture_panel);
    RegisterMenuCallback("fixture_menu", fixture_menu);
}

void ToolkitTest::SetUp()
{
    dispatched.clear();
    onDispatch = nullptr;
}

void ToolkitTest::TearDown()
{
    onDispatch = nullptr;
    SetDialogResponder(nullptr);
    SetClockSpeed(1.0);
    DiscardPanels();
    // Dropping the QTemporaryDir objects removes their directories from disk.
    tempDirs.clear();
}

int ToolkitTest::load_top()
{
    top = LoadPanel(0, fixture_bundle(), "TOP");
    EXPECT_GT(top, 0);
    menuBar = LoadMenuBar(top, fixture_bundle(), "MENUBAR");
    EXPECT_GT(menuBar, 0);
    DisplayPanel(top);
    return top;
}

int ToolkitTest::load_child(const char* name)
{
    const int panel = LoadPanel(top, fixture_bundle(), name);
    EXPECT_GT(panel, 0) << name;
    return panel;
}

std::string fixture_bundle() { return FIXTURE_BUNDLE; }

std::string temp_dir()
{
    // Each directory lasts until TearDown clears the list.
    tempDirs.push_back(std::make_unique<QTemporaryDir>());
    return tempDirs.back()->path().toStdString();
}

void write_file(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

FarTimeZone::FarTimeZone()
{
    if (const char* zone = std::getenv("TZ")) previous_ = zone;
    // In POSIX form the offset's sign is reversed, so FAR-13:45 is 13 h 45 min east of UTC.
    setenv("TZ", "FAR-13:45", 1);  // POSIX form: no zone database needed
    tzset();
}

FarTimeZone::~FarTimeZone()
{
    // Restores the earlier TZ, or unsets it if there was none, and tzset makes the change take
    // effect.
    if (previous_)
        setenv("TZ", previous_->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

std::time_t as_utc(int year, int month, int day, int hours, int minutes, int seconds)
{
    std::tm fields = {};
    // tm_year counts from 1900 and tm_mon from 0; timegm reads the fields as UTC whatever TZ is
    // set to.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hours;
    fields.tm_min = minutes;
    fields.tm_sec = seconds;
    return timegm(&fields);
}
