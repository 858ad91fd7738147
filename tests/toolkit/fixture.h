// A run-time for the toolkit tests, the fixture forms (TOP with its MDI area
// and menu bar, KINDS with one control of every kind, LOG) and a record of
// every callback the toolkit dispatched.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/toolkit_qt.h"

struct Dispatched {
    std::string callback;  // fixture_control, fixture_close, fixture_panel or fixture_menu
    int handle;            // panel, or menu bar
    std::string role;      // control or menu item; empty for a panel event
    int event;
};

class ToolkitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    int load_top();                   // TOP, shown, with its menu bar in menuBar
    int load_child(const char* name); // a child of TOP, hidden

    int top = 0;
    int menuBar = 0;
};

// What the fixture callbacks saw, in order, and what they run besides recording.
extern std::vector<Dispatched> dispatched;
extern std::function<void(const Dispatched&)> onDispatch;
// The dispatched events without the panel size changes that showing panels brings.
std::vector<Dispatched> actions();

// The fixture bundle, and a fresh temporary directory per test.
std::string fixture_bundle();
std::string temp_dir();
void write_file(const std::string& path, const QByteArray& bytes);

// The time zone set, for the scope, to one 13 h 45 min ahead of UTC, so that
// local time is far from UTC whatever zone the machine is in.
class FarTimeZone {
public:
    static constexpr std::time_t OFFSET = 13 * 3600 + 45 * 60;
    FarTimeZone();
    ~FarTimeZone();
    FarTimeZone(const FarTimeZone&) = delete;
    FarTimeZone& operator=(const FarTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

// A calendar date and time counted in seconds as if it were UTC: in the far
// zone, a reading of the local time taken at t gives t + FarTimeZone::OFFSET.
std::time_t as_utc(int year, int month, int day, int hours, int minutes, int seconds);
