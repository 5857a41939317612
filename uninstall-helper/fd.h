// FD: the one owner of one file descriptor.
#pragma once

#include <unistd.h>

// Made straight from the raw result of an open call, before that result is tested:
// a negative value holds nothing and closes nothing. Never copied, never moved, so
// every descriptor has exactly one owner and is closed exactly once.
struct FD {
    int fd = -1;

    FD() = default;
    explicit FD(int value) : fd(value) {}
    FD(const FD&) = delete;
    FD& operator=(const FD&) = delete;
    ~FD()
    {
        if (fd >= 0)
            close(fd);
    }
};
