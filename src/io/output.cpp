#include "io/output.h"

#include <algorithm>
#include <utility>

namespace {

// How many folders of the tree a FOLDER_CACHE holds open at once.
const size_t kOpenFolders = 16;

// The descriptors a thread that makes files holds at most: its cached folders, a file, and
// an entry it removed from the file's place (SettleTakenName).
const size_t kThreadDescriptors = kOpenFolders + 2;

// The descriptors left to the rest of the process: standard streams, the table, the image,
// log.txt, and what the libraries open.
const size_t kOtherDescriptors = 32;

bool IsKnown(const FILE_ID& id) {
    return id.volume != 0 || id.index != 0;
}

// The handle of the tree's folder `folder`, opened by name from the output folder down,
// never through a link. The reference holds until the next call with the same cache.
const FOLDER_HANDLE& FolderOf(OUTPUT_TREE& tree, FOLDER_CACHE& cache, int32_t folder) {
    if (folder == kOutputFolder) return tree.root;
    const size_t number = static_cast<size_t>(folder);
    if (number < tree.openFolders.size()) return tree.openFolders[number];
    std::vector<std::pair<int32_t, FOLDER_HANDLE>>& open = cache.open;
    for (size_t i = 0; i < open.size(); ++i) {
        if (open[i].first == folder) {
            if (i != 0) std::swap(open[i], open[0]);
            return open[0].second;
        }
    }
    const TREE_FOLDER& entry = tree.folders[number];
    const FOLDER_HANDLE& parent = FolderOf(tree, cache, entry.parent);
    FOLDER_HANDLE handle = parent.IsOpen() ? OpenChildFolder(parent, entry.name) : FOLDER_HANDLE{};
    if (open.size() == kOpenFolders) open.pop_back();
    open.insert(open.begin(), {folder, std::move(handle)});
    return open[0].second;
}

OUTPUT_TREE::MADE_SHARD& ShardOf(OUTPUT_TREE& tree, const FILE_ID& id) {
    return tree.made[FILE_ID_HASH()(id) % OUTPUT_TREE::kShards];
}

// Records that `a` and `b` came to one file; under the lock.
void LinkSameFile(OUTPUT_TREE& tree, size_t a, size_t b) {
    tree.sameFile[a].push_back(b);
    tree.sameFile[b].push_back(a);
    tree.linked[a] = true;
    tree.linked[b] = true;
}

// Makes `name` in `in` as a new file and records it as `tag`'s. Gives the file, or none
// with `exists` set when the name is taken. With `settler`, the caller holds the lock and
// settles a name; otherwise it counts as creating while it creates, so that a thread that
// settles a taken name knows every file made so far.
OPEN_FILE CreateAndRecord(OUTPUT_TREE& tree, const FOLDER_HANDLE& in, const std::string& name,
                          size_t tag, bool settler, bool& exists) {
    if (!settler) {
        for (;;) {
            ++tree.creating;
            if (!tree.settling) break;
            // A name is being settled: wait until it is, then begin again.
            if (--tree.creating == 0) WakeTreeWaiters(tree);
            Acquire(tree.lock);
            WaitInTree(tree, [&] { return !tree.settling; });
            Release(tree.lock);
        }
    }
    OPEN_FILE file(CreateChildFile(in, name, exists));
    FILE_ID id;
    if (file.IsOpen() && IdentifyFile(file.descriptor, id) && IsKnown(id)) {
        OUTPUT_TREE::MADE_SHARD& shard = ShardOf(tree, id);
        if (!settler) Acquire(shard.lock);
        shard.tags[id] = tag;
        if (!settler) Release(shard.lock);
    }
    if (!settler && --tree.creating == 0 && tree.settling) WakeTreeWaiters(tree);
    return file;
}

// Begins to settle a taken name: holds the lock, and no thread creates a file until
// EndSettling, so what the caller finds is all there is.
void BeginSettling(OUTPUT_TREE& tree) {
    WaitInTree(tree, [&] { return !tree.settling; });
    tree.settling = true;
    WaitInTree(tree, [&] { return tree.creating == 0; });
}

void EndSettling(OUTPUT_TREE& tree) {
    tree.settling = false;
    Release(tree.lock);
    WakeTreeWaiters(tree);
    Acquire(tree.lock);
}

// Settles a name that was taken when `tag`'s file was to be made there.
MADE_FILE SettleTakenName(OUTPUT_TREE& tree, const FOLDER_HANDLE& in, const std::string& name,
                          size_t tag) {
    MADE_FILE made;
    // What was removed from the name, held, so that the system frees its blocks once the
    // others go on, not while they wait.
    int removed = kNoFile;
    Acquire(tree.lock);
    // A name that is taken again between the removal and the creation is looked at again,
    // a few times at most.
    for (int attempt = 0; attempt < 4;) {
        BeginSettling(tree);
        FILE_ID id;
        const ENTRY_KIND kind = InspectChild(in, name, id);
        if (kind == ENTRY_KIND::folder) break;
        size_t earlier = 0;
        bool earlierMade = false;
        if (kind == ENTRY_KIND::other) {
            made.sameAs = FindOwnFile(tree.own, id);
            if (made.sameAs != nullptr) break;
            std::unordered_map<FILE_ID, size_t, FILE_ID_HASH>& tags = ShardOf(tree, id).tags;
            const auto found = IsKnown(id) ? tags.find(id) : tags.end();
            if (found != tags.end()) {
                if (found->second > tag) {
                    made.later = true;
                    LinkSameFile(tree, tag, found->second);
                    break;
                }
                earlier = found->second;
                earlierMade = true;
                if (!tree.finished[earlier]) {
                    // Its bytes are still being written: let the others on, and look again
                    // once it is done.
                    EndSettling(tree);
                    WaitInTree(tree, [&] { return tree.finished[earlier].load(); });
                    continue;
                }
            }
            if (removed != kNoFile) CloseRaw(removed);
            removed = HoldChild(in, name);
            if (!RemoveChild(in, name)) break;
            if (earlierMade) tags.erase(id);
        }
        bool exists = false;
        made.file = CreateAndRecord(tree, in, name, tag, true, exists);
        if (made.file.IsOpen() && earlierMade) LinkSameFile(tree, tag, earlier);
        if (made.file.IsOpen() || !exists) break;
        ++attempt;
        EndSettling(tree);
    }
    tree.settling = false;
    Release(tree.lock);
    WakeTreeWaiters(tree);
    if (removed != kNoFile) CloseRaw(removed);
    return made;
}

}  // namespace

void AddOwnFile(std::vector<OWN_FILE>& own, int file, const std::string& shown) {
    FILE_ID id;
    if (file != kNoFile && IdentifyFile(file, id) && IsKnown(id)) {
        own.push_back(OWN_FILE{id, shown});
    }
}

const OWN_FILE* FindOwnFile(const std::vector<OWN_FILE>& own, const FILE_ID& id) {
    if (!IsKnown(id)) return nullptr;
    for (const OWN_FILE& file : own) {
        if (file.id == id) return &file;
    }
    return nullptr;
}

OUTPUT_TREE::~OUTPUT_TREE() {
    if (lock != nullptr) FreeLock(lock);
    for (MADE_SHARD& shard : made) {
        if (shard.lock != nullptr) FreeLock(shard.lock);
    }
}

bool OpenOutputTree(const std::string& native, OUTPUT_TREE& tree, std::vector<std::string>& made) {
    tree.root = OpenFolder(native);
    if (!tree.root.IsOpen() && MakeFolders(native, made)) tree.root = OpenFolder(native);
    return tree.root.IsOpen();
}

void RemoveMadeFolders(const std::vector<std::string>& made) {
    for (size_t i = made.size(); i-- > 0;) RemoveFolder(made[i]);
}

int32_t MakeTreeFolder(OUTPUT_TREE& tree, int32_t parent, const std::string& name) {
    const int32_t folder = static_cast<int32_t>(tree.folders.size());
    tree.folders.push_back(TREE_FOLDER{parent, name});
    const FOLDER_HANDLE& in = FolderOf(tree, tree.walkCache, parent);
    if (!in.IsOpen() || MakeChildFolder(in, name)) return folder;
    FILE_ID id;
    if (InspectChild(in, name, id) == ENTRY_KIND::other && FindOwnFile(tree.own, id) == nullptr &&
        RemoveChild(in, name)) {
        MakeChildFolder(in, name);
    }
    return folder;
}

int PrepareTreeFiles(OUTPUT_TREE& tree, size_t count, int threads) {
    if (tree.lock == nullptr) tree.lock = MakeLock();
    for (OUTPUT_TREE::MADE_SHARD& shard : tree.made) {
        if (shard.lock == nullptr) shard.lock = MakeLock();
    }
    tree.finished.reset(new std::atomic<bool>[count]);
    tree.linked.reset(new std::atomic<bool>[count]);
    for (size_t i = 0; i < count; ++i) {
        tree.finished[i] = false;
        tree.linked[i] = false;
    }
    tree.walkCache = FOLDER_CACHE{};

    // Each thread needs its own descriptors; what is left keeps folders open for all of
    // them, so that they do not each open the same folders again.
    const size_t limit = OpenFileLimit();
    const size_t available = limit > kOtherDescriptors ? limit - kOtherDescriptors : 0;
    const size_t fit = std::max<size_t>(1, available / kThreadDescriptors);
    const int allowed = static_cast<int>(std::min(fit, static_cast<size_t>(std::max(threads, 1))));
    const size_t spare = available - std::min(available, allowed * kThreadDescriptors);
    const size_t shared = std::min(spare, tree.folders.size());
    tree.openFolders.clear();
    tree.openFolders.reserve(shared);
    for (size_t folder = 0; folder < shared; ++folder) {
        // Parents come first, so a folder's parent is open here already, or is the root.
        const TREE_FOLDER& entry = tree.folders[folder];
        const FOLDER_HANDLE& parent = entry.parent == kOutputFolder
                                          ? tree.root
                                          : tree.openFolders[static_cast<size_t>(entry.parent)];
        tree.openFolders.push_back(parent.IsOpen() ? OpenChildFolder(parent, entry.name)
                                                   : FOLDER_HANDLE{});
    }
    return allowed;
}

void WakeTreeWaiters(OUTPUT_TREE& tree) {
    if (tree.waiters == 0) return;
    Acquire(tree.lock);
    WakeAll(tree.lock);
    Release(tree.lock);
}

MADE_FILE MakeTreeFile(OUTPUT_TREE& tree, FOLDER_CACHE& cache, int32_t folder,
                       const std::string& name, size_t tag) {
    const FOLDER_HANDLE& in = FolderOf(tree, cache, folder);
    if (!in.IsOpen()) return MADE_FILE{};
    bool exists = false;
    MADE_FILE made;
    made.file = CreateAndRecord(tree, in, name, tag, false, exists);
    if (made.file.IsOpen() || !exists) return made;
    return SettleTakenName(tree, in, name, tag);
}

void FinishTreeFile(OUTPUT_TREE& tree, size_t tag) {
    tree.finished[tag] = true;
    WakeTreeWaiters(tree);
}

bool ReplacedTreeFile(OUTPUT_TREE& tree, size_t tag, size_t& earlier) {
    // A file that met no other is alone: no lock needed to know it.
    if (!tree.linked[tag]) return false;
    Acquire(tree.lock);
    bool found = false;
    {
        // Every tag that came to this file, through whichever of them met which.
        std::vector<size_t> group{tag};
        for (size_t i = 0; i < group.size(); ++i) {
            for (const size_t other : tree.sameFile[group[i]]) {
                if (std::find(group.begin(), group.end(), other) == group.end()) {
                    group.push_back(other);
                }
            }
        }
        for (const size_t other : group) {
            if (other < tag && (!found || other > earlier)) {
                earlier = other;
                found = true;
            }
        }
    }
    Release(tree.lock);
    return found;
}

OPEN_FILE CreateNewFile(const FOLDER_HANDLE& folder, const std::string& name) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool exists = false;
        const int file = CreateChildFile(folder, name, exists);
        if (file != kNoFile) return OPEN_FILE(file);
        FILE_ID id;
        if (!exists || InspectChild(folder, name, id) == ENTRY_KIND::folder ||
            !RemoveChild(folder, name)) {
            break;
        }
    }
    return OPEN_FILE();
}
