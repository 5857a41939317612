// loadCatalog: reading the signed software catalog file, its envelope and its signature.
#include "catalog_file.h"

#include "base64.h"
#include "catalog_payload.h"
#include "catalog_public_key.h"
#include "fd.h"
#include "signature.h"

#include <cstdint>
#include <fcntl.h>
#include <new>
#include <simdjson.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>

namespace {

constexpr std::int64_t maxCatalogBytes = 1048576;

[[noreturn]] void cannotRead()
{
    throw std::runtime_error("Cannot read signed software catalog");
}

[[noreturn]] void invalidEnvelope()
{
    throw std::runtime_error("Invalid software catalog envelope");
}

// Exactly `size` bytes, no more: bytes appended after the status was taken are never
// read, and a file that ended early or a failed read, an interrupted one included,
// ends the load instead of being retried.
void readExactly(int fd, char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = read(fd, buffer + done, size - done);
        if (count <= 0)
            throw std::runtime_error("Incomplete software catalog");
        done += static_cast<std::size_t>(count);
    }
}

// The verdict on the decoded payload and signature; missing bytes (text that was not
// strict base64) are no signature, but the built-in key must make a key all the same.
bool verifiedByBuiltInKey(const std::optional<std::vector<char>>& payload, std::size_t payloadLength,
                          const std::optional<std::vector<char>>& signature)
{
    const auto keyBytes = decodeBase64(catalogPublicKey);
    if (!keyBytes)
        return false;
    const PublicKey key = rsaPublicKey(*keyBytes);
    if (!key || !payload || !signature)
        return false;
    return verifyPkcs1Sha256(key.get(), std::span(payload->data(), payloadLength), *signature);
}

} // namespace

void loadCatalog(const char* path)
{
    // Declared first so it goes last: every buffer and parse of the load is freed before
    // the descriptor closes, on success and on every failure. O_NONBLOCK keeps a FIFO
    // or device node named as the catalog from stalling the open; the type test below
    // refuses it. O_NOFOLLOW refuses a link as the last component only.
    FD file(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0)
        cannotRead();
    struct stat status {};
    if (fstat(file.fd, &status) != 0)
        cannotRead();
    if ((status.st_mode & S_IFMT) != S_IFREG)
        cannotRead();
    // Memory and reading time are bounded here, before anything is read.
    const std::int64_t size = status.st_size;
    if (size < 1 || size > maxCatalogBytes)
        cannotRead();
    const auto length = static_cast<std::size_t>(size);

    // One zero-filled buffer, sized once: the file followed by the parser's padding, so
    // the envelope is parsed where it was read.
    std::vector<char> buffer(length + simdjson::SIMDJSON_PADDING);
    readExactly(file.fd, buffer.data(), length);

    // Left to itself simdjson would pick its parser from SIMDJSON_FORCE_IMPLEMENTATION.
    simdjson::get_active_implementation() = simdjson::get_available_implementations().detect_best_supported();
    simdjson::dom::parser parser;
    simdjson::dom::object envelope;
    const auto parsed = parser.parse(buffer.data(), length, false).get(envelope);
    // The parser reports exhausted memory as a code; it travels as the library's own failure.
    if (parsed == simdjson::MEMALLOC)
        throw std::bad_alloc();
    if (parsed != simdjson::SUCCESS)
        invalidEnvelope();
    // The algorithm is settled before the other members' types are looked at.
    std::string_view algorithm;
    if (envelope["algorithm"].get(algorithm) != simdjson::SUCCESS || algorithm != "RSA-SHA256")
        invalidEnvelope();
    std::string_view payloadText;
    if (envelope["payload"].get(payloadText) != simdjson::SUCCESS)
        invalidEnvelope();
    std::string_view signatureText;
    if (envelope["signature"].get(signatureText) != simdjson::SUCCESS)
        invalidEnvelope();

    // Text that is not strict base64 is a rejected signature, not a bad envelope. The
    // payload's bytes carry the parser's padding so they too are parsed in place: the
    // bytes verified are the very bytes parsed.
    const auto payload = decodeBase64(payloadText, simdjson::SIMDJSON_PADDING);
    const std::size_t payloadLength = payload ? payload->size() - simdjson::SIMDJSON_PADDING : 0;
    const auto signature = decodeBase64(signatureText);
    if (!verifiedByBuiltInKey(payload, payloadLength, signature))
        throw std::runtime_error("Software catalog signature rejected");

    // The envelope's texts were decoded above and are not looked at again, so its parser
    // and its buffers, already sized for the whole file, can take the payload.
    takeCatalogPayload(parser, payload->data(), payloadLength);
}
