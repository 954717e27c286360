// A USB stick's file system for the length of a test: an image file formatted as exFAT or
// FAT and mounted over a folder through the FUSE drivers many systems mount sticks and SD
// cards with (exfat-fuse, fusefat). These take names that differ in case for one file and
// give every name an inode number of its own. Mounting needs root, /dev/fuse and the
// drivers; elsewhere the test is skipped, and under CI=true it fails.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/skips.h"

enum class STICK_FORMAT { exfat, fat };

struct STICK_DISK {
    // Formats an image under `scratch` and mounts it at `scratch`/stick.
    STICK_DISK(STICK_FORMAT format, const std::string& scratch);
    ~STICK_DISK();
    STICK_DISK(const STICK_DISK&) = delete;
    STICK_DISK& operator=(const STICK_DISK&) = delete;

    std::string mountPath;
    bool mounted = false;
    bool missing = false;  // not mounted for want of root, /dev/fuse or a driver
    std::string problem;
};

const char* FormatName(STICK_FORMAT format);

#define SKIP_UNLESS_STICK_MOUNTED(stick)                                              \
    if (!(stick).mounted) {                                                           \
        if ((stick).missing) SKIP_WHERE_MISSING("no stick here: " + (stick).problem); \
        FAIL() << "the stick was not mounted: " << (stick).problem;                   \
    }
