// A run that cannot be made safe is refused before the first byte reaches an
// instrument, with its reason: lock directories and lock files a hostile
// user prepared (the file they point at is left as it was), the bench held
// by another program under another spelling of its addresses, a resume
// directory that is refused, an --out too long for the campaign's files.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>

#include "campaign/result_files.h"
#include "campaign/resume.h"
#include "config/setpoint_file.h"
#include "driver/resource_lock.h"
#include "driver/resource_name.h"
#include "tests/app/app_fixture.h"
#include "tests/app/program_run.h"
#include "tests/campaign/campaign_bench.h"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// The uid that owns the links and files planted in the cases below.
constexpr uid_t OTHER_USER = 65534;  // nobody: the hostile second user
constexpr const char* VICTIM_TEXT = "root's own data\n";
// Every slot name, each held by hold_the_bench and each checked for commands.
const char* const benchSlots[] = {"POWER", "LOAD", "AFG", "AFG_2", "PM"};

// Content, mode bits and owner of a path; the defaulted == compares two snapshots field by field
// to show whether the file changed.
struct FileState {
    std::string bytes;
    mode_t mode = 0;
    uid_t owner = 0;
    bool operator==(const FileState&) const = default;
};

FileState state_of(const fs::path& path)
{
    struct stat status {};
    // lstat describes a link itself instead of its target; on failure the zero-initialised status
    // leaves mode and owner at 0.
    lstat(path.c_str(), &status);
    return {read_text(path.string()), status.st_mode, status.st_uid};
}

// The name of the lock file for a resource string, as the lock cases place their files by it.
std::string key_of(const std::string& resource)
{
    ResourceName name;
    std::string why;
    parse_resource_name(resource.c_str(), name, why);
    return resource_lock_key(name);
}

// The bench, its files and a lock directory the test prepares for each case;
// the lock directories live where the other user may reach them.
class RefusedBeforeBench : public testing::Test {
public:
    // Lock directories go under a per-process directory in the system temp directory, 0755 so uid
    // 65534 can reach them; victim is a 0600 file of known text whose state each case compares
    // before and after.
    void SetUp() override
    {
        locks = fs::temp_directory_path() / ("tarvolen-refused-" + std::to_string(getpid()));
        fs::create_directory(locks);
        fs::permissions(locks, fs::perms(0755));
        victim = work("victim");
        std::ofstream(victim) << VICTIM_TEXT;
        chmod(victim.c_str(), 0600);
        write_benchsim_config(bench, work("config_Korvex.xml"));
        // save_consigne_xml writes the set-points held in consigne, so they are assigned first.
        consigne = one_step_campaign(1);
        ASSERT_EQ(save_consigne_xml(work("consigne_run.xml").c_str()), 0);
    }
    void TearDown() override
    {
        // The locks are released before the directory holding their files is removed.
        held.clear();
        // Unset so a later test in this process does not take locks in a removed directory.
        unsetenv("TARVOLEN_LOCK_DIR");
        fs::remove_all(locks);
    }

    std::string work(const std::string& name) const { return (workDir.path() + "/").toStdString() + name; }
    // A lock directory of root's: sticky and open to all (shared), or its own.
    fs::path lock_dir(const char* name, mode_t mode, uid_t owner = 0)
    {
        // lock_dir also sets lockDir, which run hands the program as TARVOLEN_LOCK_DIR, so the
        // directory made last is the one used.
        const fs::path dir = locks / name;
        fs::create_directory(dir);
        // chmod after creation gives the exact mode, which the umask could otherwise cut; chown to
        // another uid needs the privilege to change owners.
        chmod(dir.c_str(), mode);
        chown(dir.c_str(), owner, owner);
        lockDir = dir;
        return dir;
    }
    fs::path lock_file(const fs::path& dir, const char* slot) const { return dir / key_of(bench.resource(slot)); }
    // The bench file with every address spelt `host` instead of 127.0.0.1.
    void spell_addresses(const std::string& host)
    {
        const std::string text = std::regex_replace(read_text(work("config_Korvex.xml")), std::regex("::127\\.0\\.0\\.1::"),
                                                    "::" + host + "::");
        std::ofstream(work("config_Korvex.xml")) << text;
    }
    // This test process holds the bench, as a first program would.
    void hold_the_bench()
    {
        // The locks are taken with TARVOLEN_LOCK_DIR pointing at lockDir, the same directory run
        // gives the program.
        setenv("TARVOLEN_LOCK_DIR", lockDir.c_str(), 1);
        for (const char* slot : benchSlots) {
            ResourceName name;
            std::string why;
            ASSERT_EQ(parse_resource_name(bench.resource(slot).c_str(), name, why), VI_SUCCESS);
            // Each lock stays in held until TearDown, so the bench stays held while the program
            // runs.
            held.push_back(std::make_unique<ResourceLock>());
            ASSERT_EQ(held.back()->take(name, why), VI_SUCCESS) << why;
        }
    }
    ProgramOutcome run(const std::vector<std::string>& arguments)
    {
        ProgramRun program;
        program.environment = program_environment(false);
        program.environment.insert("TARVOLEN_LOCK_DIR", QString::fromStdString(lockDir.string()));
        ProgramOutcome outcome = program.run(FAST_BINARY, arguments, workDir.path());
        // A crashed run counts as status -1, which no case expects.
        if (outcome.crashed) outcome.status = -1;
        return outcome;
    }
    void expect_nothing_sent()
    {
        // Empty command lists on every slot show the refusal came before anything was written to
        // an instrument.
        for (const char* slot : benchSlots) EXPECT_THAT(bench.commands(slot), IsEmpty()) << slot;
    }

    QTemporaryDir workDir;
    SimBench bench{{"--noise", "0"}};
    fs::path locks, lockDir, victim;
    std::vector<std::unique_ptr<ResourceLock>> held;
};

// ---- the lock directory and its files ------------------------------------------

struct HostileLocks {
    const char* what;
    std::function<void(RefusedBeforeBench&)> prepare;
    // 2 in the cases where a lock directory or lock file is refused, 1 where the bench is found in
    // use.
    int status;
    const char* reason;  // on the standard error
};

// PrintTo names a case by what, so gtest's messages show that name instead of raw bytes.
void PrintTo(const HostileLocks& c, std::ostream* out) { *out << c.what; }

// The other user's link, named as the supply's lock file, to root's file.
void link_supply_lock_to_victim(RefusedBeforeBench& t, const fs::path& dir)
{
    // The link takes the name of the POWER slot's lock file; lchown changes the owner of the link,
    // not of victim.
    const fs::path link = t.lock_file(dir, "POWER");
    fs::create_symlink(t.victim, link);
    lchown(link.c_str(), OTHER_USER, OTHER_USER);
}

const HostileLocks hostileLocks[] = {
    {"link_in_a_shared_directory",
     [](RefusedBeforeBench& t) { link_supply_lock_to_victim(t, t.lock_dir("L", 01777)); }, 2,
     "is a symbolic link"},
    {"link_in_a_directory_another_user_made",
     [](RefusedBeforeBench& t) { link_supply_lock_to_victim(t, t.lock_dir("L", 0755, OTHER_USER)); }, 2,
     "is owned by uid 65534, neither root nor this user"},
    {"directory_open_to_all_without_sticky_bit",
     [](RefusedBeforeBench& t) { link_supply_lock_to_victim(t, t.lock_dir("L", 0777)); }, 2,
     "may be written by others and is not a sticky directory of root's"},
    {"lock_directory_is_a_link",
     [](RefusedBeforeBench& t) {
         // real is the directory proper; L is a link to it owned by uid 65534, and lockDir is
         // repointed at the link so the program is given the link.
         const fs::path real = t.lock_dir("real", 0755);
         link_supply_lock_to_victim(t, real);
         fs::create_directory_symlink(real, t.locks / "L");
         lchown((t.locks / "L").c_str(), OTHER_USER, OTHER_USER);
         t.lockDir = t.locks / "L";
     },
     2, "is a symbolic link"},
    {"hard_link_to_the_victim",
     [](RefusedBeforeBench& t) {
         const fs::path dir = t.lock_dir("L", 0755);
         // A hard link gives victim a second name inside the lock directory, with the same
         // contents and owner.
         ASSERT_EQ(link(t.victim.c_str(), t.lock_file(dir, "POWER").c_str()), 0);
     },
     2, "has other names (hard links)"},
    {"lock_file_is_a_directory",
     [](RefusedBeforeBench& t) { fs::create_directory(t.lock_file(t.lock_dir("L", 0755), "PM")); }, 2,
     "cannot be opened: Is a directory"},
    {"lock_file_of_another_user_in_a_shared_directory",
     [](RefusedBeforeBench& t) {
         // A file owned by uid 65534 already sits under the LOAD lock's name in a sticky, shared
         // directory.
         const fs::path file = t.lock_file(t.lock_dir("L", 01777), "LOAD");
         std::ofstream(file) << "planted\n";
         chown(file.c_str(), OTHER_USER, OTHER_USER);
     },
     2, "belongs to uid 65534"},
    {"bench_held_and_written_127_1",
     [](RefusedBeforeBench& t) {
         t.lock_dir("L", 01777);
         t.hold_the_bench();
         // The program's bench file now names the held instruments with addresses spelt 127.1; the
         // case expects "in use by", which needs both spellings to reach the same lock.
         t.spell_addresses("127.1");
     },
     1, "in use by "},
    {"bench_held_and_written_2130706433",
     [](RefusedBeforeBench& t) {
         t.lock_dir("L", 01777);
         t.hold_the_bench();
         t.spell_addresses("2130706433");
     },
     1, "in use by "},
    {"held_lock_file_replaced_by_the_other_user",
     [](RefusedBeforeBench& t) {
         const fs::path dir = t.lock_dir("L", 01777);
         t.hold_the_bench();
         const fs::path planted = dir / "planted";
         // flush creates the empty planted file.
         std::ofstream(planted).flush();
         chown(planted.c_str(), OTHER_USER, OTHER_USER);
         // The sticky bit lets only a file's owner, the directory's owner or root rename over it,
         // so mv run as uid 65534 onto the lock this process holds must fail and the bench stays
         // held.
         const std::string replace = "setpriv --reuid=65534 --regid=65534 --clear-groups mv -f " + planted.string() +
                                     " " + t.lock_file(dir, "POWER").string() + " 2>/dev/null";
         EXPECT_NE(std::system(replace.c_str()), 0) << "the sticky directory let the other user replace the lock";
     },
     1, "in use by "},
};

class HostileLockRun : public RefusedBeforeBench, public testing::WithParamInterface<HostileLocks> {};

TEST_P(HostileLockRun, IsRefusedWithItsReasonNothingSentAndNoFileOutsideChanged)
{
    const FileState before = state_of(victim);
    ASSERT_NO_FATAL_FAILURE(GetParam().prepare(*this));
    const ProgramOutcome outcome = run({"--run", work("consigne_run.xml"), "--out", work("data")});
    EXPECT_EQ(outcome.status, GetParam().status) << outcome.errors;
    EXPECT_THAT(outcome.errors, HasSubstr(GetParam().reason));
    EXPECT_THAT(outcome.errors, HasSubstr(": nothing was sent to "));
    expect_nothing_sent();
    EXPECT_TRUE(state_of(victim) == before) << "the victim file changed";
    // The --out directory may exist, but only empty.
    EXPECT_FALSE(fs::exists(work("data")) && !fs::is_empty(work("data"))) << "a campaign directory was made";
}

// The generator names each instance by what, e.g.
// Cases/HostileLockRun.IsRefusedWithItsReasonNothingSentAndNoFileOutsideChanged/link_in_a_shared_directory.
INSTANTIATE_TEST_SUITE_P(Cases, HostileLockRun, testing::ValuesIn(hostileLocks),
                         [](const testing::TestParamInfo<HostileLocks>& info) { return std::string(info.param.what); });

// ---- what the run is to write ------------------------------------------------

struct RefusedWrite {
    const char* what;
    // Prepares the case and gives the arguments of the run.
    std::function<std::vector<std::string>(RefusedBeforeBench&)> prepare;
    const char* reason;  // on the standard error
};

void PrintTo(const RefusedWrite& c, std::ostream* out) { *out << c.what; }

// A campaign directory as a campaign left it after its start: the set-points'
// copy and their grid, nothing measured yet.
fs::path started_campaign(RefusedBeforeBench& t)
{
    // Reassigns the shared consigne, which the case that edits the set-points then changes.
    const fs::path dir = t.work("campaign");
    fs::create_directory(dir);
    consigne = one_step_campaign(1);
    save_consigne_xml((dir / "consigne.xml").c_str());
    // grid.txt is written from the same set-points as consigne.xml, so the two agree until a case
    // edits one.
    std::ofstream(dir / "grid.txt") << grid_text(consigne);
    std::ofstream(dir / "log.txt") << "START\n";
    return dir;
}

// Reads the resume plan of dir for the name of its first step's data file, or "none" when the plan
// has no steps.
std::string first_step_file(const fs::path& dir)
{
    ResumePlan plan;
    std::string failure;
    EXPECT_EQ(read_resume_plan(dir.string(), BenchConfig{}, plan, failure), 0) << failure;
    release_campaign_dir();
    return plan.steps.empty() ? "none" : plan.steps.front().file;
}

const RefusedWrite refusedWrites[] = {
    {"resume_of_set_points_edited_since_the_start",
     [](RefusedBeforeBench& t) -> std::vector<std::string> {
         const fs::path dir = started_campaign(t);
         // Vin_STOP raised by 6 after the start, so the saved copy no longer matches the grid
         // written from the old value.
         consigne.Vin_STOP += 6;
         save_consigne_xml((dir / "consigne.xml").c_str());
         return {"--resume", dir.string()};
     },
     "its set-points no longer match its data files"},
    {"resume_with_a_step_file_linked_outside",
     [](RefusedBeforeBench& t) -> std::vector<std::string> {
         const fs::path dir = started_campaign(t);
         // The link stands where the first step's data file would be written.
         fs::create_symlink(t.victim, dir / first_step_file(dir));
         return {"--resume", dir.string()};
     },
     "a symbolic link"},
    {"resume_with_log_txt_linked_outside",
     [](RefusedBeforeBench& t) -> std::vector<std::string> {
         const fs::path dir = started_campaign(t);
         // log.txt is removed first, as create_symlink fails on an existing name.
         fs::remove(dir / "log.txt");
         fs::create_symlink(t.victim, dir / "log.txt");
         return {"--resume", dir.string()};
     },
     "its log.txt is a symbolic link"},
    {"out_too_long_for_the_data_files",
     [](RefusedBeforeBench& t) -> std::vector<std::string> {
         // Grows the path by components of at most 200 'a's until its length reaches PATH_SIZE -
         // 50: were PATH_SIZE 1024, a 40-character start ending in '/' grows to 240, 441, 642,
         // 843, then a 130-character component gives 974.
         fs::path deep = t.work("");
         while (deep.string().size() + 1 < size_t(PATH_SIZE) - 50)
             deep /= std::string(std::min<size_t>(200, PATH_SIZE - 51 - deep.string().size()), 'a');
         fs::create_directories(deep);
         return {"--run", t.work("consigne_run.xml"), "--out", deep.string()};
     },
     "pass the system's limit of"},
};

class RefusedWriteRun : public RefusedBeforeBench, public testing::WithParamInterface<RefusedWrite> {};

TEST_P(RefusedWriteRun, IsRefusedWithItsReasonAndNothingSent)
{
    // A 0755 directory of root's, so the lock is not what gets refused here.
    lock_dir("L", 0755);
    const FileState before = state_of(victim);
    const std::vector<std::string> arguments = GetParam().prepare(*this);
    const ProgramOutcome outcome = run(arguments);
    EXPECT_EQ(outcome.status, 2) << outcome.errors;
    EXPECT_THAT(outcome.errors, HasSubstr(GetParam().reason));
    // The reason also reaches the log in the working directory as an "   ERROR " line.
    EXPECT_THAT(unstamped_lines(read_text(work("velmora.log"))),
                testing::Contains(testing::AllOf(testing::StartsWith("   ERROR "), HasSubstr(GetParam().reason))));
    expect_nothing_sent();
    EXPECT_TRUE(state_of(victim) == before) << "the victim file changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedWriteRun, testing::ValuesIn(refusedWrites),
                         [](const testing::TestParamInfo<RefusedWrite>& info) { return std::string(info.param.what); });

}  // namespace
