// When a case cannot run here, the one rule: a case that needs what the machine lacks (a tool,
// root, /dev/fuse, a normal user, a folder under /home, immutable files) is skipped with the
// reason, but under CI (CI=true), where the test command installs everything and runs as root,
// nothing of the kind may be missing and the case fails instead (SKIP_WHERE_MISSING,
// REQUIRE_TOOLS). What no machine of the kind can be made to give, a container's limit or the
// build's (a loop device, a mount the kernel refuses, ptrace, a sanitizer's address space, no
// Windows build configured, /dev/shm on the scratch folder's file system), is skipped
// everywhere (SKIP_WHERE_UNABLE).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

// True under CI: the environment has CI=true.
bool UnderCi();

// The first of `tools` that is not on the PATH, as "<tool> is not installed"; empty where all
// are.
std::string MissingTool(std::initializer_list<const char*> tools);

// Ends the case where `problem` (a std::string) is not empty: skipped with it, or, under CI,
// failed.
#define SKIP_WHERE_MISSING(problem)                                     \
    do {                                                                \
        const std::string missing_ = (problem);                         \
        if (!missing_.empty()) {                                        \
            if (UnderCi()) FAIL() << "CI cannot skip it: " << missing_; \
            GTEST_SKIP() << missing_;                                   \
        }                                                               \
    } while (false)

// Skips the case where a tool is missing; under CI fails it.
#define REQUIRE_TOOLS(...) SKIP_WHERE_MISSING(MissingTool({__VA_ARGS__}))

// Skips the case where `unable` holds, saying `why`, on every machine.
#define SKIP_WHERE_UNABLE(unable, why)     \
    do {                                   \
        if (unable) GTEST_SKIP() << (why); \
    } while (false)
