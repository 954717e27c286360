// varnpack diff: the files of a tree that differ from the archive it came from, those the
// tree lacks and those it adds. The original's image is read in one pass, as list --sums
// reads it, and each file compared with the tree's file at the path varnlake gives it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "io/image_pass.h"
#include "io/output.h"
#include "io/workers.h"
#include "list/list.h"
#include "list/listing.h"
#include "names/names.h"
#include "platform/platform.h"
#include "table/walk.h"

namespace {

// The pieces compared at once: the image's and the tree file's, each into a buffer of this
// size.
const size_t kCompareBlock = 256 << 10;

// What the comparison of one file came to.
enum class COMPARED : unsigned char {
    same,
    differs,        // its size or its bytes
    missing,        // the tree has no file there
    cannotOpen,     // the tree's file is there and cannot be read
    treeReadError,  // the tree's file cannot be read whole
    cutShort,       // the original's image ends before the file does
    readError,      // the original's image cannot be read there
    interrupted,
};

// What one thread that compares files holds.
struct COMPARER {
    const OPEN_FILE& image;
    IMAGE_PASS& pass;
    const WALK_PLAN& plan;
    const FOLDER_HANDLE& root;  // TREE
    FOLDER_CACHE cache;
    std::unique_ptr<char[]> fromImage{new char[kCompareBlock]};
    std::unique_ptr<char[]> fromTree{new char[kCompareBlock]};
};

// Compares the original's file `entry`, at `place` of the pass, with the tree's file at its
// path.
COMPARED Compare(COMPARER& with, const FOLDER_HEADER& entry, size_t place) {
    const WALK_PLAN& plan = with.plan;
    const FOLDER_HANDLE& folder =
        WalkDown(with.cache, 16, with.root, {}, entry.folder, [&plan](int32_t f) {
            const PLANNED_FOLDER& planned = plan.folders[static_cast<size_t>(f)];
            return TREE_LINK{planned.parent, &planned.name};
        });
    const OPEN_FILE file(folder.IsOpen() ? OpenChildRaw(folder, entry.name, true) : kNoFile);
    if (!file.IsOpen()) {
        const FAULT fault = LastFault();
        with.pass.Skip(place);
        const bool absent = !folder.IsOpen() || fault.kind == FAULT_KIND::missing ||
                            fault.kind == FAULT_KIND::folder || fault.kind == FAULT_KIND::notAFile;
        return absent ? COMPARED::missing : COMPARED::cannotOpen;
    }
    if (file.Length() != entry.size) {
        with.pass.Skip(place);
        return COMPARED::differs;
    }
    COMPARED found = COMPARED::same;
    const PASS_RESULT fed =
        with.pass.Feed(place, [&](int64_t offset, size_t length, const char* held) {
            for (size_t done = 0; done < length;) {
                if (Interrupted()) return PASS_RESULT::interrupted;
                const size_t want = std::min(length - done, kCompareBlock);
                const int64_t at = offset + static_cast<int64_t>(done);
                // The original's bytes where the pass holds them, else from the image.
                const char* original = held != nullptr ? held + done : with.fromImage.get();
                if (held == nullptr && with.image.ReadAt(at, with.fromImage.get(), want) !=
                                           static_cast<int64_t>(want)) {
                    return PASS_RESULT::readError;
                }
                if (file.ReadAt(at - entry.start, with.fromTree.get(), want) !=
                    static_cast<int64_t>(want)) {
                    found = COMPARED::treeReadError;
                    return PASS_RESULT::refused;
                }
                if (memcmp(original, with.fromTree.get(), want) != 0) {
                    found = COMPARED::differs;
                    return PASS_RESULT::refused;  // no need to read on
                }
                done += want;
            }
            return PASS_RESULT::whole;
        });
    switch (fed) {
        case PASS_RESULT::whole:
            return COMPARED::same;
        case PASS_RESULT::refused:
            return found;
        case PASS_RESULT::cutShort:
            return COMPARED::cutShort;
        case PASS_RESULT::readError:
            return COMPARED::readError;
        case PASS_RESULT::interrupted:
            break;
    }
    return COMPARED::interrupted;
}

// The path of the original's file `entry` in the tree shown as `tree`, as the lines name it:
// joined as this system joins its own paths, for the tree is the user's.
std::string TreePath(const std::string& tree, const WALK_PLAN& plan, const FOLDER_HEADER& entry) {
    static thread_local std::vector<std::string_view> names;  // its storage reused
    const std::string below = PathBelow(plan, entry);
    SplitNames(below, names);
    std::string path = tree;
    for (const std::string_view name : names) path = ShownChildPath(path, std::string(name));
    return path;
}

// A name of a folder as the file system compares it: ASCII letters in one case where names
// ignore case, without the dots and spaces at its end where the system drops them (names are
// UTF-8 there).
std::string ComparedName(std::string name) {
    if (NamesIgnoreCase()) {
        for (char& c : name) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
    }
    if (NamesDropTrailingDotsAndSpaces() && name.find_first_not_of('.') != std::string::npos) {
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    }
    return name;
}

// The original's folders and files by the walk's folder that holds them, as compared names.
struct ORIGINAL_NAMES {
    std::map<int32_t, std::map<std::string, int32_t>> folders;  // by parent: name, number
    std::map<int32_t, std::set<std::string>> files;             // by folder
};

// The compared names of the original's folders and files, and its files that are not refused
// (`taken`, in image order).
ORIGINAL_NAMES NamesOf(const ARCHIVE_READ& listing, std::vector<const FOLDER_HEADER*>& taken) {
    ORIGINAL_NAMES names;
    const WALK_PLAN& plan = listing.plan;
    for (size_t f = 0; f < plan.folders.size(); ++f) {
        names.folders[plan.folders[f].parent][ComparedName(plan.folders[f].name)] =
            static_cast<int32_t>(f);
    }
    for (const FOLDER_HEADER& entry : listing.walk.entries) {
        if (entry.refused) continue;
        taken.push_back(&entry);
        names.files[entry.folder].insert(ComparedName(entry.name));
    }
    return names;
}

// Prints the line of the file at `path` that came out as `result`, if it has one: on
// standard output where it differs (`differ`), on standard error where it could not be
// compared (`trouble`). Gives false, with no line, where an interrupt cut it.
bool PrintCompared(COMPARED result, const std::string& path, bool& differ, bool& trouble) {
    const char* what = nullptr;
    switch (result) {
        case COMPARED::same:
            return true;
        case COMPARED::interrupted:
            return false;
        case COMPARED::differs:
            Print(stdout, "%s - DIFFERS\n", path.c_str());
            differ = true;
            return true;
        case COMPARED::missing:
            Print(stdout, "%s - NOT IN THE TREE\n", path.c_str());
            differ = true;
            return true;
        case COMPARED::cannotOpen:
            what = "CANNOT OPEN";
            break;
        case COMPARED::treeReadError:
            what = "READ ERROR";
            break;
        case COMPARED::cutShort:
            what = "CUT SHORT IN THE ORIGINAL, NOT COMPARED";
            break;
        case COMPARED::readError:
            what = "READ ERROR IN THE ORIGINAL, NOT COMPARED";
            break;
    }
    fflush(stdout);
    Print(stderr, "%s - %s\n", path.c_str(), what);
    trouble = true;
    return true;
}

// Prints "<path> - NOT IN THE ORIGINAL" for each file below the tree's folder `in` (shown as
// `shown`) that the original has not: `walkFolder` is the original's folder there, or -2
// where it has none. Gives how many; sets `trouble` where a folder cannot be read.
int32_t ReportAddedFiles(const FOLDER_HANDLE& in, const std::string& shown, int32_t walkFolder,
                         const ORIGINAL_NAMES& original, bool& trouble) {
    std::vector<FOLDER_ITEM> items;
    if (!ListFolderOf(in, items)) {
        Print(stderr, "%s - CANNOT OPEN\n", shown.c_str());
        trouble = true;
        return 0;
    }
    std::sort(items.begin(), items.end(),
              [](const FOLDER_ITEM& a, const FOLDER_ITEM& b) { return a.name < b.name; });
    const auto files = original.files.find(walkFolder);
    const auto folders = original.folders.find(walkFolder);
    int32_t added = 0;
    for (const FOLDER_ITEM& item : items) {
        const std::string path = ShownChildPath(shown, ShownNativeName(item.name));
        const std::string name = ComparedName(item.name);
        if (item.kind == ITEM_KIND::file) {
            if (files == original.files.end() || files->second.count(name) == 0) {
                Print(stdout, "%s - NOT IN THE ORIGINAL\n", path.c_str());
                ++added;
            }
        } else if (item.kind == ITEM_KIND::folder) {
            int32_t below = -2;
            if (folders != original.folders.end()) {
                const auto found = folders->second.find(name);
                if (found != folders->second.end()) below = found->second;
            }
            const FOLDER_HANDLE child = OpenChildFolder(in, item.name);
            if (!child.IsOpen()) {
                Print(stderr, "%s - CANNOT OPEN\n", path.c_str());
                trouble = true;
                continue;
            }
            added += ReportAddedFiles(child, path, below, original, trouble);
        }
    }
    return added;
}

}  // namespace

OUTCOME DiffTree(const FS_PATH& originalDrive, const FS_PATH& treeGiven, int workers) {
    // A slash that ends TREE is no name: the lines join the names to it.
    FS_PATH tree = treeGiven;
    while (tree.shown.size() > 1 && tree.shown.back() == '/') tree.shown.pop_back();
    ARCHIVE_READ listing;
    SELECTION everything;
    // What cannot be compared is trouble, as diff says: status 2.
    if (!ReadListing(originalDrive, everything, listing)) return OUTCOME::notWhole;
    const FOLDER_HANDLE root = OpenFolder(tree.native);
    if (!root.IsOpen()) {
        const FAULT fault = LastFault();
        ReportCannotOpen(tree.shown);
        ReportReason(tree.shown, FaultWords(fault));
        return OUTCOME::notWhole;
    }
    const WALK_PLAN& plan = listing.plan;
    std::vector<const FOLDER_HEADER*> taken;
    const ORIGINAL_NAMES names = NamesOf(listing, taken);
    const std::vector<const FOLDER_HEADER*> order = KeptAtTheirPaths(taken, plan);

    const std::vector<PASS_RANGE> ranges = RangesOf(order);
    IMAGE_PASS pass(listing.files.image, ranges);
    const bool shared = workers > 1 && order.size() > 1;
    pass.Start(shared);
    const LIVE_PROGRESS live(pass.BytesToRead());  // until the last line
    // The group is declared after the pass, the handover and the results, which its workers
    // use: it joins them before those go.
    HANDOVER handover(order.size());
    const std::unique_ptr<COMPARED[]> results(new COMPARED[order.size()]);  // by place
    WORKER_GROUP group(handover, shared ? workers : 1, [&] {
        COMPARER with{listing.files.image, pass, plan, root, {}};
        handover.TakeAll(
            [&](size_t place) { results[place] = Compare(with, *order[place], place); });
    });
    COMPARER mine{listing.files.image, pass, plan, root, {}};
    bool differ = false;
    bool trouble = false;
    for (size_t place = 0; place < order.size(); ++place) {
        const AWAITED awaited = handover.Await(place);
        if (awaited == AWAITED::failed) {
            group.Join();
            throw std::bad_alloc();  // the job ends at this file, as on one thread
        }
        if (awaited == AWAITED::skipped || awaited == AWAITED::abandoned ||
            awaited == AWAITED::underway) {
            return StopInterruptedJob(group, pass);
        }
        const COMPARED result =
            awaited == AWAITED::ready ? results[place] : Compare(mine, *order[place], place);
        const std::string path = TreePath(tree.shown, plan, *order[place]);
        if (!PrintCompared(result, path, differ, trouble)) return StopInterruptedJob(group, pass);
    }
    group.Join();
    if (ReportAddedFiles(root, tree.shown, kWalkRoot, names, trouble) > 0) differ = true;
    fflush(stdout);
    if (ImageChanged(listing.files)) {
        Print(stderr, "%s - CHANGED WHILE READ\n", ImageShown(listing.paths).c_str());
        trouble = true;
    }
    return trouble ? OUTCOME::notWhole : differ ? OUTCOME::differs : OUTCOME::whole;
}
