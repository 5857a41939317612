// Seed maker: signs each payload seed with this build's fuzz key and writes it as a catalog file seed.
//
// Usage: make_signed_seeds PAYLOAD_FOLDER OUTPUT_FOLDER. The committed corpus cannot
// hold signed catalogs, since every fuzz build makes its own key; these seeds let the
// catalog file target start from envelopes that pass the verifier.
#include "catalog_signing.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PAYLOAD_FOLDER OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    try {
        namespace fs = std::filesystem;
        fs::create_directories(argv[2]);
        for (const auto& entry : fs::directory_iterator(argv[1])) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream file(entry.path(), std::ios::binary);
            const std::string payload{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            writeFile((fs::path(argv[2]) / ("signed-" + entry.path().filename().string())).string(),
                      signedCatalog(payload));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_signed_seeds: %s\n", error.what());
        return 1;
    }
    return 0;
}
