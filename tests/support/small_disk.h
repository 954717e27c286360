// A small file system for the tests of a full disk: a tmpfs of a given size mounted over a
// folder for the length of a test. Mounting needs root, or a machine that lets root mount;
// elsewhere the test is skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "support/skips.h"

struct SMALL_DISK {
    SMALL_DISK(const std::string& dir, size_t bytes);
    ~SMALL_DISK();
    SMALL_DISK(const SMALL_DISK&) = delete;
    SMALL_DISK& operator=(const SMALL_DISK&) = delete;
    std::string dir;
    bool mounted;
    int error;  // errno of the mount that failed
};

// Skips the test where a tmpfs cannot be mounted for lack of rights (a container's limit:
// support/skips.h); fails it for any other reason.
#define SKIP_UNLESS_MOUNTED(disk)                                                               \
    if (!(disk).mounted) {                                                                      \
        SKIP_WHERE_UNABLE((disk).error == EPERM || (disk).error == EACCES,                      \
                          "cannot mount a tmpfs here: " + std::string(strerror((disk).error))); \
        FAIL() << "cannot mount a tmpfs: " << strerror((disk).error);                           \
    }

// Fills the file system that holds `dir` to the last byte.
void FillDisk(const std::string& dir);
