// The record of the files a job makes in an OUTPUT_TREE, which settles two records that come
// to one file, also where the file system merges names (letters in another case) and gives no
// identity to tell it by (FUSE drivers of USB sticks' exFAT and FAT give every name its own
// inode number). What stands in the way is replaced, never followed or opened.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/files.h"
#include "io/output.h"
#include "platform/platform.h"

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
//
// How it is used: each tag is made once (Make), and finished once (Finish) when its file is
// closed, or at once where none was made; a later tag that comes to the same file waits for
// the earlier one's Finish before it replaces it, so a tag never finished holds the later
// ones until an interrupt. Tags that come to one file form a group (those of one name in one
// folder, known from the start; those the file system merged, found when a name is taken),
// whose owner is the tag whose file stands there. A tag in no group is made without the lock.
// Where a file is replaced, the old one is held (HoldChild) while its name is removed and let
// go only once the lock is, so the system frees its blocks while the other threads go on, not
// while they wait for the lock.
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
    // Makes the file of `tag` where it shares its name (or found it taken, `taken`), trying
    // a few times; `removed` holds what it removed on the way (HoldChild).
    MADE_FILE Place(std::unique_lock<std::mutex>& held, FOLDER_CACHE& cache,
                    const FOLDER_HANDLE& in, uint32_t tag, bool taken, int& removed);
    // The steps of Place: what came of one, and the step itself into `made`.
    enum class STEP { on, again, giveUp, done };
    // Settles the file of an earlier tag of the same group, or a later one's, that stands at
    // the name; then this tag owns the group's file.
    STEP TakeFromOwner(std::unique_lock<std::mutex>& held, const FOLDER_HANDLE& in, uint32_t tag,
                       const std::string& name, bool& taken, int& removed, MADE_FILE& made);
    // Settles what has the name where it was found taken: one of the run's own files, a file
    // of this run the file system merged it with, or someone else's.
    STEP SettleTakenName(const FOLDER_HANDLE& in, uint32_t tag, const std::string& name,
                         bool& taken, int& removed, MADE_FILE& made);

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
    FOLDER_LISTINGS listed_;
    std::atomic<int> waiters_{0};  // threads in WaitUntilFinished; changed under lock_
    bool keepOld_ = false;         // set before any file is made, read-only after
};
