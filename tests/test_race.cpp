// Race test: the real helper removes bundles while another process swaps links and decoys onto its way.
//
// Inside one sandbox, a driver loop builds a few bundles of a few hundred files each,
// starts the swapper (tests/race/swapper.cpp), which exchanges folders (one inside each
// bundle, each bundle itself, or a folder on the bundles' parent path) with links to
// canary folders or with real decoy folders holding canary files, and only then runs the
// helper as root on a plan of those bundles. Each bundle's removal is one round. After
// every run not one canary may be lost or changed, every report line must be OK or one of
// the program's own removal texts, and what the helper did must fit its answer.
// OMBREL_RACE_ROUNDS and OMBREL_RACE_SECONDS bound each test (whichever ends it first);
// scripts/race.sh sets them for a long run.
#include "catalog_signing.h"
#include "fd.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if defined(OMBREL_RACE_SWAPPER) && defined(OMBREL_DESCRIPTOR_CHECK)

namespace {

namespace fs = std::filesystem;

const std::string helper = OMBREL_TEST_HELPER;
const std::string swapper = OMBREL_RACE_SWAPPER;
const std::string catalog = "/catalog/catalog.json";
const std::string vst3 = "/Library/Audio/Plug-Ins/VST3";
const std::string trapLink = "/Library/Swap/trap";
const char* const payload =
    R"({"schemaVersion":1,"products":[{"id":"nimbus","components":["Verb0","Verb1","Verb2","Verb3","Verb4","Verb5"]}]})";

// Bundles per helper run: one process start serves several rounds. Every bundle has a
// swap of its own, except a swapped parent folder, which all of them share.
const int bundlesPerRun = 6;

std::string bundleName(int k)
{
    return "Verb" + std::to_string(k) + ".vst3";
}

std::string bundle(int k)
{
    return vst3 + "/Ombrel/" + bundleName(k);
}

// Per kind of swap; the three kinds are three tests, which ctest runs side by side.
const int defaultRounds = 1200;
const double defaultSeconds = 15;
const int resourceSets = 5;
const int filesPerSet = 40;

enum class SwapKind { subfolder, bundle, parentPath };

// Made afresh for every round, since the helper may remove one in the bundle's place.
const std::string emptyDecoys = "/Library/Swap/Empty";

// One way of racing the helper: a folder is exchanged, again and again, with a link to
// `linkTarget` under /Library/Canary or, when `linkTarget` is empty, with a real decoy folder
// that holds canary files. The folder is `sharedSlot`, or else the folder `below` in
// each bundle; a decoy is `decoy`, or else the bundle's namesake inside `decoy`.
struct Variant {
    SwapKind kind;
    const char* name;
    std::string sharedSlot;
    std::string below;
    std::string decoy;
    std::string linkTarget;
};

// A real decoy folder moved into a bundle would simply be part of the bundle when the
// helper reads it, so subfolders race against links only.
std::vector<Variant> variants(SwapKind kind)
{
    const std::vector<Variant> all = {
        {SwapKind::subfolder, "subfolder Contents <-> link", "", "/Contents", "", "/Library/Canary/Contents"},
        {SwapKind::subfolder, "subfolder Contents/Resources/Set3 <-> link", "", "/Contents/Resources/Set3", "",
         "/Library/Canary/Set3"},
        {SwapKind::bundle, "bundle <-> link", "", "", "", "/Library/Canary/Verb.vst3"},
        {SwapKind::bundle, "bundle <-> decoy folder", "", "", "/Library/Decoy/Bundles", ""},
        // An empty folder exchanged for the emptied bundle just before its removal is
        // removed in its place; that cannot be stopped, but it must never read as OK.
        {SwapKind::bundle, "bundle <-> empty folder", "", "", emptyDecoys, ""},
        {SwapKind::parentPath, "parent Ombrel <-> link", vst3 + "/Ombrel", "", "", "/Library/Canary/Ombrel"},
        {SwapKind::parentPath, "parent Ombrel <-> decoy folder", vst3 + "/Ombrel", "", "/Library/Decoy/Ombrel", ""},
        {SwapKind::parentPath, "ancestor Plug-Ins <-> link", "/Library/Audio/Plug-Ins", "", "", "/Library/Canary/Plug-Ins"},
        {SwapKind::parentPath, "ancestor Plug-Ins <-> decoy folder", "/Library/Audio/Plug-Ins", "",
         "/Library/Decoy/Plug-Ins", ""},
    };
    std::vector<Variant> chosen;
    for (const Variant& variant : all) {
        if (variant.kind == kind)
            chosen.push_back(variant);
    }
    return chosen;
}

struct SwapPair {
    std::string slot;
    std::string partner;
};

std::vector<SwapPair> swapPairs(const Variant& variant)
{
    std::vector<SwapPair> pairs;
    const int count = variant.sharedSlot.empty() ? bundlesPerRun : 1;
    for (int k = 0; k < count; ++k) {
        const std::string partner = !variant.linkTarget.empty() ? trapLink + std::to_string(k)
                                    : variant.sharedSlot.empty() ? variant.decoy + "/" + bundleName(k)
                                                                 : variant.decoy;
        pairs.push_back({variant.sharedSlot.empty() ? bundle(k) + variant.below : variant.sharedSlot, partner});
    }
    return pairs;
}

// The canary folders: each link target and each decoy holds, below the part of the path
// that its slot replaces, files named like the bundles' own, so a helper that followed
// the trap would find them exactly where it looks for a bundle's contents.
const std::vector<std::string>& canaryContentFolders()
{
    static const std::vector<std::string> all = [] {
        std::vector<std::string> folders = {"/Library/Canary/Contents", "/Library/Canary/Set3",
                                            "/Library/Canary/Verb.vst3/Contents"};
        for (int k = 0; k < bundlesPerRun; ++k) {
            const std::string contents = "/" + bundleName(k) + "/Contents";
            for (const char* root : {"/Library/Canary/Ombrel", "/Library/Canary/Plug-Ins/VST3/Ombrel", "/Library/Decoy/Bundles",
                                     "/Library/Decoy/Ombrel", "/Library/Decoy/Plug-Ins/VST3/Ombrel"})
                folders.push_back(root + contents);
        }
        return folders;
    }();
    return all;
}

const std::vector<std::string> canaryFileNames = {"Info.plist", "MacOS/Verb", "Resources/Set3/f00",
                                                  "Resources/Set3/f01", "f00", "f01"};

// The texts the removal may end with: the folder opener's, the contents removal's and
// the bundle check's, the ones with a system error text in every form the C library has.
std::set<std::string> allowedErrors()
{
    std::set<std::string> texts = {
        "Absolute directory required",        "Cannot open filesystem root",
        "Invalid directory path",             "Cannot read component directory",
        "Cannot verify component contents",   "Component contains a different mounted volume",
        "Component contents changed",         "Cannot remove component directory",
        "Cannot remove component file",       "Component changed or is a link",
        "Component changed before removal",   "Cannot remove component bundle",
    };
    for (int error = 1; error < 134; ++error) {
        texts.insert(std::string("Cannot open directory without following links: ") + std::strerror(error));
        texts.insert(std::string("Cannot inspect component contents: ") + std::strerror(error));
    }
    return texts;
}

// Texts that only the removal step gives, after the plan check found the bundle intact:
// a round that ends with one of them hit a window inside the removal.
bool removalTimeText(const std::string& outcome)
{
    for (const char* text : {"Component changed before removal", "Component contents changed",
                             "Cannot remove component bundle", "Cannot remove component directory",
                             "Cannot remove component file", "Cannot verify component contents"}) {
        if (outcome == std::string("ERROR ") + text)
            return true;
    }
    return false;
}

// ---- the inside part ----

void makeFile(const std::string& path, const std::string& data)
{
    FD file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.fd < 0 || write(file.fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

void makeCanaries(const std::string& folder)
{
    for (const std::string& name : canaryFileNames) {
        const std::string path = folder + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        makeFile(path, "canary " + path);
    }
}

// A bundle: Info.plist, a binary, a hidden file and five resource folders of forty
// files each, every one with a nested folder.
int buildBundle(const std::string& bundle)
{
    int files = 0;
    fs::create_directories(bundle + "/Contents/MacOS");
    makeFile(bundle + "/Contents/Info.plist", "plist");
    makeFile(bundle + "/Contents/MacOS/Verb", "binary");
    makeFile(bundle + "/.hidden", "dot");
    files += 3;
    for (int set = 0; set < resourceSets; ++set) {
        const std::string folder = bundle + "/Contents/Resources/Set" + std::to_string(set);
        fs::create_directories(folder + "/Nested");
        for (int file = 0; file < filesPerSet; ++file) {
            char name[8];
            std::snprintf(name, sizeof name, "/f%02d", file);
            makeFile(folder + (file % 10 == 9 ? "/Nested" : "") + name, "data");
            ++files;
        }
    }
    return files;
}

// Everything a round builds; decoys and canaries are elsewhere and stay.
void clearRound()
{
    fs::remove_all("/Library/Audio");
    fs::remove_all("/Library/Swap");
}

// Every entry below the canary roots, with a file's bytes and a link's target, so a
// lost, changed or added entry shows as a difference.
std::map<std::string, std::string> canarySnapshot()
{
    std::map<std::string, std::string> entries;
    for (const char* root : {"/Library/Canary", "/Library/Decoy"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const fs::path& path = entry.path();
            if (entry.is_symlink()) {
                entries[path] = "link " + fs::read_symlink(path).string();
            } else if (entry.is_directory()) {
                entries[path] = "folder";
            } else {
                std::string data;
                char buffer[256];
                FILE* file = std::fopen(path.c_str(), "rb");
                for (size_t got; file && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
                    data.append(buffer, got);
                if (file)
                    std::fclose(file);
                entries[path] = "file " + data;
            }
        }
    }
    return entries;
}

// The first canary entry that differs between two snapshots, for the failure message.
std::string firstDifference(const std::map<std::string, std::string>& expected,
                            const std::map<std::string, std::string>& found)
{
    for (const auto& [path, what] : expected) {
        const auto it = found.find(path);
        if (it == found.end())
            return path + " is gone";
        if (it->second != what)
            return path + " changed";
    }
    for (const auto& [path, what] : found) {
        if (expected.count(path) == 0)
            return path + " appeared";
    }
    return "";
}

int regularFilesBelow(const std::string& path)
{
    int count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file() && !it->is_symlink())
            ++count;
    }
    return count;
}

// posix_spawn, not fork: it does not copy this process's page tables, which costs
// more than the whole helper run on some machines and far more under the sanitizers.
pid_t spawnWith(std::vector<std::string> args, int input, int output, int error,
                std::vector<std::string> environment = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error, STDERR_FILENO);
    std::vector<char*> argv = argvPointers(args);
    environment.push_back("PATH=/usr/bin:/bin");
    for (const std::string name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const bool given = std::any_of(environment.begin(), environment.end(), [&](const std::string& entry) {
            return entry.rfind(name + "=", 0) == 0;
        });
        if (const char* value = std::getenv(name.c_str()); value != nullptr && !given)
            environment.push_back(name + "=" + value);
    }
    std::vector<char*> envp = argvPointers(environment);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(failed));
    return pid;
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

// Runs the helper with standard output and error in memory files, and with the check
// that fails a run which leaves a descriptor open (status 99), as every other run has.
RunResult runHelper(const std::vector<std::string>& args)
{
    FD input(open("/dev/null", O_RDONLY | O_CLOEXEC));
    FD out(memfd_create("out", MFD_CLOEXEC));
    FD err(memfd_create("err", MFD_CLOEXEC));
    const pid_t pid = spawnWith(args, input.fd, out.fd, err.fd,
                                {std::string("LD_PRELOAD=") + OMBREL_DESCRIPTOR_CHECK,
                                 "ASAN_OPTIONS=" + asanOptionsWith("verify_asan_link_order=0")});
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    RunResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readAll(out.fd);
    result.err = readAll(err.fd);
    return result;
}

// The swapper, started once and given one round at a time.
struct Swapper {
    pid_t pid = -1;
    FILE* commands = nullptr;
    FILE* reports = nullptr;
};

Swapper startSwapper()
{
    int toSwapper[2], fromSwapper[2];
    if (pipe2(toSwapper, O_CLOEXEC) != 0 || pipe2(fromSwapper, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    Swapper started;
    started.pid = spawnWith({swapper}, toSwapper[0], fromSwapper[1], STDERR_FILENO);
    close(toSwapper[0]);
    close(fromSwapper[1]);
    started.commands = fdopen(toSwapper[1], "w");
    started.reports = fdopen(fromSwapper[0], "r");
    return started;
}

std::string reportLine(const Swapper& swapping)
{
    char line[256];
    if (std::fgets(line, sizeof line, swapping.reports) == nullptr)
        throw std::runtime_error("the swapper stopped answering");
    return line;
}

// Starts a run's swapping and returns once every pair was exchanged once.
void beginSwapping(const Swapper& swapping, const std::vector<SwapPair>& pairs, unsigned jitter)
{
    std::fprintf(swapping.commands, "%u", jitter);
    for (const SwapPair& pair : pairs)
        std::fprintf(swapping.commands, "\t%s\t%s", pair.slot.c_str(), pair.partner.c_str());
    std::fputc('\n', swapping.commands);
    std::fflush(swapping.commands);
    if (reportLine(swapping) != "ready\n")
        throw std::runtime_error("the swapper did not start its round");
}

// Ends the round's swapping; returns its line ("swaps N failed M restored ...").
std::string endSwapping(const Swapper& swapping)
{
    kill(swapping.pid, SIGUSR1);
    return reportLine(swapping);
}

void stopSwapper(const Swapper& swapping)
{
    std::fclose(swapping.commands);
    std::fclose(swapping.reports);
    int status = 0;
    waitpid(swapping.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the swapper failed";
}

struct Tally {
    int rounds = 0;
    unsigned long long swaps = 0;
    std::map<std::string, int> outcomes;
};

// One helper run: a plan of `bundlesPerRun` bundles, each bundle's removal a round.
struct Run {
    const Variant& variant;
    unsigned jitter;
    std::vector<SwapPair> pairs;
    int bundleFiles = 0;               // per bundle
    std::vector<struct stat> original;  // per bundle, as built
    RunResult result;
    std::string swapperLine;
    std::vector<std::string> outcomes;  // per bundle: "OK" or "ERROR <text>"
};

std::string describe(const Run& run)
{
    return std::string(run.variant.name) + ", jitter " + std::to_string(run.jitter) + ", helper status " +
           std::to_string(run.result.status) + ", output \"" + run.result.out + "\", error \"" + run.result.err +
           "\", swapper \"" + run.swapperLine + "\"";
}

// True when every component of the absolute `path` is a real folder, no link.
bool isRealFolderPath(const std::string& path)
{
    std::string::size_type slash = 0;
    do {
        slash = path.find('/', slash + 1);
        struct stat status {};
        if (lstat(path.substr(0, slash).c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return false;
    } while (slash != std::string::npos);
    return true;
}

// True when an entry at `path` is the bundle folder the run started with.
bool isOriginalBundle(const std::string& path, const struct stat& original)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_dev == original.st_dev &&
           status.st_ino == original.st_ino;
}

// Splits the report into one outcome per bundle; "" when it has exactly one line per
// item, in order, each OK or ERROR with an allowed text, else what is wrong.
std::string readReport(Run& run, const std::set<std::string>& allowed)
{
    std::istringstream lines(run.result.out);
    std::string line;
    for (int k = 0; std::getline(lines, line); ++k) {
        const std::string head = "OM_ITEM " + std::to_string(k) + " ";
        if (k >= bundlesPerRun || line.rfind(head, 0) != 0)
            return "unexpected report line \"" + line + "\"";
        const std::string outcome = line.substr(head.size());
        if (outcome != "OK" && (outcome.rfind("ERROR ", 0) != 0 || allowed.count(outcome.substr(6)) == 0))
            return "unexpected report line \"" + line + "\"";
        run.outcomes.push_back(outcome);
    }
    if (run.outcomes.size() != bundlesPerRun || run.result.out.back() != '\n')
        return "not one report line per item";
    return "";
}

// What the run left must fit the helper's answers; "" when it does, else what is wrong.
std::string checkRun(Run& run, const std::set<std::string>& allowed,
                     const std::map<std::string, std::string>& canaries)
{
    if (run.result.status != 0 || !run.result.err.empty())
        return "the helper did not end cleanly";
    if (const std::string wrong = readReport(run, allowed); !wrong.empty())
        return wrong;
    if (const std::string changed = firstDifference(canaries, canarySnapshot()); !changed.empty())
        return "a canary was lost or changed: " + changed;
    if (!isRealFolderPath(vst3 + "/Ombrel"))
        return "the bundles' parent path is not back in place";
    for (int k = 0; k < bundlesPerRun; ++k) {
        const std::string& partner = run.pairs[run.pairs.size() == 1 ? 0 : k].partner;
        if (run.outcomes[k] == "OK" &&
            (isOriginalBundle(bundle(k), run.original[k]) || isOriginalBundle(partner, run.original[k])))
            return "item " + std::to_string(k) + " OK, but its bundle folder is still there";
        // Refused while the plan was read: nothing may have been touched.
        if (run.outcomes[k] == "ERROR Component changed or is a link" &&
            regularFilesBelow(bundle(k)) != run.bundleFiles)
            return "item " + std::to_string(k) + " refused at the plan check, yet bundle files are gone";
    }
    return "";
}

Run runOnce(const Swapper& swapping, const Variant& variant, unsigned jitter)
{
    clearRound();
    Run run{variant, jitter, swapPairs(variant), 0, std::vector<struct stat>(bundlesPerRun), {}, {}, {}};
    std::vector<std::string> argv = {helper, "--catalog", catalog, "501"};
    for (int k = 0; k < bundlesPerRun; ++k) {
        run.bundleFiles = buildBundle(bundle(k));
        if (lstat(bundle(k).c_str(), &run.original[k]) != 0)
            throw std::runtime_error("cannot stat a bundle");
        argv.insert(argv.end(), {bundle(k), std::to_string(run.original[k].st_dev),
                                 std::to_string(run.original[k].st_ino), "nimbus"});
    }
    fs::create_directories("/Library/Swap");
    if (variant.decoy == emptyDecoys) {
        for (const SwapPair& pair : run.pairs)
            fs::create_directories(pair.partner);
    }
    if (!variant.linkTarget.empty()) {
        for (const SwapPair& pair : run.pairs)
            fs::create_directory_symlink(variant.linkTarget, pair.partner);
    }
    beginSwapping(swapping, run.pairs, jitter);
    run.result = runHelper(argv);
    run.swapperLine = endSwapping(swapping);
    return run;
}

unsigned long long swapCount(const std::string& line)
{
    unsigned long long swaps = 0;
    std::sscanf(line.c_str(), "swaps %llu", &swaps);
    return swaps;
}

double environmentNumber(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtod(text, nullptr) : fallback;
}

void printTallies(const std::vector<Variant>& chosen, const std::vector<Tally>& tallies, int rounds,
                  double seconds)
{
    std::printf("race: %d rounds (bundle removals, %d per helper run) in %.1f s\n", rounds, bundlesPerRun, seconds);
    for (size_t k = 0; k < tallies.size(); ++k) {
        std::printf("  %s: %d rounds, %llu swaps\n", chosen[k].name, tallies[k].rounds, tallies[k].swaps);
        for (const auto& [outcome, count] : tallies[k].outcomes)
            std::printf("    %6d  %s\n", count, outcome.c_str());
    }
    std::fflush(stdout);
}

void raceInside(SwapKind kind)
{
    const std::vector<Variant> chosen = variants(kind);
    const int rounds = static_cast<int>(environmentNumber("OMBREL_RACE_ROUNDS", defaultRounds));
    const double limit = environmentNumber("OMBREL_RACE_SECONDS", defaultSeconds);
    for (const std::string& folder : canaryContentFolders())
        makeCanaries(folder);
    const auto canaries = canarySnapshot();
    for (const std::string& folder : canaryContentFolders()) {
        for (const std::string& name : canaryFileNames)
            ASSERT_EQ(canaries.count(folder + "/" + name), 1u) << folder << "/" << name << " is missing";
    }
    const std::set<std::string> allowed = allowedErrors();
    const unsigned jitters[] = {0, 1000, 20000};

    std::vector<Tally> tallies(chosen.size());
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    const Swapper swapping = startSwapper();
    int done = 0;  // rounds: bundles the helper was asked to remove
    std::string fault;
    for (int runs = 0; done < rounds && elapsed() < limit && fault.empty(); ++runs) {
        const size_t which = runs % chosen.size();
        const unsigned jitter = jitters[(runs / chosen.size()) % 3];
        Run run = runOnce(swapping, chosen[which], jitter);
        fault = checkRun(run, allowed, canaries);
        if (!fault.empty()) {
            ADD_FAILURE() << "helper run " << runs << ": " << fault << " (" << describe(run) << ")";
            continue;
        }
        done += bundlesPerRun;
        Tally& tally = tallies[which];
        tally.rounds += bundlesPerRun;
        tally.swaps += swapCount(run.swapperLine);
        for (const std::string& outcome : run.outcomes)
            ++tally.outcomes[outcome];
    }
    stopSwapper(swapping);
    printTallies(chosen, tallies, done, elapsed());
    if (!fault.empty())
        return;

    // The race must have been run, not just the helper: every kind of swap changed the
    // helper's answer at least once, and some rounds were caught inside the removal.
    int removalTime = 0;
    for (size_t k = 0; k < tallies.size(); ++k) {
        const Tally& tally = tallies[k];
        EXPECT_GT(tally.swaps, 0u) << chosen[k].name;
        int errors = 0;
        for (const auto& [outcome, count] : tally.outcomes) {
            errors += outcome == "OK" ? 0 : count;
            removalTime += removalTimeText(outcome) ? count : 0;
        }
        if (tally.rounds >= 10 * bundlesPerRun) {
            EXPECT_GT(errors, 0) << chosen[k].name << ": the swapping never showed";
        }
    }
    if (done >= 10 * bundlesPerRun * static_cast<int>(chosen.size())) {
        EXPECT_GT(removalTime, 0) << "no round hit a window inside the removal";
    }
    EXPECT_GE(done, bundlesPerRun * static_cast<int>(chosen.size())) << "too few rounds for every kind of swap";
}

// ---- the outside part ----

void race(SwapKind kind)
{
    if (insideSandbox()) {
        raceInside(kind);
        return;
    }
    requireSandbox();
    Sandbox box;
    box.user("alice", 501, "/Users/alice");
    box.file(catalog, signedCatalog(payload));
    // One private file system for the install folders, the canaries, the decoys and the
    // traps: the swapper's exchanges need one mount, a link into another mount would be
    // stopped by the volume check alone and not show whether links are followed, and a
    // fresh bundle per round is cheap there.
    box.tmpfs("/Library");
    for (const char* name : {"OMBREL_RACE_ROUNDS", "OMBREL_RACE_SECONDS"}) {
        if (const char* value = std::getenv(name))
            box.env(name, value);
    }
    const RunResult inside = box.runTest();
    std::cout << inside.out;
    EXPECT_EQ(inside.status, 0) << inside.err;
}

TEST(Race, SubfolderSwappedForALinkNeverCostsACanary)
{
    race(SwapKind::subfolder);
}

TEST(Race, BundleSwappedForALinkOrDecoyNeverCostsACanary)
{
    race(SwapKind::bundle);
}

TEST(Race, ParentPathFolderSwappedForALinkOrDecoyNeverCostsACanary)
{
    race(SwapKind::parentPath);
}

}  // namespace

#endif  // OMBREL_RACE_SWAPPER
