// Where a job writes: the output folder and what is made below it, each entry made by name
// in its own folder and never through a link. What stands in the way is replaced, never
// followed or opened; the run's own files (its table, image and log) are never written; and
// the files this run made itself are known by their identity, so that two names the file
// system merges into one file are seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/files.h"
#include "platform/platform.h"

// A file the run reads or writes for itself, which the tree must never replace.
struct OWN_FILE {
    FILE_ID id;
    std::string shown;  // as the SAME FILE AS line names it
};

// Adds the open file `file` to the run's own files; one whose identity cannot be had is
// left out.
void AddOwnFile(std::vector<OWN_FILE>& own, int file, const std::string& shown);

// The own file that `id` is, or null.
const OWN_FILE* FindOwnFile(const std::vector<OWN_FILE>& own, const FILE_ID& id);

struct FILE_ID_HASH {
    size_t operator()(const FILE_ID& id) const {
        return std::hash<uint64_t>()(id.index * 31 + id.volume);
    }
};

// A folder of the tree: its parent (kOutputFolder for the output folder itself) and name.
struct TREE_FOLDER {
    int32_t parent;
    std::string name;
};
const int32_t kOutputFolder = -1;

struct OUTPUT_TREE {
    FOLDER_HANDLE root;
    std::vector<OWN_FILE> own;
    std::vector<TREE_FOLDER> folders;  // in the order they were made: parents first
    std::unordered_map<FILE_ID, size_t, FILE_ID_HASH> made;  // files made, by their tag
    // The folders held open last, most recent first, so that files of one folder need no
    // walk down to it each.
    std::vector<std::pair<int32_t, FOLDER_HANDLE>> open;
};

// Opens the output folder at `native`, making it and its parents where they are missing
// (the folder is the user's: links on the way are followed). Gives false when it cannot be
// made or opened.
bool OpenOutputTree(const std::string& native, OUTPUT_TREE& tree);

// Makes the folder `name` in the tree's folder `parent` and gives its number, the next in
// order: a real folder there is used as it is; anything else there (a link, a file, a FIFO)
// is removed and a folder made in its place, unless it is one of the run's own files. A
// folder that cannot be made still gets its number; what goes into it then cannot be made.
int32_t MakeTreeFolder(OUTPUT_TREE& tree, int32_t parent, const std::string& name);

// What making a file of the tree came to.
struct MADE_FILE {
    OPEN_FILE file;                    // open when the file was made
    const OWN_FILE* sameAs = nullptr;  // the run's own file that stands there, left untouched
    bool replacedMade = false;         // it replaced a file this run made, tagged `replaced`
    size_t replaced = 0;
};

// Makes `name` in the tree's folder `folder` as a new file, tagged `tag` (the caller's
// number for it). Where something is there already, looks at what: one of the run's own
// files is left untouched (sameAs); a real folder stays and the file is not made; anything
// else is removed first, never opened, and where it was a file this run made, the result
// says which.
MADE_FILE MakeTreeFile(OUTPUT_TREE& tree, int32_t folder, const std::string& name, size_t tag);

// Creates `name` in `folder` as a new file: anything there that is no real folder is
// removed first, never opened or followed. The result is not open when it cannot be made.
OPEN_FILE CreateNewFile(const FOLDER_HANDLE& folder, const std::string& name);
