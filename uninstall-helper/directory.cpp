// directory: opening an absolute folder path from the root without following any link.
#include "directory.h"

#include "fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>

int directory(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        throw std::runtime_error("Absolute directory required");

    // Each step opens one name inside the folder the step before opened, so a link
    // swapped in at any level makes the walk fail instead of leading elsewhere, and a
    // folder renamed after it was opened is still the one the next step looks in.
    FD current(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.fd < 0)
        throw std::runtime_error("Cannot open filesystem root");

    std::string::size_type position = 1;
    while (position < path.size()) {
        const auto slash = path.find('/', position);
        const std::string component =
            path.substr(position, slash == std::string::npos ? std::string::npos : slash - position);
        if (component.empty() || component == "." || component == "..")
            throw std::runtime_error("Invalid directory path");

        const int next = openat(current.fd, component.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        {
            FD previous(current.fd);
            current.fd = next;
        }
        if (current.fd < 0)
            throw std::runtime_error(std::string("Cannot open directory without following links: ") +
                                     std::strerror(error));
        if (slash == std::string::npos)
            break;
        position = slash + 1;
    }
    const int result = current.fd;
    current.fd = -1;
    return result;
}
