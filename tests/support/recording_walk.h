// A recording stand-in for the walk's effects: what the walk would create and report, in
// order, with nothing touched. The walk's tests, the fuzzer and the benchmark use it.
#pragma once

#include <string>
#include <vector>

#include "table/walk.h"

struct RECORDED_WALK {
    std::vector<std::string> folders;  // native paths, in the order they would be created
    std::vector<std::string> refused;  // shown paths, in the order they would be reported

    WALK_EFFECTS Effects() {
        return WALK_EFFECTS{
            this,
            [](void* self, int32_t, const std::string&, const FS_PATH& path) {
                static_cast<RECORDED_WALK*>(self)->folders.push_back(path.native);
            },
            [](void* self, const std::string& shown, bool) {
                static_cast<RECORDED_WALK*>(self)->refused.push_back(shown);
            },
        };
    }
};
