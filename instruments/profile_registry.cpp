// Choosing a slot's profile: the built-in profiles and those of the profile
// files, and which of them each slot speaks with.
#include "instruments/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include "instruments/builtin_profiles.h"
#include "model/bench.h"
#include "toolkit/log.h"

#ifndef TARVOLEN_PROFILE_DIR
// Second directory searched for profile files; a build may define its own. profile_directories
// lists it after the bench's racine.
#define TARVOLEN_PROFILE_DIR "/usr/local/share/tarvolen/profiles"
#endif

namespace {

// Shared: a slot keeps speaking with its profile when the files are read again.
std::vector<std::shared_ptr<const Profile>> builtInList;
// Profiles from files that parsed and passed the duplicate checks. Each load_profiles rebuilds
// this from empty.
std::vector<std::shared_ptr<const Profile>> fileProfiles;
// Log lines for the files refused by the last load, handed out by refused_profiles.
std::vector<std::string> refusals;
// Directories of the last load; refresh_profiles reloads when profile_directories no longer equals
// this list.
std::vector<std::string> loadedFrom;
// Set by the first load_profiles and never cleared, so refresh_profiles loads at least once.
bool filesLoaded = false;

// Parses the built-in tables on first use and returns the cached list on every later call. A
// built-in that does not parse writes its row and reason to stderr and stops the program at once.
const std::vector<std::shared_ptr<const Profile>>& built_ins()
{
    if (!builtInList.empty()) return builtInList;
    for (const std::span<const ProfileRow> table : builtin_profile_tables()) {
        ProfileRows rows;
        // Rows are numbered from 1, so table entry 0 is reported as row 1.
        for (size_t i = 0; i < table.size(); ++i) rows.push_back({int(i + 1), {table[i].key, table[i].value}});
        Profile profile;
        ProfileError error;
        if (!parse_profile_rows(rows, true, "built-in", profile, error, int(table.size()))) {
            fprintf(stderr, "built-in profile, row %d: %s\n", error.line, error.reason.c_str());
            abort();
        }
        builtInList.push_back(std::make_shared<const Profile>(std::move(profile)));
    }
    return builtInList;
}

// Two profiles claim the same instruments when role, manufacturer, model and prefix flag all
// match. A fallback never matches, so fallbacks are never treated as duplicates here.
bool same_identity(const Profile& a, const Profile& b)
{
    return a.role == b.role && !a.fallback && !b.fallback && a.manufacturer == b.manufacturer &&
           a.model == b.model && a.modelPrefix == b.modelPrefix;
}

// Reads a file of at most the size limit: no link, a regular file. Opened
// without waiting: a FIFO or a device named like a profile is refused at
// once rather than left to block the program. Empty when read, else the
// reason.
std::string read_profile_file(const std::string& path, std::string& text)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string("cannot be opened: ") + strerror(errno);
    struct stat info = {};
    std::string fault;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        fault = "not a regular file";
    } else if (size_t(info.st_size) > PROFILE_FILE_LIMIT) {
        fault = "larger than " + std::to_string(PROFILE_FILE_LIMIT) + " bytes";
    } else {
        // The buffer is sized from fstat. If the file shrinks before it is read, the loop stops at
        // a short read and the file is reported as not read whole.
        text.resize(size_t(info.st_size));
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = read(fd, text.data() + got, text.size() - got);
            // End of file (0) or an error (-1) ends the loop; the count check after it decides.
            if (n <= 0) break;
            got += size_t(n);
        }
        if (got != text.size()) fault = "could not be read whole";
    }
    close(fd);
    return fault;
}

void refuse(const std::string& path, int line, const std::string& reason)
{
    char text[1024];
    snprintf(text, sizeof text, "   ERROR Profile %s line %d: %s", path.c_str(), line, reason.c_str());
    refusals.push_back(text);
    save_LOGf("PROFILE %s ", path.c_str());
    save_LOG("  FAIL");
    save_LOG(text);
}

// How well a profile fits an identity: 0 not at all, larger is closer.
size_t fit(const Profile& profile, ProfileRole role, const char* manufacturer, const char* model)
{
    // Example: model "AB12" scores SIZE_MAX against an exact "AB12" profile, 4 against prefix
    // "AB1" and 3 against prefix "AB". An exact match therefore beats any prefix, and a longer
    // prefix beats a shorter one. The +1 keeps an empty prefix above 0, so it matches every model
    // of that manufacturer.
    if (profile.role != role || profile.fallback || profile.manufacturer != manufacturer) return 0;
    if (!profile.modelPrefix) return profile.model == model ? std::numeric_limits<size_t>::max() : 0;
    return strncmp(model, profile.model.c_str(), profile.model.size()) == 0 ? profile.model.size() + 1 : 0;
}

Instrument& slot_at(int slotIndex) { return benchConfig.instruments[slotIndex]; }

// Holding a shared_ptr here keeps a file profile alive after load_profiles clears fileProfiles.
// Null until slot_profile or choose_slot_profile fills it.
std::shared_ptr<const Profile> slotProfiles[SLOT_COUNT];

std::vector<std::shared_ptr<const Profile>> all_profiles()
{
    // Copies the built-in list, then adds the file profiles in load order. A new vector is built
    // on each call.
    std::vector<std::shared_ptr<const Profile>> all = built_ins();
    all.insert(all.end(), fileProfiles.begin(), fileProfiles.end());
    return all;
}

const std::shared_ptr<const Profile>& shared_fallback(ProfileRole role)
{
    // Returns a reference into builtInList. That list is filled once and never changed afterwards,
    // so the reference stays valid.
    for (const auto& profile : built_ins())
        if (profile->role == role && profile->fallback) return profile;
    abort();  // every role has one: the tables above
}

// The best match of an identity, else the role's fallback.
std::shared_ptr<const Profile> best_profile(ProfileRole role, const char* manufacturer, const char* model)
{
    // bestFit starts at 0, so a profile that fits 0 is never taken. Only a strictly closer fit
    // replaces the current best, so on equal scores the earlier profile (built-ins before files)
    // is kept.
    std::shared_ptr<const Profile> best;
    size_t bestFit = 0;
    for (const auto& profile : all_profiles()) {
        const size_t closeness = fit(*profile, role, manufacturer, model);
        if (closeness > bestFit) {
            best = profile;
            bestFit = closeness;
        }
    }
    return best ? best : shared_fallback(role);
}

std::shared_ptr<const Profile> named_profile(ProfileRole role, const std::string& name)
{
    // Returns the first profile of the role whose name matches exactly, or null when none does.
    for (const auto& profile : all_profiles())
        if (profile->role == role && profile->name == name) return profile;
    return nullptr;
}
// Profile name set per slot by pick_slot_profile; empty means the slot is matched by its identity.
std::string slotPicks[SLOT_COUNT];

}  // namespace

// The bench's racine comes first, then the install directory. load_profiles skips an empty racine.
std::vector<std::string> profile_directories() { return {benchConfig.racine, TARVOLEN_PROFILE_DIR}; }

void refresh_profiles()
{
    // Reloads only on first use or when the directory list changes. Files edited in place under
    // the same directories are not read again by this call.
    if (!filesLoaded || loadedFrom != profile_directories()) load_profiles(profile_directories());
}

void load_profiles(const std::vector<std::string>& directories)
{
    // Fills builtInList before the duplicate checks below, which read that list directly. The
    // state is then reset, so a load that finds no files leaves no old file profiles behind.
    built_ins();
    fileProfiles.clear();
    refusals.clear();
    loadedFrom = directories;
    filesLoaded = true;
    struct Candidate {
        Profile profile;
        int identityLine;
        bool refused = false;
    };
    std::vector<Candidate> candidates;
    for (const std::string& directory : directories) {
        std::error_code ec;
        // A missing path, a non-directory or a stat error reported in ec skips the directory
        // without a refusal.
        if (directory.empty() || !std::filesystem::is_directory(directory, ec)) continue;
        std::vector<std::string> paths;
        // With the error_code form, a failure to open the directory gives an empty iteration
        // instead of throwing.
        for (const auto& entry : std::filesystem::directory_iterator(directory, ec))
            if (entry.path().extension() == ".profile") paths.push_back(entry.path().string());
        // Sorting makes files load, log and get refused in the same order on every run, whatever
        // order the directory lists them in.
        std::sort(paths.begin(), paths.end());
        for (const std::string& path : paths) {
            std::string text;
            if (std::string fault = read_profile_file(path, text); !fault.empty()) {
                refuse(path, 0, fault);
                continue;
            }
            Profile profile;
            ProfileError error;
            if (!parse_profile(text, path, profile, error)) {
                refuse(path, error.line, error.reason);
                continue;
            }
            // Keeps the row that states the identity, so a duplicate refusal points at that row.
            candidates.push_back({std::move(profile), profile_identity_line(text)});
        }
    }
    // Two profiles of one identity: neither is taken, the bench cannot tell which is meant.
    for (size_t i = 0; i < candidates.size(); ++i) {
        // A file that clashes with a built-in, by identity or by role and name, is refused; the
        // built-in always stays.
        for (const auto& shared : builtInList)
            if (const Profile& builtIn = *shared; same_identity(candidates[i].profile, builtIn) ||
                (candidates[i].profile.role == builtIn.role && candidates[i].profile.name == builtIn.name)) {
                refuse(candidates[i].profile.origin, candidates[i].identityLine,
                       "same identity or model name as the built-in profile '" + builtIn.name + "'");
                candidates[i].refused = true;
            }
        // Each file of a clashing pair is refused on its own turn. For example, a.profile and
        // b.profile with one exact model: i=0 refuses a and names b, then i=1 refuses b and names
        // a. The break keeps it to one file-to-file refusal per file.
        for (size_t j = 0; j < candidates.size(); ++j) {
            if (i == j) continue;
            const Profile& a = candidates[i].profile;
            const Profile& b = candidates[j].profile;
            if (same_identity(a, b) || (a.role == b.role && a.name == b.name)) {
                refuse(a.origin, candidates[i].identityLine, "same identity or model name as " + b.origin);
                candidates[i].refused = true;
                break;
            }
        }
    }
    // Accepted profiles become shared pointers, in sorted directory order.
    for (Candidate& candidate : candidates) {
        if (candidate.refused) continue;
        save_LOGf("PROFILE %s ", candidate.profile.origin.c_str());
        save_LOG("  OK");
        fileProfiles.push_back(std::make_shared<const Profile>(std::move(candidate.profile)));
    }
}

// The raw pointers stay valid only while something holds the profiles: a reload frees any file
// profile that no slot holds.
std::vector<const Profile*> known_profiles()
{
    std::vector<const Profile*> all;
    for (const auto& profile : all_profiles()) all.push_back(profile.get());
    return all;
}

const std::vector<std::string>& refused_profiles() { return refusals; }

const Profile& fallback_profile(ProfileRole role) { return *shared_fallback(role); }

// May refer to a file profile, which lives only while fileProfiles or a slot holds it.
const Profile& profile_for(ProfileRole role, const char* manufacturer, const char* model)
{
    return *best_profile(role, manufacturer, model);
}

const Profile* profile_named(ProfileRole role, const std::string& name) { return named_profile(role, name).get(); }

ProfileRole slot_role(int slotIndex)
{
    // POWER maps to Supply, LOAD to Load and PM to Meter. Every other index, including one out of
    // range, maps to Generator.
    switch (slotIndex) {
    case POWER: return ProfileRole::Supply;
    case LOAD: return ProfileRole::Load;
    case PM: return ProfileRole::Meter;
    default: return ProfileRole::Generator;
    }
}

const Profile& slot_profile(int slotIndex)
{
    // An index out of range gets the Generator fallback instead of reading past the array.
    if (slotIndex < 0 || slotIndex >= SLOT_COUNT) return fallback_profile(ProfileRole::Generator);
    // A slot not yet chosen speaks with its role's fallback until choose_slot_profile runs.
    if (!slotProfiles[slotIndex]) slotProfiles[slotIndex] = shared_fallback(slot_role(slotIndex));
    return *slotProfiles[slotIndex];
}

void pick_slot_profile(int slotIndex, const std::string& name)
{
    // An index out of range is ignored. The pick takes effect at the next choose_slot_profile.
    if (slotIndex >= 0 && slotIndex < SLOT_COUNT) slotPicks[slotIndex] = name;
}

// The index must lie in 0..SLOT_COUNT-1, because the array is read directly.
const std::string& picked_slot_profile(int slotIndex) { return slotPicks[slotIndex]; }

// Puts the role's fallback in place of the slot's profile without reloading or reading the slot's
// pick.
void reset_slot_profile(int slotIndex) { slotProfiles[slotIndex] = shared_fallback(slot_role(slotIndex)); }

const Profile& choose_slot_profile(int slotIndex)
{
    // Refreshing first means a pick is looked up among profiles from the current directories. A
    // pick that names no profile of the role falls back to identity matching. Only file profiles
    // are logged.
    refresh_profiles();
    const ProfileRole role = slot_role(slotIndex);
    const Instrument& slot = slot_at(slotIndex);
    const auto picked = slotPicks[slotIndex].empty() ? nullptr : named_profile(role, slotPicks[slotIndex]);
    slotProfiles[slotIndex] = picked ? picked : best_profile(role, slot.manufacturer, slot.model);
    const Profile& chosen = *slotProfiles[slotIndex];
    if (chosen.origin != "built-in")
        save_LOGf("  PROFILE %s (%s)%s", chosen.name.c_str(), chosen.origin.c_str(),
                  chosen.untested ? " untested on hardware" : "");
    return chosen;
}

