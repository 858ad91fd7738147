// What the configuration tests share: a scratch working directory, the lines
// the activity log received, and whole files read and written.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
// A committed expected document of tests/config/golden/.
std::string golden(const char* name);
// Replaces every occurrence of a placeholder.
std::string replace_all(std::string text, const std::string& placeholder, const std::string& value);

// Each test runs in a fresh temporary working directory, removed afterwards,
// with the activity log going to a scratch file.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The messages logged so far, without their time stamps.
    std::vector<std::string> logged() const;
    std::string directory;

private:
    std::string previousDirectory;
};
