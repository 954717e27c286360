#include "io/made_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

#include "names/names.h"

namespace {

const uint32_t kNoTag = UINT32_MAX;

}  // namespace

MADE_FILES::MADE_FILES(OUTPUT_TREE& tree) : tree_(tree) {}

void MADE_FILES::Prepare(const std::vector<TREE_FILE>& files) {
    files_ = &files;
    const size_t count = files.size();
    state_.reset(new std::atomic<STATE>[count]);
    finished_.reset(new std::atomic<bool>[count]);
    alone_.reset(new std::atomic<bool>[count]);
    nextMade_.reset(new uint32_t[count]);
    lastMade_ = kNoTag;
    for (size_t tag = 0; tag < count; ++tag) {
        state_[tag] = STATE::none;
        finished_[tag] = false;
        alone_[tag] = true;
    }
    parent_.reset(new uint32_t[count]);
    byId_.reserve(count);  // not grown while files are made
    byFolder_.clear();
    for (size_t tag = 0; tag < count; ++tag) {
        parent_[tag] = static_cast<uint32_t>(tag);
        if (!files[tag].name.empty()) byFolder_.push_back(static_cast<uint32_t>(tag));
    }
    const auto folderOf = [&](uint32_t tag) { return tree_.Canonical(files[tag].folder); };
    std::sort(byFolder_.begin(), byFolder_.end(), [&](uint32_t a, uint32_t b) {
        const int32_t folderA = folderOf(a);
        const int32_t folderB = folderOf(b);
        if (folderA != folderB) return folderA < folderB;
        const int order = files[a].name.compare(files[b].name);
        return order != 0 ? order < 0 : a < b;
    });
    // The same name in one folder is one file.
    for (size_t i = 1; i < byFolder_.size(); ++i) {
        const uint32_t a = byFolder_[i - 1];
        const uint32_t b = byFolder_[i];
        if (folderOf(a) == folderOf(b) && files[a].name == files[b].name) Join(a, b);
    }
}

uint32_t MADE_FILES::Find(uint32_t tag) {
    uint32_t root = tag;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[tag] != root) tag = std::exchange(parent_[tag], root);
    return root;
}

MADE_FILES::GROUP& MADE_FILES::GroupOf(uint32_t root) {
    const auto found = groups_.find(root);
    if (found != groups_.end()) return found->second;
    // A tag that was alone until now.
    GROUP& group = groups_[root];
    const STATE state = state_[root];
    group.owner = state == STATE::made || state == STATE::making ? root : kNoTag;
    if (state == STATE::made || state == STATE::later) group.came.insert(root);
    return group;
}

void MADE_FILES::Join(uint32_t a, uint32_t b) {
    uint32_t into = Find(a);
    uint32_t other = Find(b);
    if (into == other) return;
    // A tag alone that makes its file now sees this, or is seen made (GroupOf), or both.
    for (const uint32_t tag : {a, b, into, other}) alone_[tag] = false;
    if (GroupOf(into).came.size() < GroupOf(other).came.size()) std::swap(into, other);
    GROUP& kept = groups_[into];
    GROUP& merged = groups_[other];
    kept.came.insert(merged.came.begin(), merged.came.end());
    if (kept.owner == kNoTag || (merged.owner != kNoTag && merged.owner > kept.owner)) {
        kept.owner = merged.owner;
    }
    groups_.erase(other);
    parent_[other] = into;
}

bool MADE_FILES::WaitUntilFinished(std::unique_lock<std::mutex>& held, uint32_t tag) {
    // The earlier tag's thread may wait for a read that does not come: an interrupt is heard.
    ++waiters_;
    while (!finished_[tag] && !Interrupted()) {
        finishedOne_.wait_for(held, std::chrono::milliseconds(50));
    }
    --waiters_;
    return finished_[tag];
}

void MADE_FILES::Recorded(uint32_t tag, const OPEN_FILE& file) {
    // Made first: where memory runs out below, the file is known to be this tag's, and the
    // job removes it (Unmake).
    state_[tag] = STATE::made;
    const auto group = groups_.find(Find(tag));
    if (group != groups_.end()) {
        group->second.owner = tag;
        group->second.came.insert(tag);
    }
    Indexed();
    FILE_ID id;
    if (IdentifyFile(file.descriptor, id) && IsKnown(id)) byId_[id] = tag;
}

void MADE_FILES::Indexed() {
    uint32_t tag = lastMade_.exchange(kNoTag);
    if (tag == kNoTag) return;
    FOLDER_CACHE cache;  // of its own: the caller's handles stay as they are
    for (; tag != kNoTag; tag = nextMade_[tag]) {
        if (state_[tag] != STATE::made) continue;
        const TREE_FILE& file = (*files_)[tag];
        const FOLDER_HANDLE& in = tree_.Handle(cache, file.folder);
        FILE_ID id;
        if (in.IsOpen() && InspectChild(in, std::string(file.name), id) == ENTRY_KIND::other &&
            IsKnown(id)) {
            byId_[id] = tag;
        }
    }
}

void MADE_FILES::Failed(uint32_t tag) {
    state_[tag] = STATE::failed;
    const auto group = groups_.find(Find(tag));
    if (group != groups_.end() && group->second.owner == tag) group->second.owner = kNoTag;
}

const std::unordered_multimap<std::string, uint32_t>& MADE_FILES::Folded(int32_t folder) {
    const auto found = folded_.find(folder);
    if (found != folded_.end()) return found->second;
    std::unordered_multimap<std::string, uint32_t>& names = folded_[folder];
    const auto first = std::lower_bound(
        byFolder_.begin(), byFolder_.end(), folder,
        [&](uint32_t tag, int32_t f) { return tree_.Canonical((*files_)[tag].folder) < f; });
    for (auto at = first; at != byFolder_.end() && tree_.Canonical((*files_)[*at].folder) == folder;
         ++at) {
        names.emplace(FoldedName((*files_)[*at].name), *at);
    }
    return names;
}

MADE_FILES::TAKEN_BY MADE_FILES::TakenBy(const FOLDER_HANDLE& in, uint32_t tag, const FILE_ID& id,
                                         uint32_t& other, std::string& present) {
    const TREE_FILE& file = (*files_)[tag];
    const std::string name(file.name);
    Indexed();
    const auto found = IsKnown(id) ? byId_.find(id) : byId_.end();
    if (found != byId_.end() && Find(found->second) != Find(tag)) {
        other = found->second;
        return TAKEN_BY::thisRun;
    }
    // What the file system lists is the name that stood there: someone else's file.
    const int32_t folder = tree_.Canonical(file.folder);
    const std::vector<std::string>& listed = ListedIn(listed_, folder, in);
    if (IsListed(listed, name)) return TAKEN_BY::user;
    // The file system took the name for another: one this run made or makes, that differs in
    // case only; else one that stood there before.
    const auto same = Folded(folder).equal_range(FoldedName(name));
    for (auto at = same.first; at != same.second; ++at) {
        const uint32_t candidate = at->second;
        const STATE state = state_[candidate];
        if ((*files_)[candidate].name != file.name && Find(candidate) != Find(tag) &&
            (state == STATE::made || state == STATE::making)) {
            other = candidate;
            return TAKEN_BY::thisRun;
        }
    }
    present = ListedInAnotherCase(listed, name);
    return present.empty() ? TAKEN_BY::unknown : TAKEN_BY::user;
}

MADE_FILES::STEP MADE_FILES::TakeFromOwner(std::unique_lock<std::mutex>& held,
                                           const FOLDER_HANDLE& in, uint32_t tag,
                                           const std::string& name, bool& taken, int& removed,
                                           MADE_FILE& made) {
    const auto group = groups_.find(Find(tag));
    const uint32_t owner = group == groups_.end() ? kNoTag : group->second.owner;
    if (owner == kNoTag || owner == tag) {
        if (group != groups_.end()) group->second.owner = tag;
        return STEP::on;
    }
    if (owner > tag) {
        // A later tag's file stands there and stays.
        group->second.came.insert(tag);
        state_[tag] = STATE::later;
        made.later = true;
        return STEP::done;
    }
    // An earlier tag's file is replaced once that tag is done with it.
    if (!WaitUntilFinished(held, owner)) {
        Failed(tag);
        made.interrupted = true;
        return STEP::done;
    }
    // While this one waited, its group may have been merged into another: found again.
    GROUP& now = GroupOf(Find(tag));
    if (now.owner != owner) return STEP::again;
    if (removed != kNoFile) CloseRaw(removed);
    removed = HoldChild(in, name);
    if (!RemoveChild(in, name)) return STEP::giveUp;
    taken = false;
    now.owner = tag;
    return STEP::on;
}

MADE_FILES::STEP MADE_FILES::SettleTakenName(const FOLDER_HANDLE& in, uint32_t tag,
                                             const std::string& name, bool& taken, int& removed,
                                             MADE_FILE& made) {
    FILE_ID id;
    const ENTRY_KIND kind = InspectChild(in, name, id);
    if (kind == ENTRY_KIND::none) return STEP::again;
    if (kind == ENTRY_KIND::folder) return STEP::giveUp;
    made.sameAs = tree_.OwnFileAt(in, name, id);
    uint32_t other = kNoTag;
    std::string present;
    const TAKEN_BY by =
        made.sameAs != nullptr ? TAKEN_BY::user : TakenBy(in, tag, id, other, present);
    if (!present.empty()) {
        FILE_ID presentId;
        if (InspectChild(in, present, presentId) == ENTRY_KIND::other) {
            made.sameAs = tree_.OwnFileAt(in, present, presentId);
        }
    }
    if (made.sameAs != nullptr) {
        Failed(tag);
        return STEP::done;
    }
    if (by == TAKEN_BY::unknown) return STEP::giveUp;
    if (by == TAKEN_BY::thisRun) {
        // Two names of this run that the file system takes for one file.
        Failed(tag);
        Join(other, tag);
        taken = true;
        return STEP::again;
    }
    // Someone else's file, or what the user left there: kept where asked, else replaced,
    // never opened.
    if (keepOld_) {
        Failed(tag);
        made.kept = true;
        return STEP::done;
    }
    if (removed != kNoFile) CloseRaw(removed);
    removed = HoldChild(in, name);
    return RemoveChild(in, name) ? STEP::again : STEP::giveUp;
}

MADE_FILE MADE_FILES::Place(std::unique_lock<std::mutex>& held, FOLDER_CACHE& cache,
                            const FOLDER_HANDLE& in, uint32_t tag, bool taken, int& removed) {
    const std::string name((*files_)[tag].name);
    // Waiting for an earlier tag costs no try; a name taken again after it was made free
    // does, a few at most.
    for (int tries = 0; tries < 4;) {
        MADE_FILE made;
        const STEP owned = TakeFromOwner(held, in, tag, name, taken, removed, made);
        if (owned == STEP::done) return made;
        if (owned == STEP::again) continue;
        if (owned == STEP::giveUp) break;
        state_[tag] = STATE::making;
        if (!taken) {
            bool exists = false;
            made.file = OPEN_FILE(CreateChild(cache, in, name, exists));
            if (made.file.IsOpen()) {
                Recorded(tag, made.file);
                return made;
            }
            if (!exists) {
                made.fault = LastFault();
                Failed(tag);
                return made;
            }
        }
        // The name is taken: by what?
        taken = false;
        ++tries;
        const STEP settled = SettleTakenName(in, tag, name, taken, removed, made);
        if (settled == STEP::done) return made;
        if (settled == STEP::giveUp) break;
    }
    Failed(tag);
    return MADE_FILE{};
}

MADE_FILE MADE_FILES::Make(FOLDER_CACHE& cache, size_t tag) {
    const uint32_t at = static_cast<uint32_t>(tag);
    const TREE_FILE& file = (*files_)[tag];
    const FOLDER_HANDLE& in = tree_.Handle(cache, file.folder);
    if (!in.IsOpen()) {
        MADE_FILE none;
        none.fault = tree_.FolderFault(tree_.Canonical(file.folder));
        return none;
    }
    // What Place removed, held, so that its blocks are freed once the lock is let go.
    struct REMOVED {
        int file = kNoFile;
        ~REMOVED() {
            if (file != kNoFile) CloseRaw(file);
        }
    } removed;
    MADE_FILE made;
    if (alone_[at]) {
        // A name of its own, made and recorded without the lock.
        state_[at] = STATE::making;
        bool exists = false;
        made.file = OPEN_FILE(CreateChild(cache, in, std::string(file.name), exists));
        if (!made.file.IsOpen() && !exists) made.fault = LastFault();
        if (made.file.IsOpen()) {
            state_[at] = STATE::made;
            uint32_t last = lastMade_;
            do {
                nextMade_[at] = last;
            } while (!lastMade_.compare_exchange_weak(last, at));
            if (!alone_[at]) {
                // A group took it in meanwhile: recorded there as under the lock.
                const std::lock_guard<std::mutex> held(lock_);
                const auto group = groups_.find(Find(at));
                if (group != groups_.end()) {
                    group->second.owner = at;
                    group->second.came.insert(at);
                }
            }
            return made;
        }
        if (!exists) {
            const std::lock_guard<std::mutex> held(lock_);
            Failed(at);
            return made;
        }
        std::unique_lock<std::mutex> held(lock_);
        made = Place(held, cache, in, at, true, removed.file);
        return made;
    }
    std::unique_lock<std::mutex> held(lock_);
    made = Place(held, cache, in, at, false, removed.file);
    held.unlock();
    return made;
}

void MADE_FILES::Finish(size_t tag) {
    finished_[tag] = true;
    if (waiters_ > 0) {
        const std::lock_guard<std::mutex> held(lock_);
        finishedOne_.notify_all();
    }
}

bool MADE_FILES::Replaced(size_t tag, size_t& earlier) {
    if (alone_[tag]) return false;
    const std::lock_guard<std::mutex> held(lock_);
    const auto group = groups_.find(Find(static_cast<uint32_t>(tag)));
    bool found = false;
    if (group != groups_.end()) {
        const std::set<uint32_t>& came = group->second.came;
        const auto after = came.lower_bound(static_cast<uint32_t>(tag));
        if (after != came.begin()) {
            earlier = *std::prev(after);
            found = true;
        }
    }
    return found;
}

void MADE_FILES::Unmake(FOLDER_CACHE& cache, size_t tag) {
    const uint32_t at = static_cast<uint32_t>(tag);
    const TREE_FILE& file = (*files_)[tag];
    {
        const std::lock_guard<std::mutex> held(lock_);
        if (state_[at] != STATE::made) return;
        const auto group = groups_.find(Find(at));
        if (group != groups_.end() &&
            (group->second.owner != at ||
             group->second.came.lower_bound(at) != group->second.came.begin())) {
            return;  // a later tag's file stands there, or this one replaced an earlier one's
        }
        state_[at] = STATE::failed;
    }
    const FOLDER_HANDLE& in = tree_.Handle(cache, file.folder);
    if (in.IsOpen()) RemoveChild(in, std::string(file.name));
}
