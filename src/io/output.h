// Where a job writes: the output folder and what is made below it. OUTPUT_TREE owns the
// folders (each made by name in the folder above it, never through a link) and the run's own
// files, which are never written; io/made_files.h records the files made in it. What stands in
// the way is replaced, never followed or opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/files.h"
#include "platform/platform.h"

// A file the run reads or writes for itself, which the tree must never replace.
struct OWN_FILE {
    FILE_ID id;
    std::string shown;     // as the SAME FILE AS line names it
    FOLDER_HANDLE folder;  // the folder that holds it, as the run reached it
    std::string name;      // its name there
};

struct FILE_ID_HASH {
    size_t operator()(const FILE_ID& id) const {
        return std::hash<uint64_t>()(id.index * 31 + id.volume);
    }
};

// The output folder itself, as a folder number.
const int32_t kOutputFolder = -1;

// The folders of the tree held open by one thread, most recent first, so that the files of
// one folder need no walk down to it each. Each thread that makes files has its own.
struct FOLDER_CACHE {
    std::list<std::pair<int32_t, FOLDER_HANDLE>> open;
};

// One folder of a tree whose folders are numbered parents first (kOutputFolder for the tree's
// own folder): its parent, and its name there.
struct TREE_LINK {
    int32_t parent;
    const std::string* name;
};

// The handle of the folder `folder` of such a tree, opened by name down from the nearest
// folder open, never through a link: `root` for the tree's own folder, `shared[f]` for the
// first folders, or one held in `cache` (most recent first, `capacity` at most), which keeps
// the folders this opens. `up` gives each folder's link. Where the process runs out of
// descriptors, folders held in `cache` are let go and the open tried again. Not open where it
// cannot be had; the reference holds until the next call with the same cache.
const FOLDER_HANDLE& WalkDown(FOLDER_CACHE& cache, size_t capacity, const FOLDER_HANDLE& root,
                              const std::vector<FOLDER_HANDLE>& shared, int32_t folder,
                              const std::function<TREE_LINK(int32_t)>& up);

// Lets go of the least recent folder of `cache` but `keep`; false when there is none.
bool LetGoOfOne(FOLDER_CACHE& cache, const FOLDER_HANDLE* keep);

// True where the system gave `id` an identity (a volume and an index): a file system that
// gives none leaves both 0.
bool IsKnown(const FILE_ID& id);

// The names of folders as the file system lists them, each sorted, by folder number.
using FOLDER_LISTINGS = std::unordered_map<int32_t, std::vector<std::string>>;

// The names of the folder `folder`, at `in`, as the file system lists them: listed once into
// `cache`.
const std::vector<std::string>& ListedIn(FOLDER_LISTINGS& cache, int32_t folder,
                                         const FOLDER_HANDLE& in);

// True when the sorted names `sorted` hold `name` exactly.
bool IsListed(const std::vector<std::string>& sorted, const std::string& name);

// The one name of `sorted` that is `name` in another case (FoldedName), where the file system
// took `name` for it; empty where there is none, or several.
std::string ListedInAnotherCase(const std::vector<std::string>& sorted, const std::string& name);

// Creates `name` in `in` as a new file, letting go of folders in `cache` where the process
// has no descriptor left for it; `exists` as for CreateChildFile.
int CreateChild(FOLDER_CACHE& cache, const FOLDER_HANDLE& in, const std::string& name,
                bool& exists);

// Creates `name` in `folder` as a new file: anything there that is no real folder is
// removed first, never opened or followed. The result is not open when it cannot be made.
OPEN_FILE CreateNewFile(const FOLDER_HANDLE& folder, const std::string& name);

// Removes the folders that `made` lists, the last first, each only where it is empty: what a
// job that stopped before its work had made on its way.
void RemoveMadeFolders(const std::vector<std::string>& made);

// The output folder, its folders and the run's own files. Folders are made on one thread,
// before any file; after PrepareFiles, Handle may be called by several threads at once, each
// with a FOLDER_CACHE of its own.
class OUTPUT_TREE {
public:
    OUTPUT_TREE() = default;
    OUTPUT_TREE(const OUTPUT_TREE&) = delete;
    OUTPUT_TREE& operator=(const OUTPUT_TREE&) = delete;

    // Opens the output folder at `native`, making it and its parents where they are
    // missing (the folder is the user's: links on the way are followed); those it made are
    // appended to `made`, parents first. Gives false when it cannot be made or opened.
    bool Open(const std::string& native, std::vector<std::string>& made);

    // Lets go of the output folder, so that it can be removed.
    void Close();

    // Adds the open file `file`, opened at `native`, to the run's own files; one whose
    // identity cannot be had is left out.
    void AddOwnFile(int file, const std::string& shown, const std::string& native);

    // The own file that stands at `name` in the folder `in`, where InspectChild gave `id`, or
    // null. Where the identity is not an own file's, a name that is an own file's in another
    // case may still be one, reached through a folder named in another case on a file system
    // that numbers its files by path (FUSE drivers of exFAT and FAT): whether `in` is the
    // folder that holds it is then told by a file made in `in` for a moment, and looked for
    // there.
    const OWN_FILE* OwnFileAt(const FOLDER_HANDLE& in, const std::string& name,
                              const FILE_ID& id) const;

    // Makes the folder `name` in the folder `parent` and gives its number, the next in
    // order. A real folder there is used as it is; anything else there (a link, a file, a
    // FIFO) is removed and a folder made in its place, unless it is one of the run's own
    // files. Where the name comes to a folder made before (the same name twice, or one the
    // file system takes for it), both numbers stand for that one folder. A folder that
    // cannot be made still gets its number; what goes into it then cannot be made.
    int32_t MakeFolder(int32_t parent, const std::string& name);

    // Why the folder `folder` could not be made, where the system said; none where it was.
    FAULT FolderFault(int32_t folder) const {
        return folder == kOutputFolder ? FAULT{} : folders_[static_cast<size_t>(folder)].fault;
    }

    // The folder that `folder` stands for: itself, or the folder made before that its name
    // came to.
    int32_t Canonical(int32_t folder) const {
        return folder == kOutputFolder ? folder : folders_[static_cast<size_t>(folder)].canonical;
    }

    // Readies the folders for files made by at most `threads` threads at once, and gives how
    // many may make them (1 or more): fewer where the descriptors the process may hold would
    // not do for each. Folders are held open for every thread as far as the descriptors
    // allow, and each thread's FOLDER_CACHE holds as many as its share.
    int PrepareFiles(int threads);

    // The handle of the folder `folder`, opened by name from the output folder down, never
    // through a link; not open where it cannot be. Where the process runs out of
    // descriptors, folders held in `cache` are let go and the open tried again. The
    // reference holds until the next call with the same cache.
    const FOLDER_HANDLE& Handle(FOLDER_CACHE& cache, int32_t folder);

private:
    struct TREE_FOLDER {
        int32_t parent;     // its canonical parent
        std::string name;   // its name in that folder
        int32_t canonical;  // itself, or the folder its name came to
        FAULT fault;        // why it could not be made, where the system said
    };

    // Which folder made before the name `name` in the canonical folder `parent` comes to:
    // the same name, or (where the file system took it for another) a name that differs in
    // case; -2 for none.
    int32_t FolderNameTaken(int32_t parent, const FOLDER_HANDLE& in, const std::string& name);
    const std::vector<std::string>& Listed(int32_t folder, const FOLDER_HANDLE& in);

    // Every field is written only on the thread that makes the folders, before PrepareFiles,
    // and read-only after it, when the threads that make files read them without a lock.
    // The own file that `id` is, or null.
    const OWN_FILE* FindOwnFile(const FILE_ID& id) const;

    FOLDER_HANDLE root_;
    std::deque<OWN_FILE> own_;          // added before any folder is made; their places stay
    std::vector<TREE_FOLDER> folders_;  // in the order they were made: parents first
    // The folders made, by their canonical parent and name.
    std::unordered_map<std::string, int32_t> folderByName_;
    FOLDER_CACHE walkCache_;  // while the folders are made; emptied by PrepareFiles
    // While the folders are made: each folder's names on disk, sorted, where a name taken
    // had to be looked up; by canonical folder.
    FOLDER_LISTINGS listed_;
    // By folder number, the folders held open for every thread: the first ones, as many as
    // the descriptors allow. Read-only once PrepareFiles has made them.
    std::vector<FOLDER_HANDLE> shared_;
    size_t cacheCapacity_ = 16;  // folders a FOLDER_CACHE holds
};
