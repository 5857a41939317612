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
#include <string>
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

// Opens for reading the very file that `located` holds, never its path again: the path
// may name another file by now. /proc/self/fd/N is a link that the kernel resolves to the
// descriptor's own file, not to a name, so it must be followed (O_NOFOLLOW would refuse
// it as the link it is); the device and inode test catches a /proc that is not the
// kernel's. Without /proc the load fails here: there is no second way in. O_NONBLOCK as
// the catalog was always opened: a lease that another process holds on the file fails
// the open at once instead of holding it until the lease is broken.
void openForReading(const FD& located, const struct stat& status, FD& file)
{
    const std::string link = "/proc/self/fd/" + std::to_string(located.fd);
    file.fd = open(link.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0)
        cannotRead();
    struct stat reopened {};
    if (fstat(file.fd, &reopened) != 0 || reopened.st_dev != status.st_dev || reopened.st_ino != status.st_ino)
        cannotRead();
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
    // Declared first so they go last: every buffer and parse of the load is freed before
    // the descriptors close, on success and on every failure.
    //
    // The path is opened for its status only. An O_PATH open reaches the file without
    // opening it, so a device node named as the catalog is never started (a watchdog
    // armed, a tape rewound) and a FIFO never releases a writer waiting for its reader;
    // only a regular file is opened for reading, below. With O_NOFOLLOW a link as the
    // last component is held as the link itself, which the type test refuses; links in
    // the folders above are followed.
    FD located(open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    FD file;
    if (located.fd < 0)
        cannotRead();
    struct stat status {};
    if (fstat(located.fd, &status) != 0)
        cannotRead();
    if ((status.st_mode & S_IFMT) != S_IFREG)
        cannotRead();
    // Memory and reading time are bounded here, before anything is read.
    const std::int64_t size = status.st_size;
    if (size < 1 || size > maxCatalogBytes)
        cannotRead();
    openForReading(located, status, file);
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
