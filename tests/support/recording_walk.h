// A recording stand-in for the walk's effects: the folders it tells and the names it
// refuses, in order, with nothing touched. The walk's tests and the benchmark use it.
#pragma once

#include <string>
#include <vector>

#include "table/walk.h"

struct RECORDED_WALK {
    // Native paths below the output folder, names joined by '/', in the order told.
    std::vector<std::string> folders;
    // Shown paths below the output folder, in the order told.
    std::vector<std::string> refused;

    WALK_EFFECTS Effects() {
        return WALK_EFFECTS{
            this,
            [](void* self, int32_t parent, const std::string& name, const std::string&) {
                RECORDED_WALK& walk = *static_cast<RECORDED_WALK*>(self);
                walk.folders.push_back(walk.Below(parent, name));
            },
            [](void* self, const std::string& below, bool, size_t) {
                static_cast<RECORDED_WALK*>(self)->refused.push_back(below);
            },
        };
    }

    // The native path below the output folder of a file the walk collected (not refused).
    std::string NativePath(const FOLDER_HEADER& entry) const {
        return Below(entry.folder, entry.name);
    }

private:
    std::string Below(int32_t folder, const std::string& name) const {
        return folder == kWalkRoot ? name : folders[static_cast<size_t>(folder)] + "/" + name;
    }
};
