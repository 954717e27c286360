// The drive model (bench/drive_model.cpp) mounted over a folder for the length of a test: the
// folder's regular files, end to end in name order, read through a modelled drive with one
// head that counts its seeks. Mounting needs root, /dev/fuse and a build with the model
// (libfuse3); elsewhere the test is skipped, and under CI=true it fails.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/skips.h"

struct MOUNTED_DRIVE {
    // Mounts the model over `folder` at `scratch`/mnt with the model's `options` (a profile, or
    // --seek-ms and --mbps, --eio ranges); its counts and what it prints go into `scratch`.
    // Waits until the mount is there; where it is not, `mounted` is false and `problem` says
    // why.
    MOUNTED_DRIVE(const std::string& folder, const std::string& scratch,
                  const std::vector<std::string>& options);
    // Unmounts the drive where it is still mounted.
    ~MOUNTED_DRIVE();
    MOUNTED_DRIVE(const MOUNTED_DRIVE&) = delete;
    MOUNTED_DRIVE& operator=(const MOUNTED_DRIVE&) = delete;

    // Unmounts the drive, waits for the model to end and takes its counts; gives false, with
    // `problem` saying why, where the model did not end by itself with status 0 or gave no
    // counts.
    bool Unmount();

    std::string mountPath;
    bool mounted = false;
    bool missing = false;  // not mounted for want of root, /dev/fuse or the model
    std::string problem;
    // What the drive served, after Unmount; -1 before.
    long long seeks = -1;
    long long reads = -1;
    long long bytes = -1;
    long long failedReads = -1;
    std::string statsPath;  // the counts the model writes when it ends
    std::string logPath;    // what it prints
    int modelPid = -1;      // while the model runs
};

// Skips the test where the machine lacks what the drive model needs (under CI fails it:
// support/skips.h); fails it for any other reason.
#define SKIP_UNLESS_DRIVE_MOUNTED(drive)                                                    \
    if (!(drive).mounted) {                                                                 \
        if ((drive).missing) SKIP_WHERE_MISSING("no drive model here: " + (drive).problem); \
        FAIL() << "the drive model was not mounted: " << (drive).problem;                   \
    }
