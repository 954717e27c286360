// Where a job writes: the output folder and what is made below it, each entry made by name
// in its own folder and never through a link. What stands in the way is replaced, never
// followed or opened; the run's own files (its table, image and log) are never written; and
// the files this run made itself are known by their identity, so that two names the file
// system merges into one file are seen.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// The folders of the tree held open last, most recent first, so that the files of one
// folder need no walk down to it each. Each thread that makes files has its own.
struct FOLDER_CACHE {
    std::vector<std::pair<int32_t, FOLDER_HANDLE>> open;
};

// The output tree of a run. Folders are made on one thread, before any file; files may be
// made by several threads at once, each with a FOLDER_CACHE of its own, tagged with the
// caller's numbers 0 to PrepareTreeFiles' count - 1, which give their order: where two
// tags come to one file, the file ends as the later one made it.
struct OUTPUT_TREE {
    FOLDER_HANDLE root;
    std::vector<OWN_FILE> own;
    std::vector<TREE_FOLDER> folders;  // in the order they were made: parents first
    FOLDER_CACHE walkCache;            // the folders' own, while they are made
    // By folder number, the folders held open for every thread that makes files: the
    // first ones, as many as the descriptors allow. The others go through each thread's
    // FOLDER_CACHE.
    std::vector<FOLDER_HANDLE> openFolders;

    // What the threads share. The maps are under `lock`; the rest is atomic, and a thread
    // that waits on `lock`'s condition counts itself in `waiters`, so that those who change
    // what it waits for wake it only when someone waits.
    LOCK* lock = nullptr;
    // The files made, by their tag, in shards of their own locks, so that threads that
    // make files at once seldom meet; a thread that settles a name reads them while none
    // makes a file.
    struct MADE_SHARD {
        LOCK* lock = nullptr;
        std::unordered_map<FILE_ID, size_t, FILE_ID_HASH> tags;
    };
    static const size_t kShards = 16;
    MADE_SHARD made[kShards];
    std::unordered_map<size_t, std::vector<size_t>> sameFile;  // tags that came to one file
    std::unique_ptr<std::atomic<bool>[]> finished;             // by tag: FinishTreeFile was called
    std::unique_ptr<std::atomic<bool>[]> linked;               // by tag: in sameFile
    std::atomic<int> creating{0};       // threads between creating a file and recording it
    std::atomic<bool> settling{false};  // a thread looks at a name that was taken
    std::atomic<int> waiters{0};

    OUTPUT_TREE() = default;
    OUTPUT_TREE(const OUTPUT_TREE&) = delete;
    OUTPUT_TREE& operator=(const OUTPUT_TREE&) = delete;
    ~OUTPUT_TREE();
};

// Opens the output folder at `native`, making it and its parents where they are missing
// (the folder is the user's: links on the way are followed); those it made are appended to
// `made`, parents first. Gives false when it cannot be made or opened.
bool OpenOutputTree(const std::string& native, OUTPUT_TREE& tree, std::vector<std::string>& made);

// Removes the folders that `made` lists, the last first, each only where it is empty: what a
// job that stopped before its work had made on its way.
void RemoveMadeFolders(const std::vector<std::string>& made);

// Makes the folder `name` in the tree's folder `parent` and gives its number, the next in
// order: a real folder there is used as it is; anything else there (a link, a file, a FIFO)
// is removed and a folder made in its place, unless it is one of the run's own files. A
// folder that cannot be made still gets its number; what goes into it then cannot be made.
int32_t MakeTreeFolder(OUTPUT_TREE& tree, int32_t parent, const std::string& name);

// Readies the tree for `count` files, tagged 0 to count - 1, after its folders, made by
// at most `threads` threads at once. Gives how many may make them at once (1 or more):
// fewer where the descriptors the process may hold would not do for each.
int PrepareTreeFiles(OUTPUT_TREE& tree, size_t count, int threads);

// Waits on the tree's lock, held, until `ready()` holds; `ready` is looked at under the
// lock, and whoever makes it true calls WakeTreeWaiters after.
template <typename READY>
void WaitInTree(OUTPUT_TREE& tree, READY ready) {
    ++tree.waiters;
    while (!ready()) WaitFor(tree.lock);
    --tree.waiters;
}

// Wakes the threads that wait in the tree, if any; call it after changing, by an atomic
// store, what they wait for. Not under the lock.
void WakeTreeWaiters(OUTPUT_TREE& tree);

// What making a file of the tree came to.
struct MADE_FILE {
    OPEN_FILE file;                    // open when the file was made
    const OWN_FILE* sameAs = nullptr;  // the run's own file that stands there, left untouched
    bool later = false;  // a file that a later tag made stands there and stays: as if this
                         // one had been made and then replaced, it gets no bytes
};

// Makes `name` in the tree's folder `folder` as a new file, tagged `tag`; `cache` is the
// calling thread's. Only where the name is taken already is anything looked at: one of the
// run's own files is left untouched (sameAs); a real folder stays and the file is not
// made; a file that a later tag made stays (later); anything else is removed first, never
// opened (a file of an earlier tag once that tag is finished), and the file made anew.
MADE_FILE MakeTreeFile(OUTPUT_TREE& tree, FOLDER_CACHE& cache, int32_t folder,
                       const std::string& name, size_t tag);

// Says that the file tagged `tag` is closed (or never was made): a later tag that comes to
// the same file may now replace it.
void FinishTreeFile(OUTPUT_TREE& tree, size_t tag);

// The tag of the file that the file tagged `tag` replaced, if it replaced one: the last
// earlier tag that came to the same file. Every earlier tag must be finished.
bool ReplacedTreeFile(OUTPUT_TREE& tree, size_t tag, size_t& earlier);

// Creates `name` in `folder` as a new file: anything there that is no real folder is
// removed first, never opened or followed. The result is not open when it cannot be made.
OPEN_FILE CreateNewFile(const FOLDER_HANDLE& folder, const std::string& name);
