/*
 * Builds the tree of folders a job writes into, numbers them, and hands out open handles to them.
 * Open sets the root and AddOwnFile records files to be spared; MakeFolder then adds one entry per
 * call to folders_, settling names that come to an earlier folder through Canonical. PrepareFiles
 * ends that phase: it drops the listings and handles used while making folders, divides the
 * descriptors among the threads and opens the shared folders. From then on Handle finds a folder
 * through WalkDown, starting at the root, a shared folder or one in the calling thread's cache.
 */
#include "io/output.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "names/names.h"

namespace {

// How many folders one thread holds open at most.
const size_t kMostCachedFolders = 16;

// The descriptors a thread that makes files holds besides its folders: a file, and an entry
// it removed from the file's place.
const size_t kThreadFileDescriptors = 2;

// The descriptors left to the rest of the process: standard streams, the table, the image,
// log.txt, and what the libraries open.
const size_t kOtherDescriptors = 32;

}  // namespace

bool IsKnown(const FILE_ID& id) {
    return id.volume != 0 || id.index != 0;
}

// The list must be sorted by std::string's own order, as ListedIn leaves it, or the binary search
// misses names.
bool IsListed(const std::vector<std::string>& sorted, const std::string& name) {
    return std::binary_search(sorted.begin(), sorted.end(), name);
}

// An exact match is passed over, and a second candidate empties the result, since nothing tells
// which one was meant: with DATA and Data listed, "data" gives "".
std::string ListedInAnotherCase(const std::vector<std::string>& sorted, const std::string& name) {
    const std::string folded = FoldedName(name);
    std::string found;
    for (const std::string& listed : sorted) {
        if (listed == name || FoldedName(listed) != folded) continue;
        if (!found.empty()) return "";
        found = listed;
    }
    return found;
}

// A listing is not refreshed, so entries made or removed after the first call for a folder do not
// show in it. The reference survives later insertions into the map, but not its clearing.
const std::vector<std::string>& ListedIn(FOLDER_LISTINGS& cache, int32_t folder,
                                         const FOLDER_HANDLE& in) {
    const auto found = cache.find(folder);
    if (found != cache.end()) return found->second;
    std::vector<std::string>& names = cache[folder];
    ListChildren(in, names);
    std::sort(names.begin(), names.end());
    return names;
}

int CreateChild(FOLDER_CACHE& cache, const FOLDER_HANDLE& in, const std::string& name,
                bool& exists) {
    for (;;) {
        const int file = CreateChildFile(in, name, exists);
        // Another try is made only after a cached folder was let go, so the loop ends at the
        // latest when the cache has none left to give. Passing &in spares the folder the file goes
        // into, which may itself be in the cache.
        if (file != kNoFile || exists || !OutOfDescriptors() || !LetGoOfOne(cache, &in)) {
            return file;
        }
    }
}

OPEN_FILE CreateNewFile(const FOLDER_HANDLE& folder, const std::string& name) {
    // The first pass may find something in the way and remove it; the second then creates the file
    // in the cleared place.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool exists = false;
        const int file = CreateChildFile(folder, name, exists);
        if (file != kNoFile) return OPEN_FILE(file);
        FILE_ID id;
        // Nothing here asks whether the entry is one of the run's own files, so the caller has to
        // settle that before the call.
        if (!exists || InspectChild(folder, name, id) == ENTRY_KIND::folder ||
            !RemoveChild(folder, name)) {
            break;
        }
    }
    return OPEN_FILE();
}

void RemoveMadeFolders(const std::vector<std::string>& made) {
    // Parents come first in the list, so going backwards empties a folder of its made children
    // before its own turn. The test before the decrement lets the unsigned index stop at 0 and
    // makes an empty list do nothing.
    for (size_t i = made.size(); i-- > 0;) RemoveFolder(made[i]);
}

bool OUTPUT_TREE::Open(const std::string& native, std::vector<std::string>& made) {
    root_ = OpenFolder(native);
    if (!root_.IsOpen() && MakeFolders(native, made)) root_ = OpenFolder(native);
    return root_.IsOpen();
}

void OUTPUT_TREE::Close() {
    shared_.clear();
    walkCache_ = FOLDER_CACHE{};
    root_ = FOLDER_HANDLE{};
}

void OUTPUT_TREE::AddOwnFile(int file, const std::string& shown, const std::string& native) {
    FILE_ID id;
    if (file == kNoFile || !IdentifyFile(file, id) || !IsKnown(id)) return;
    std::string folder;
    std::string name;
    SplitNativePath(native, folder, name);
    // Where the holding folder does not open, the entry is still added, but it can then be matched
    // by identity alone.
    own_.push_back(OWN_FILE{id, shown, OpenFolder(folder), name});
}

const OWN_FILE* OUTPUT_TREE::FindOwnFile(const FILE_ID& id) const {
    if (!IsKnown(id)) return nullptr;
    for (const OWN_FILE& file : own_) {
        if (file.id == id) return &file;
    }
    return nullptr;
}

namespace {

// True when `a` and `b` are one folder, reached by whatever names: a file made in `a` for a
// moment is there in `b`. False where none can be made.
bool SameFolder(const FOLDER_HANDLE& a, const FOLDER_HANDLE& b) {
    // The counter is shared by all threads, so two probes under way at once in this process get
    // different names.
    static std::atomic<unsigned> probes{0};
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::string probe = ".varnlake-probe-" + std::to_string(probes++) + "-" +
                                  std::to_string(reinterpret_cast<uintptr_t>(&a));
        bool exists = false;
        const int file = CreateChildFile(a, probe, exists);
        if (file == kNoFile) {
            // A name already taken is left alone and the next number tried, four names at most.
            if (exists) continue;
            return false;
        }
        CloseRaw(file);
        FILE_ID id;
        // The answer must be had before the probe is removed, as afterwards it would be gone from
        // both.
        const bool same = InspectChild(b, probe, id) != ENTRY_KIND::none;
        RemoveChild(a, probe);
        return same;
    }
    return false;
}

}  // namespace

const OWN_FILE* OUTPUT_TREE::OwnFileAt(const FOLDER_HANDLE& in, const std::string& name,
                                       const FILE_ID& id) const {
    const OWN_FILE* own = FindOwnFile(id);
    if (own != nullptr || !IsKnown(id)) return own;
    const std::string folded = FoldedName(name);
    for (const OWN_FILE& file : own_) {
        // The cheap tests come first because SameFolder writes to the disk. An own file Log.txt
        // with index 7 and an entry LOG.TXT with index 9 on the same volume get as far as the
        // probe.
        if (file.id.volume == id.volume && file.folder.IsOpen() &&
            FoldedName(file.name) == folded && SameFolder(in, file.folder)) {
            return &file;
        }
    }
    return nullptr;
}

const std::vector<std::string>& OUTPUT_TREE::Listed(int32_t folder, const FOLDER_HANDLE& in) {
    return ListedIn(listed_, folder, in);
}

int32_t OUTPUT_TREE::FolderNameTaken(int32_t parent, const FOLDER_HANDLE& in,
                                     const std::string& name) {
    // The exact name is on the list: a folder that stood there before the run.
    const std::vector<std::string>& listed = Listed(parent, in);
    if (IsListed(listed, name)) return -2;
    // The file system took the name for another: a folder made before that differs in case.
    const std::string folded = FoldedName(name);
    // The last entry is the folder MakeFolder is working on, and it would match itself; with three
    // entries only 0 and 1 are compared.
    for (size_t f = 0; f + 1 < folders_.size(); ++f) {
        const TREE_FOLDER& other = folders_[f];
        // Only canonical entries count, so the number given never needs to be resolved a second
        // time.
        if (other.parent == parent && other.canonical == static_cast<int32_t>(f) &&
            FoldedName(other.name) == folded) {
            return static_cast<int32_t>(f);
        }
    }
    // The value for none is -2 because -1 is already kOutputFolder.
    return -2;
}

int32_t OUTPUT_TREE::MakeFolder(int32_t parent, const std::string& name) {
    const int32_t number = static_cast<int32_t>(folders_.size());
    const int32_t canonicalParent = Canonical(parent);
    // The entry goes in before anything can fail, so every return below gives a valid number.
    folders_.push_back(TREE_FOLDER{canonicalParent, name, number, FAULT{}});
    // The same name twice in one folder is one folder.
    const auto inserted =
        folderByName_.emplace(std::to_string(canonicalParent) + '/' + name, number);
    if (!inserted.second) {
        // The map holds the canonical number, as it is corrected below when a name turns out to be
        // an earlier folder's.
        folders_.back().canonical = inserted.first->second;
        return number;
    }
    // The reference points into walkCache_ and stays good to the end, as nothing called below
    // walks with that cache again.
    const FOLDER_HANDLE& in = Handle(walkCache_, canonicalParent);
    if (!in.IsOpen()) {
        // A child takes over its parent's reason, so the cause reaches every level below the
        // folder that failed.
        folders_.back().fault = FolderFault(canonicalParent);
        return number;
    }
    if (MakeChildFolder(in, name)) return number;
    // Taken before InspectChild, whose own system calls could replace the reason.
    const FAULT fault = LastFault();
    FILE_ID id;
    const ENTRY_KIND kind = InspectChild(in, name, id);
    if (kind == ENTRY_KIND::none) folders_.back().fault = fault;  // nothing in the way
    if (kind == ENTRY_KIND::folder) {
        const int32_t taken = FolderNameTaken(canonicalParent, in, name);
        if (taken >= 0) {
            folders_.back().canonical = taken;
            inserted.first->second = taken;
        }
        return number;
    }
    if (kind != ENTRY_KIND::other || OwnFileAt(in, name, id) != nullptr) return number;
    // Where the file system took the name for another, that one is what stands there.
    const std::vector<std::string>& listed = Listed(canonicalParent, in);
    // Asked for "data" where only DATA is listed, the checks are made again on DATA, so that an
    // own file under that name is not removed. With no candidate or several, nothing is removed.
    if (!IsListed(listed, name)) {
        const std::string present = ListedInAnotherCase(listed, name);
        if (present.empty()) return number;
        FILE_ID presentId;
        if (InspectChild(in, present, presentId) != ENTRY_KIND::other ||
            OwnFileAt(in, present, presentId) != nullptr) {
            return number;
        }
    }
    if (RemoveChild(in, name)) MakeChildFolder(in, name);
    return number;
}

int OUTPUT_TREE::PrepareFiles(int threads) {
    listed_.clear();
    walkCache_ = FOLDER_CACHE{};
    // Each thread needs its own descriptors; what is left keeps folders open for all of
    // them, so that they do not each open the same folders again.
    const size_t limit = OpenFileLimit();
    // With a limit of 256 and 8 threads, 224 are available and 12 threads would fit at 18 each, so
    // all 8 are allowed, with 16 cached folders each. They need 144, and the other 80 can go to
    // shared folders.
    const size_t available = limit > kOtherDescriptors ? limit - kOtherDescriptors : 0;
    const size_t perThread = kMostCachedFolders + kThreadFileDescriptors;
    const size_t fit = std::max<size_t>(1, available / perThread);
    const size_t allowed = std::min(fit, static_cast<size_t>(std::max(threads, 1)));
    // The share falls below 16 only where fewer than 18 descriptors are available, and then one
    // thread is allowed: a limit of 40 leaves 8, so its cache holds 6. The comparison keeps the
    // unsigned subtraction from wrapping.
    cacheCapacity_ = std::max<size_t>(
        1, std::min(kMostCachedFolders, available / allowed > kThreadFileDescriptors
                                            ? available / allowed - kThreadFileDescriptors
                                            : 1));
    const size_t spare = available - std::min(available, allowed * perThread);
    const size_t shared = std::min(spare, folders_.size());
    shared_.clear();
    shared_.reserve(shared);
    for (size_t folder = 0; folder < shared; ++folder) {
        // Parents come first, so a folder's parent is open here already, or is the root.
        const TREE_FOLDER& entry = folders_[folder];
        const FOLDER_HANDLE& parent =
            entry.parent == kOutputFolder ? root_ : shared_[static_cast<size_t>(entry.parent)];
        // A number that stands for another folder gets a closed handle, which keeps the index in
        // shared_ equal to the folder number. Lookups go by canonical number and pass it by.
        const bool own = entry.canonical == static_cast<int32_t>(folder);
        shared_.push_back(own && parent.IsOpen() ? OpenChildFolder(parent, entry.name)
                                                 : FOLDER_HANDLE{});
    }
    return static_cast<int>(allowed);
}

bool LetGoOfOne(FOLDER_CACHE& cache, const FOLDER_HANDLE* keep) {
    for (auto at = cache.open.end(); at != cache.open.begin();) {
        --at;
        // Compared by address: `keep` may also be the root or a shared folder, and then any cached
        // entry can go.
        if (&at->second != keep) {
            cache.open.erase(at);
            return true;
        }
    }
    return false;
}

const FOLDER_HANDLE& WalkDown(FOLDER_CACHE& cache, size_t capacity, const FOLDER_HANDLE& root,
                              const std::vector<FOLDER_HANDLE>& shared, int32_t folder,
                              const std::function<TREE_LINK(int32_t)>& up) {
    // Down from the nearest folder open here: the root, a shared one, or one in the cache.
    std::vector<int32_t> below;
    const FOLDER_HANDLE* base = nullptr;
    for (int32_t at = folder; base == nullptr;) {
        if (at == kOutputFolder) {
            base = &root;
        } else if (static_cast<size_t>(at) < shared.size()) {
            // A shared entry ends the climb even when it is not open, and the result is then not
            // open either.
            base = &shared[static_cast<size_t>(at)];
        } else {
            for (auto entry = cache.open.begin(); entry != cache.open.end(); ++entry) {
                if (entry->first != at) continue;
                // Splicing moves the list node without copying it, so references to its handle
                // stay good.
                cache.open.splice(cache.open.begin(), cache.open, entry);
                base = &cache.open.front().second;
                break;
            }
            if (base == nullptr) {
                // Gathered from the wanted folder upwards: for folder 5 inside 2 inside the root
                // this holds 5, 2, and the loop below opens 2 first.
                below.push_back(at);
                at = up(at).parent;
            }
        }
    }
    for (size_t i = below.size(); i-- > 0;) {
        const int32_t child = below[i];
        const std::string& name = *up(child).name;
        FOLDER_HANDLE handle;
        while (base->IsOpen()) {
            handle = OpenChildFolder(*base, name);
            if (handle.IsOpen() || !OutOfDescriptors() || !LetGoOfOne(cache, base)) break;
        }
        // The folder just walked through is never dropped, so with a capacity of 1 a parent and
        // its child are both held.
        while (cache.open.size() >= capacity && LetGoOfOne(cache, base)) {
        }
        // A handle that did not open is cached too, so later calls get the failure without trying
        // again until the entry is let go.
        cache.open.emplace_front(child, std::move(handle));
        base = &cache.open.front().second;
    }
    return *base;
}

const FOLDER_HANDLE& OUTPUT_TREE::Handle(FOLDER_CACHE& cache, int32_t folder) {
    // Resolving the number first gives all names of one folder a single cache entry; the parents
    // stored in folders_ are canonical already.
    return WalkDown(cache, cacheCapacity_, root_, shared_, Canonical(folder), [this](int32_t f) {
        const TREE_FOLDER& entry = folders_[static_cast<size_t>(f)];
        return TREE_LINK{entry.parent, &entry.name};
    });
}
