// removeContents: emptying an open folder depth-first without following links or leaving its volume.
#pragma once

#include <sys/types.h>

// Removes everything inside the open folder `dirFd` (never the folder itself, never
// closing `dirFd`). Every entry must carry `rootDevice` and lie on the same mount as
// `dirFd`. Throws std::runtime_error at the first failure; nothing is rolled back.
void removeContents(int dirFd, dev_t rootDevice);
