// Fuzz target: arbitrary bytes as the whole catalog file, loaded by loadCatalog with the fuzz key built in.
//
// Each input is written to a fresh regular file in a private scratch folder (a memfd's
// /proc/self/fd link would be refused by the O_NOFOLLOW open) and loaded end to end:
// open, status, read, envelope, base64, signature and, for the signed seeds that
// scripts/fuzz.sh makes, the payload checks. Every outcome is checked: a failure
// carries one of the known texts and leaves catalogComponents alone, a success installs
// a map a valid catalog could make, and no load leaves a descriptor open.
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    writeScratchCatalog({reinterpret_cast<const char*>(data), size});
    const std::string failure = loadScratchCatalogChecked();
    if (size == 0 && failure != "Cannot read signed software catalog")
        invariantBroken("an empty catalog file was not refused as unreadable");
    return 0;
}
