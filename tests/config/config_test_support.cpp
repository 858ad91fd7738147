/*
 * Provides the configuration tests' shared helpers: whole-file reading and writing,
 * golden-document lookup and placeholder substitution. The ConfigTest fixture moves each test into
 * a new mkdtemp directory and sends the activity log to a tmpfile. TearDown returns to the
 * previous directory and deletes the scratch tree. logged() rereads the log from its start and
 * returns each line without its time stamp.
 */
#include "tests/config/config_test_support.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "toolkit/log.h"

std::string read_file(const std::string& path)
{
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& content)
{
    // The temporary stream is destroyed at the end of the statement, so the file is complete and
    // closed before the next call reads it.
    std::ofstream(path, std::ios::binary) << content;
}

std::string golden(const char* name)
{
    return read_file(std::string(CONFIG_GOLDEN_DIR) + "/" + name);
}

std::string replace_all(std::string text, const std::string& placeholder, const std::string& value)
{
    // Searching resumes after the inserted value, so a value containing the placeholder is not
    // rescanned. For example, replacing "@" with "@@" in "a@b" gives "a@@b" and stops.
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

void ConfigTest::SetUp()
{
    previousDirectory = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "tv_config_test_XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the created directory's path. If
    // it fails, the assertion ends the test before the working directory is changed.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
    std::filesystem::current_path(directory);
    logFile = tmpfile();
}

void ConfigTest::TearDown()
{
    if (logFile) fclose(logFile);
    logFile = nullptr;
    // The test returns to the previous directory before deleting the scratch tree, so the next
    // test starts from where this one began.
    std::filesystem::current_path(previousDirectory);
    std::filesystem::remove_all(directory);
}

std::vector<std::string> ConfigTest::logged() const
{
    std::vector<std::string> messages;
    if (!logFile) return messages;
    fflush(logFile);
    rewind(logFile);
    char line[4096];
    while (fgets(line, sizeof line, logFile)) {
        std::string message = line;
        // The time stamp runs up to the first space-tab pair, which is cut together with
        // everything before it.
        if (size_t stamp = message.find(" \t"); stamp != std::string::npos) message.erase(0, stamp + 2);
        if (!message.empty() && message.back() == '\n') message.pop_back();
        messages.push_back(message);
    }
    // The log is positioned back at its end so that later messages are appended after the lines
    // already written.
    fseek(logFile, 0, SEEK_END);
    return messages;
}
