// What the catalog fuzz targets share: a scratch catalog file, the descriptor probe and the checks of an outcome.
#include "fuzz_support.h"

#include "catalog_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <simdjson.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// Set together on the first call to scratchCatalogPath and left empty until then; removeScratch
// reads both at exit.
std::string scratchFolder;
std::string scratchFile;

// Unlinks the file before removing the folder, because rmdir only succeeds on an empty folder;
// each call's result is ignored, so a missing file or folder does no harm.
void removeScratch()
{
    unlink(scratchFile.c_str());
    rmdir(scratchFolder.c_str());
}

} // namespace

// Ends the process with abort rather than exit, so the fuzzer sees a crash, and nothing after this
// call runs.
void invariantBroken(const char* what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

const std::string& scratchCatalogPath()
{
    // Runs once per process: a TMPDIR that is unset or empty falls back to /tmp, and mkdtemp
    // replaces the six X's in place in the pattern's own buffer.
    if (scratchFile.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ombrel-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            invariantBroken("cannot make the scratch folder");
        scratchFolder = pattern;
        scratchFile = scratchFolder + "/catalog.json";
        // Registered once, inside the first-call branch, so the cleanup is never queued twice.
        std::atexit(removeScratch);
    }
    return scratchFile;
}

void writeScratchCatalog(std::string_view bytes)
{
    // O_TRUNC drops the previous input's bytes, and 0600 applies only when the file is first
    // created; each call goes through scratchCatalogPath, so the folder exists before the open.
    const int fd = open(scratchCatalogPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        invariantBroken("cannot open the scratch catalog for writing");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
        // A write may take fewer bytes than asked, so the loop resumes at `done`; a return of 0 is
        // treated as failure too, which keeps the loop from spinning forever.
        if (count <= 0)
            invariantBroken("cannot write the scratch catalog");
        done += static_cast<std::size_t>(count);
    }
    close(fd);
}

int lowestFreeDescriptor()
{
    // open returns the lowest free number, so opening and closing at once reads that number
    // without keeping anything open. Two calls with no leak in between give the same value.
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        invariantBroken("cannot open /dev/null");
    close(fd);
    return fd;
}

long utf16Units(std::string_view utf8)
{
    long units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        // The lead byte fixes the sequence length. Leads C0 and C1 fall into the error branch,
        // which rules out overlong two-byte forms; longer overlong forms are caught after
        // decoding.
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return -1;
        }
        // A sequence cut short by the end of the text is invalid; for example, a lone trailing C3
        // returns -1.
        if (i + length > utf8.size())
            return -1;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                return -1;
            code = code << 6 | (next & 0x3F);
        }
        // Worked example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, one unit. F0 9F 98 80 gives
        // 0x1F600, two units as a surrogate pair. ED A0 80 decodes to 0xD800 and is rejected as a
        // surrogate.
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return -1;
        units += code >= 0x10000 ? 2 : 1;
        i += length;
    }
    return units;
}

void checkInstalledMap(const ComponentMap& map)
{
    // The 200-product cap is checked against the map's size. An empty id passes, since it counts 0
    // units, not -1, while an empty name fails the 1-unit minimum.
    if (map.size() > 200)
        invariantBroken("more than 200 products installed");
    for (const auto& [id, names] : map) {
        if (utf16Units(id) < 0)
            invariantBroken("a product id is not valid UTF-8");
        for (const auto& name : names) {
            const long units = utf16Units(name);
            if (units < 1 || units > 150)
                invariantBroken("a component name is not 1 to 150 UTF-16 units of valid UTF-8");
            if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
                name.find("..") != std::string::npos)
                invariantBroken("a component name holds \"/\", \"\\\" or \"..\"");
        }
    }
}

std::string referencePayloadVerdict(const char* bytes, std::size_t length, ComponentMap& map)
{
    // Cleared first, so every early return leaves `map` empty and only a full pass fills it.
    map.clear();
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    // The false argument stops the parser from copying the input into a padded buffer of its own,
    // which is why the caller must supply the padding.
    if (parser.parse(bytes, length, false).get(root) != simdjson::SUCCESS || !root.is_object())
        return "Unsupported software catalog";
    const simdjson::dom::object catalog = root.get_object().value_unsafe();
    const auto version = catalog["schemaVersion"];
    // Only an integer exactly equal to 1 passes: 1.0 or "1" return the unsupported text, as does a
    // missing member.
    if (version.error() != simdjson::SUCCESS || !version.is_int64() || version.get_int64().value_unsafe() != 1)
        return "Unsupported software catalog";
    const auto products = catalog["products"];
    if (products.error() != simdjson::SUCCESS || !products.is_array())
        return "Unsupported software catalog";
    const simdjson::dom::array entries = products.get_array().value_unsafe();
    std::size_t count = 0;
    // Products are counted in a separate pass before any entry is looked at, so a list of more
    // than 200 products gives the catalog text even when an entry is also malformed.
    for ([[maybe_unused]] const auto entry : entries)
        ++count;
    if (count > 200)
        return "Unsupported software catalog";
    ComponentMap built;
    // Entries are checked in array order, and the first bad one decides the text. A repeated id
    // overwrites the earlier entry's names, so the map can hold fewer keys than the array has
    // entries.
    for (const auto entry : entries) {
        if (!entry.is_object())
            return "Invalid software definition";
        const auto id = entry["id"];
        const auto components = entry["components"];
        if (id.error() != simdjson::SUCCESS || !id.is_string() || components.error() != simdjson::SUCCESS ||
            !components.is_array())
            return "Invalid software definition";
        std::vector<std::string> names;
        const simdjson::dom::array elements = components.get_array().value_unsafe();
        for (const auto element : elements) {
            if (!element.is_string())
                return "Invalid software component name";
            const std::string name(element.get_string().value_unsafe());
            const long units = utf16Units(name);
            if (units < 1 || units > 150 || name.find('/') != std::string::npos ||
                name.find('\\') != std::string::npos || name.find("..") != std::string::npos)
                return "Invalid software component name";
            names.push_back(name);
        }
        built[std::string(id.get_string().value_unsafe())] = std::move(names);
    }
    // Installed only after every entry has passed, so no partly built map ever reaches the caller.
    map = std::move(built);
    return {};
}

void checkFailureText(std::string_view text, std::initializer_list<std::string_view> allowed)
{
    for (const auto candidate : allowed)
        if (text == candidate)
            return;
    // The precision argument bounds the print by the view's length, since `text` need not end in a
    // NUL.
    std::fprintf(stderr, "unexpected failure text: \"%.*s\"\n", static_cast<int>(text.size()), text.data());
    invariantBroken("a load failed with a text it must never give");
}

const ComponentMap& sentinelMap()
{
    // Built once on first use; the same object is compared after every load, and its ".." name
    // would fail checkInstalledMap.
    static const ComponentMap sentinel = {{"sentinel", {"left..over"}}};
    return sentinel;
}

std::string loadScratchCatalogChecked()
{
    // The sentinel goes in before the load. A success that installed no map of its own leaves the
    // sentinel in place, and checkInstalledMap then aborts on its ".." name.
    catalogComponents = sentinelMap();
    const int freeBefore = lowestFreeDescriptor();
    std::string failure;
    try {
        // Only std::runtime_error is caught and turned into a failure text; any other exception
        // leaves this function uncaught.
        loadCatalog(scratchCatalogPath().c_str());
    } catch (const std::runtime_error& error) {
        failure = error.what();
    }
    // Compared against the lowest free descriptor taken before the load: if the load left one
    // open, open takes a higher number and the two differ.
    if (lowestFreeDescriptor() != freeBefore)
        invariantBroken("a catalog load left a descriptor open");
    if (failure.empty()) {
        checkInstalledMap(catalogComponents);
    } else {
        checkFailureText(failure, {"Cannot read signed software catalog", "Incomplete software catalog",
                                   "Invalid software catalog envelope", "Software catalog signature rejected",
                                   "Unsupported software catalog", "Invalid software definition",
                                   "Invalid software component name"});
        if (catalogComponents != sentinelMap())
            invariantBroken("a failed load changed catalogComponents");
    }
    return failure;
}
