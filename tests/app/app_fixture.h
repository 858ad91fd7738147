// The program started in the test process with the real forms, in a fresh
// working directory, and shut down again after each test.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "model/bench.h"
#include "tests/instruments/fixture.h"

class AppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    void start();     // init_main on the real forms
    void shut_down(); // init_close, once
    std::string work_file(const char* name) const;
    int panel(PanelKey key) const { return benchConfig.panels[key].handle; }
    bool visible(PanelKey key) const;
    std::vector<std::string> panel_log() const;  // the LOG panel, one message a line
    std::vector<std::string> file_log() const;   // velmora.log without its stamps

    std::unique_ptr<QTemporaryDir> workDir;
    bool started = false;
};

// The program on a benchsim bench of its own, its campaign clock a thousand
// times faster: the bench file is written, start() is left to the test (a
// test may set benchsim up first).
class BenchAppTest : public AppTest {
protected:
    void SetUp() override;
    void TearDown() override;

    SimBench bench;
};

std::vector<std::string> unstamped_lines(const std::string& text);
std::string read_text(const std::string& path);
// A bench file with every slot on benchsim's instruments, as the demo bench
// has it; the bench's root directory is the file's own directory.
void write_benchsim_config(const SimBench& bench, const std::string& path);
// benchsim's switches, from its STATE line, as "out=o1,o2,o3,o4 supply=s load=l".
std::string switches_of(const SimBench& bench);
inline constexpr const char* ALL_OFF = "out=0,0,0,0 supply=0 load=0";
// The stop sequence as each switched instrument receives it: zero set-points, outputs off.
extern const std::map<std::string, std::vector<std::string>> stopSequence;
