// Where a job writes: the output folder and what is made below it. OUTPUT_TREE owns the
// folders (each made by name in the folder above it, never through a link) and the run's own
// files, which are never written; MADE_FILES is the record of the files made, which settles
// two records that come to one file, also where the file system merges names (letters in
// another case) and gives no identity to tell it by (FUSE drivers of USB sticks' exFAT and
// FAT give every name its own inode number). What stands in the way is replaced, never
// followed or opened.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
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
    std::unordered_map<int32_t, std::vector<std::string>> listed_;
    // By folder number, the folders held open for every thread: the first ones, as many as
    // the descriptors allow. Read-only once PrepareFiles has made them.
    std::vector<FOLDER_HANDLE> shared_;
    size_t cacheCapacity_ = 16;  // folders a FOLDER_CACHE holds
};

// What making a file of the tree came to.
struct MADE_FILE {
    OPEN_FILE file;                    // open when the file was made
    const OWN_FILE* sameAs = nullptr;  // the run's own file that stands there, left untouched
    bool later = false;        // a file that a later tag made stands there and stays: as if this
                               // one had been made and then replaced, it gets no bytes
    bool interrupted = false;  // an interrupt came while it waited for an earlier tag's file:
                               // nothing was made
    bool kept = false;         // what stood there before the run stays, as KeepOldFiles asks
    FAULT fault;               // why the file could not be made, where the system said
};

// One file to make: its folder in the tree and its name there (empty: none to make).
struct TREE_FILE {
    int32_t folder;
    std::string_view name;
};

// The record of the files made in an OUTPUT_TREE, each known by a tag (0 to the count of
// files given to Prepare - 1), which gives their order: where two tags come to one file, the
// file ends as the later one made it, and the earlier one's line says REPLACED BY. Files may
// be made by several threads at once.
class MADE_FILES {
public:
    explicit MADE_FILES(OUTPUT_TREE& tree);
    MADE_FILES(const MADE_FILES&) = delete;
    MADE_FILES& operator=(const MADE_FILES&) = delete;

    // Readies the record for `files`, by tag; they must outlive it. Names that are the same
    // in one folder are found here, before anything is made.
    void Prepare(const std::vector<TREE_FILE>& files);

    // Makes the file of `tag` as a new file; `cache` is the calling thread's. Only where the
    // name is taken already is anything looked at: one of the run's own files is left
    // untouched (sameAs); a real folder stays and the file is not made; a file that a later
    // tag made stays (later); a file of an earlier tag is replaced once that tag is finished
    // (where an interrupt comes first, nothing is made: interrupted);
    // anything else is removed first, never opened, and the file made anew. Where the file
    // system took the name for another that cannot be told, the file is not made.
    MADE_FILE Make(FOLDER_CACHE& cache, size_t tag);

    // From now on, what stood at a file's name before the run (a file, a link) stays as it
    // is, and the file is not made (kept); a file this run made is replaced as ever. Called
    // before any file is made.
    void KeepOldFiles() {
        keepOld_ = true;
    }

    // Says that the file of `tag` is closed (or never was made): a later tag that comes to
    // the same file may now replace it.
    void Finish(size_t tag);

    // The tag of the file that the file of `tag` replaced, if it replaced one: the last
    // earlier tag that came to the same file. Every earlier tag must be finished.
    bool Replaced(size_t tag, size_t& earlier);

    // Removes the file that `tag` made, where it made one that still stands and replaced no
    // earlier tag's: for a file whose line the job could not write (memory ran out first).
    // Every tag must be finished.
    void Unmake(FOLDER_CACHE& cache, size_t tag);

private:
    enum class STATE : unsigned char { none, making, made, later, failed };

    // A file that several tags came to: those of one name in a folder, and those the file
    // system merged.
    struct GROUP {
        std::set<uint32_t> came;  // the tags that made its file or were later than it
        uint32_t owner;           // the tag whose file stands there (or is being made), or none
    };

    // Who has the name that a tag found taken.
    enum class TAKEN_BY { thisRun, user, unknown };

    // All under `lock_`.
    uint32_t Find(uint32_t tag);
    GROUP& GroupOf(uint32_t root);
    void Join(uint32_t a, uint32_t b);
    bool WaitUntilFinished(std::unique_lock<std::mutex>& held, uint32_t tag);
    void Recorded(uint32_t tag, const OPEN_FILE& file);
    void Failed(uint32_t tag);
    void Indexed();  // takes the made files of alone_ into byId_
    const std::unordered_multimap<std::string, uint32_t>& Folded(int32_t folder);
    TAKEN_BY TakenBy(const FOLDER_HANDLE& in, uint32_t tag, const FILE_ID& id, uint32_t& other,
                     std::string& present);
    MADE_FILE Place(std::unique_lock<std::mutex>& held, FOLDER_CACHE& cache,
                    const FOLDER_HANDLE& in, uint32_t tag, bool taken, int& removed);

    OUTPUT_TREE& tree_;                              // read-only here: its folders are made
    const std::vector<TREE_FILE>* files_ = nullptr;  // by tag; set by Prepare, read-only after
    std::mutex lock_;
    std::condition_variable finishedOne_;  // a tag was finished
    // By tag, read without the lock: its state (written under it but for a tag alone), Finish
    // was called, and whether it is alone: in no group, so that its file is made and recorded
    // without the lock that every thread needs (set to false only under the lock, once).
    std::unique_ptr<std::atomic<STATE>[]> state_;
    std::unique_ptr<std::atomic<bool>[]> finished_;
    std::unique_ptr<std::atomic<bool>[]> alone_;
    // The tags alone that made their files, each once, as a list that the lock's holder takes
    // into byId_ when it needs it (Indexed), asking the system then for the identity of what
    // stands at each name: a file made costs no call for it unless a name is found taken.
    // kNoTag ends it.
    std::unique_ptr<uint32_t[]> nextMade_;
    std::atomic<uint32_t> lastMade_;
    // Under `lock_`:
    std::unique_ptr<uint32_t[]> parent_;          // by tag: the tags of one file, as a forest
    std::unordered_map<uint32_t, GROUP> groups_;  // by root, for files several tags came to
    std::unordered_map<FILE_ID, uint32_t, FILE_ID_HASH> byId_;  // files made, by identity
    // The tags in the order of their canonical folder and name (read-only after Prepare),
    // and, by canonical folder, their names in one case, where a name was found taken.
    std::vector<uint32_t> byFolder_;
    std::unordered_map<int32_t, std::unordered_multimap<std::string, uint32_t>> folded_;
    // Each folder's names on disk as they were listed, where a name taken had to be looked
    // up; by canonical folder.
    std::unordered_map<int32_t, std::vector<std::string>> listed_;
    std::atomic<int> waiters_{0};  // threads in WaitUntilFinished; changed under lock_
    bool keepOld_ = false;         // set before any file is made, read-only after
};
