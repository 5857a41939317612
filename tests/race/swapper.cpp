// Race swapper: exchanges pairs of entries of one file system atomically, in a tight loop, until told to stop.
//
//   ombrel_race_swapper
//
// Reads one round a line from standard input: "JITTER<TAB>SLOT<TAB>PARTNER", with more
// SLOT<TAB>PARTNER pairs as the round has bundles. A SLOT is a real folder the helper
// walks through or removes (a folder inside a bundle, the bundle itself, or a folder on
// the bundles' parent path); its PARTNER is a symbolic link to a canary folder, or a real
// decoy folder holding canary files. Each pass exchanges every pair's two names with
// renameat2(RENAME_EXCHANGE), so neither name is ever missing: whoever looks at a SLOT
// sees either the real folder or the trap. Once the helper has removed whatever stood at
// a SLOT, its exchange fails; a trap that is a link is then renamed into the empty SLOT
// (never over anything), so the name the helper just removed turns up again as a link.
// After each pass the swapper spins for a random count of up to JITTER loops (0 is a
// tight loop), so the moments at which a SLOT changes drift from round to round.
//
// It writes "ready\n" after a round's first pass, so the driver starts the helper only
// once the swapping runs, and swaps until SIGUSR1. Then it puts every pair back where it
// began when that is still possible (a decoy must go home), writes "swaps N failed M
// restored R\n" (R is "no" when some pair could not go back, else "yes" when some pair
// was moved back, else "not-needed") and waits for the next line. One process serves
// every round, so a round costs no process start of its own. Exit status 0 at the end of
// input, 2 for a bad line or a folder that cannot be opened.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

struct Place {
    int parent = -1;   // descriptor of the folder that holds the name
    std::string name;  // one component
};

// Splits an absolute path into its folder, opened once, and its last component, so each
// pass costs one system call and needs no path lookup above the two names.
bool openPlace(const char* path, Place& place)
{
    const std::string text = path;
    const auto slash = text.rfind('/');
    if (text.empty() || text[0] != '/' || slash == std::string::npos || slash + 1 == text.size())
        return false;
    const std::string folder = slash == 0 ? "/" : text.substr(0, slash);
    place.parent = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    place.name = text.substr(slash + 1);
    return place.parent >= 0;
}

bool isLink(const Place& place)
{
    struct stat status {};
    return fstatat(place.parent, place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

bool exchange(const Place& slot, const Place& partner)
{
    return renameat2(slot.parent, slot.name.c_str(), partner.parent, partner.name.c_str(), RENAME_EXCHANGE) == 0;
}

// Moves the entry at `from` to `to` only while `to` is free.
bool moveInto(const Place& from, const Place& to)
{
    return renameat2(from.parent, from.name.c_str(), to.parent, to.name.c_str(), RENAME_NOREPLACE) == 0;
}

std::uint64_t nextRandom(std::uint64_t& state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

struct Pair {
    Place slot;
    Place partner;
    bool exchanged = false;    // the two names stand swapped
    bool linkMovedIn = false;  // the trap link sits at SLOT, PARTNER is free
};

void swapPair(Pair& pair, unsigned long& swaps, unsigned long& failed)
{
    if (exchange(pair.slot, pair.partner)) {
        ++swaps;
        pair.exchanged = !pair.exchanged;
        return;
    }
    ++failed;
    // Something at SLOT is gone: put the trap link in its place, once.
    if (!pair.linkMovedIn && errno == ENOENT && isLink(pair.partner) && moveInto(pair.partner, pair.slot))
        pair.linkMovedIn = true;
}

// Puts the pair back as it began; false when that is no longer possible.
bool restorePair(const Pair& pair, bool& moved)
{
    if (!pair.linkMovedIn && !pair.exchanged)
        return true;
    moved = true;
    return pair.linkMovedIn ? moveInto(pair.slot, pair.partner) : exchange(pair.slot, pair.partner);
}

// Swaps until SIGUSR1; returns the round's report line.
std::string swapRound(std::vector<Pair>& pairs, unsigned long jitter, std::uint64_t& random)
{
    unsigned long swaps = 0, failed = 0;
    bool announced = false;
    while (stopRequested == 0) {
        for (Pair& pair : pairs)
            swapPair(pair, swaps, failed);
        if (!announced) {
            announced = true;
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
        if (jitter != 0) {
            volatile std::uint64_t spin = nextRandom(random) % (jitter + 1);
            while (spin != 0)
                spin = spin - 1;
        }
    }
    bool moved = false, lost = false;
    for (const Pair& pair : pairs)
        lost = !restorePair(pair, moved) || lost;
    const char* restored = lost ? "no" : moved ? "yes" : "not-needed";
    return "swaps " + std::to_string(swaps) + " failed " + std::to_string(failed) + " restored " + restored + "\n";
}

// Reads "JITTER<TAB>SLOT<TAB>PARTNER..." and opens every pair's folders.
bool parseRound(char* line, unsigned long& jitter, std::vector<Pair>& pairs)
{
    char* save = nullptr;
    const char* jitterText = strtok_r(line, "\t\n", &save);
    if (jitterText == nullptr)
        return false;
    jitter = std::strtoul(jitterText, nullptr, 10);
    while (const char* slotPath = strtok_r(nullptr, "\t\n", &save)) {
        const char* partnerPath = strtok_r(nullptr, "\t\n", &save);
        Pair& pair = pairs.emplace_back();
        if (partnerPath == nullptr || !openPlace(slotPath, pair.slot) || !openPlace(partnerPath, pair.partner))
            return false;
    }
    return !pairs.empty();
}

}  // namespace

int main()
{
    struct sigaction action {};
    action.sa_handler = requestStop;
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    std::uint64_t random = 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(getpid());

    static char line[65536];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        unsigned long jitter = 0;
        std::vector<Pair> pairs;
        if (!parseRound(line, jitter, pairs)) {
            std::fprintf(stderr, "ombrel_race_swapper: bad round line or folder: %s\n", std::strerror(errno));
            return 2;
        }
        stopRequested = 0;
        const std::string report = swapRound(pairs, jitter, random);
        for (const Pair& pair : pairs) {
            close(pair.slot.parent);
            close(pair.partner.parent);
        }
        std::fputs(report.c_str(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
