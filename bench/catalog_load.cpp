// Benchmark: loadCatalog on worst-case catalogs of exactly 1 MiB, beside the bare cost of
// the same file read, SHA-256 and RSA verification and one parse of the payload; the
// ratio of the two is printed at the end.
#include "base64.h"
#include "catalog_file.h"
#include "catalog_payload.h"
#include "catalog_public_key.h"
#include "catalog_signing.h"
#include "fd.h"
#include "signature.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <simdjson.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr std::size_t catalogBytes = 1048576;
constexpr int productCount = 200;

std::string payloadWith(const std::string& nameJson, std::size_t namesPerProduct)
{
    std::string payload = R"({"schemaVersion":1,"products":[)";
    for (int product = 0; product < productCount; ++product) {
        char id[32];
        std::snprintf(id, sizeof id, "com.ombrel.product%03d", product);
        payload += (product ? ",{\"id\":\"" : "{\"id\":\"") + std::string(id) + R"(","components":[)";
        for (std::size_t name = 0; name < namesPerProduct; ++name)
            payload += (name ? "," : "") + nameJson;
        payload += "]}";
    }
    return payload + "]}";
}

std::size_t envelopeSize(std::size_t payloadSize)
{
    const std::string empty = envelopeJson("RSA-SHA256", "", std::string(512, 'A'));
    return empty.size() + 4 * ((payloadSize + 2) / 3);
}

// The most names of this form that still fit a 1 MiB catalog, padded with blanks to
// exactly 1 MiB; returns the payload that was signed.
std::string writeWorstCase(const std::string& path, const std::string& nameJson)
{
    std::size_t low = 0;
    std::size_t high = catalogBytes / productCount / (nameJson.size() + 1) + 1; // already too many
    while (low + 1 < high) {
        const std::size_t middle = (low + high) / 2;
        (envelopeSize(payloadWith(nameJson, middle).size()) <= catalogBytes ? low : high) = middle;
    }
    const std::string payload = payloadWith(nameJson, low);
    std::string catalog = signedCatalog(payload);
    catalog.resize(catalogBytes, ' ');
    writeFile(path, catalog);
    return payload;
}

void loadWholeCatalog(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        // The program loads its catalog once, into an empty map: dropping the map the
        // previous iteration installed is not part of the load.
        state.PauseTiming();
        catalogComponents.clear();
        state.ResumeTiming();
        loadCatalog(path.c_str());
        benchmark::DoNotOptimize(catalogComponents);
    }
    std::size_t names = 0;
    for (const auto& [id, list] : catalogComponents)
        names += list.size();
    state.counters["names"] = static_cast<double>(names);
}

// What no catalog loader can avoid: the read into a padded buffer, the signature check
// over the payload bytes, one parse of the payload.
void bareCost(benchmark::State& state, const std::string& path, const std::string& payload)
{
    const std::string signature = signMessage(payload);
    std::vector<char> payloadBytes(payload.begin(), payload.end());
    payloadBytes.resize(payload.size() + simdjson::SIMDJSON_PADDING);
    for (auto _ : state) {
        FD file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat status {};
        if (file.fd < 0 || fstat(file.fd, &status) != 0)
            throw std::runtime_error("cannot open the benchmark catalog");
        const auto size = static_cast<std::size_t>(status.st_size);
        std::vector<char> buffer(size + simdjson::SIMDJSON_PADDING);
        for (std::size_t done = 0; done < size;) {
            const ssize_t count = read(file.fd, buffer.data() + done, size - done);
            if (count <= 0)
                throw std::runtime_error("short read of the benchmark catalog");
            done += static_cast<std::size_t>(count);
        }
        const auto keyBytes = decodeBase64(catalogPublicKey);
        const PublicKey key = rsaPublicKey(*keyBytes);
        if (!verifyPkcs1Sha256(key.get(), std::span(payloadBytes.data(), payload.size()), signature))
            throw std::runtime_error("benchmark signature does not verify");
        simdjson::dom::parser parser;
        simdjson::dom::element parsed;
        if (parser.parse(payloadBytes.data(), payload.size(), false).get(parsed) != simdjson::SUCCESS)
            throw std::runtime_error("benchmark payload does not parse");
        benchmark::DoNotOptimize(parsed);
    }
}

// Keeps each run's time per iteration so the ratios can be printed after the table:
// the median aggregate when repetitions were asked for, else the single run's time;
// and the fastest repetition, which a busy machine disturbs least.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> milliseconds;
    std::map<std::string, double> fastest;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                milliseconds[run.run_name.str()] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                fastest[run.run_name.str()] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1)
                milliseconds[run.run_name.str()] = run.GetAdjustedRealTime();
        }
    }
};

double fastestOf(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "ombrel-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    const std::filesystem::path folder = pattern;

    // Each shape fills 1 MiB over 200 products. Tiny names give the most names, so the
    // most per-name tests, strings and list growth; long names of single full stops make
    // every search for ".." stop at each other byte; astral names need two UTF-16 units
    // per character counted and escaped names make the parser decode surrogate pairs.
    const auto quoted = [](std::string_view unit, int times) {
        std::string name = "\"";
        for (int i = 0; i < times; ++i)
            name += unit;
        return name + "\"";
    };
    const std::pair<const char*, std::string> shapes[] = {
        {"tinyNames", quoted("a", 1)},
        {"dottedNames", quoted("a.", 75)},
        {"escapedAstralNames", quoted(R"(\ud83d\ude00)", 75)},
    };
    std::vector<std::string> shapeNames;
    for (const auto& [shape, nameJson] : shapes) {
        const std::string path = (folder / (std::string(shape) + ".json")).string();
        const std::string payload = writeWorstCase(path, nameJson);
        loadCatalog(path.c_str()); // must be a valid catalog, or the figures mean nothing
        benchmark::RegisterBenchmark(("loadCatalog/" + std::string(shape)).c_str(), loadWholeCatalog, path)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", fastestOf);
        benchmark::RegisterBenchmark(("bareCost/" + std::string(shape)).c_str(), bareCost, path, payload)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", fastestOf);
        shapeNames.emplace_back(shape);
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& shape : shapeNames) {
        const auto load = reporter.milliseconds.find("loadCatalog/" + shape);
        const auto bare = reporter.milliseconds.find("bareCost/" + shape);
        if (load != reporter.milliseconds.end() && bare != reporter.milliseconds.end())
            std::printf("%-20s loadCatalog %.3f ms, bare read+verify+parse %.3f ms, ratio %.2f\n", shape.c_str(),
                        load->second, bare->second, load->second / bare->second);
        const auto loadMin = reporter.fastest.find("loadCatalog/" + shape);
        const auto bareMin = reporter.fastest.find("bareCost/" + shape);
        if (loadMin != reporter.fastest.end() && bareMin != reporter.fastest.end())
            std::printf("%-20s fastest: loadCatalog %.3f ms, bare %.3f ms, ratio %.2f\n", "", loadMin->second,
                        bareMin->second, loadMin->second / bareMin->second);
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
