/*
 * Reads a source folder into a tree of nodes and later feeds the bytes of its files into the image
 * being written. The scan recurses folder by folder, sorts each by table name, and numbers the
 * folders it enters in a list that the file readers later use to walk from the root to a file. On
 * the writing side small pieces gather in one block of `out`, and whatever writes past that block
 * must flush it first, or bytes would land out of order. A step that fails says why and returns
 * false, or returns false without a line after an interrupt, and callers stop there.
 */
#include "pack/pack_tree.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "io/archive.h"
#include "names/names.h"
#include "platform/platform.h"

namespace {

// How many folders a thread that reads the tree's files holds open.
const size_t kReaderFolders = 16;

// A name found in a folder, with the bytes the table will hold for it.
struct NAMED_ITEM {
    // Holds the name's own bytes instead when `inCodePage` is false, so that sorting still has
    // something to go by.
    std::string tableName;
    bool inCodePage;  // false: it has a character that code page 932 cannot hold
    FOLDER_ITEM item;
};

bool NameLess(const NAMED_ITEM& a, const NAMED_ITEM& b) {
    return a.tableName < b.tableName;  // byte order: char_traits<char> compares as unsigned
}

// True when `name` (as the folder holds it) is one of the files a pack has in DEST_DIR.
bool IsArchiveOwnName(const std::string& name) {
    // Both sides go through AppendComparedName, so a name matches here just when the other path
    // comparisons would match it. Six names are tried: each of the two files bare, with the
    // partial suffix and with the aside suffix.
    std::string key;
    AppendComparedName(key, name);
    for (const char* file : {kTableFileName, kImageFileName}) {
        for (const char* suffix : {"", kPartialSuffix, kAsideSuffix}) {
            std::string own;
            AppendComparedName(own, std::string(file) + suffix);
            if (key == own) return true;
        }
    }
    return false;
}

}  // namespace

SCAN_RULES RulesFor(const FS_PATH& destDir, bool overOriginal) {
    SCAN_RULES rules;
    rules.overOriginal = overOriginal;
    // If the folder cannot be identified, `destKnown` is false and the scan takes no folder for
    // the destination.
    rules.destKnown = IdentifyFolder(destDir.native, rules.dest);
    rules.destShown = destDir.shown;
    return rules;
}

OPEN_FILE OpenTreeFile(TREE_READER& reader, const PACK_NODE& node, bool sequential) {
    const SOURCE_TREE& tree = reader.tree;
    // The folder is reached through the links the scan recorded, each giving the parent's number
    // and the name within it. The cache belongs to the reader, while the tree is only read.
    const FOLDER_HANDLE& folder =
        WalkDown(reader.cache, kReaderFolders, tree.root, {}, node.in, [&tree](int32_t f) {
            const auto& entry = tree.folders[static_cast<size_t>(f)];
            return TREE_LINK{entry.first, &entry.second};
        });
    if (!folder.IsOpen()) return OPEN_FILE();
    return OPEN_FILE(OpenChildRaw(folder, node.nativeName, sequential));
}

namespace {

// Reads the folder `node`, open as `handle`, and all below it into its children; see
// ScanTree.
bool ScanFolder(PACK_NODE& node, const FOLDER_HANDLE& handle, const SCAN_RULES& rules,
                SOURCE_TREE& tree, TREE_COUNTS& counts) {
    std::vector<FOLDER_ITEM> listed;
    if (!handle.IsOpen() || !ListFolderOf(handle, listed)) return Stop(node.shown, "CANNOT OPEN");
    const bool isDest = rules.destKnown && node.id == rules.dest;
    std::vector<NAMED_ITEM> items;
    for (FOLDER_ITEM& item : listed) {
        // Only plain files are left out here; a folder or link with such a name goes on to the
        // checks below. `skipped` is not set, so this alone does not make the outcome notWhole.
        if (isDest && item.kind == ITEM_KIND::file && IsArchiveOwnName(item.name)) {
            if (!counts.archiveLeftOut) Warn(rules.destShown, "THE ARCHIVE ITSELF, NOT PACKED");
            counts.archiveLeftOut = true;
            continue;
        }
        NAMED_ITEM named{"", false, std::move(item)};
        named.inCodePage = TableName(named.item.name, named.tableName);
        if (!named.inCodePage) named.tableName = named.item.name;
        items.push_back(std::move(named));
    }
    // The order is that of the table's bytes, not of the names on disk, and the children keep it.
    // Warnings and stops come in this order too.
    std::sort(items.begin(), items.end(), NameLess);
    for (NAMED_ITEM& named : items) {
        FOLDER_ITEM& item = named.item;
        PACK_NODE child;
        child.in = node.number;
        child.nativeName = item.name;
        child.shown = ShownChildPath(node.shown, ShownNativeName(item.name));
        if (item.kind == ITEM_KIND::link) {
            Warn(child.shown, "SYMBOLIC LINK, SKIPPED");
            counts.skipped = true;
            continue;
        }
        if (item.kind == ITEM_KIND::system) {
            Warn(child.shown, "SYSTEM FILE, SKIPPED");
            counts.skipped = true;
            continue;
        }
        if (item.kind == ITEM_KIND::other) {
            Warn(child.shown, "NOT A FILE OR FOLDER, SKIPPED");
            counts.skipped = true;
            continue;
        }
        if (rules.overOriginal) {
            // Over an original a name is not refused here: it is looked up later in either form,
            // and an empty `otherName` means there is no second form to try.
            if (!TableNameInOtherForm(item.name, child.otherName)) child.otherName.clear();
        } else if (!named.inCodePage) {
            return Stop(child.shown, "NAME NOT IN SHIFT-JIS");
        } else if (IsRefusedName(named.tableName.data(), named.tableName.size(), item.name)) {
            return Stop(child.shown, "NAME THAT VARNLAKE REFUSES");
        }
        child.name = std::move(named.tableName);
        if (item.kind == ITEM_KIND::folder) {
            child.folder = true;
            child.id = item.id;
            // The number is the folder's index in `tree.folders`, so it must be taken just before
            // the entry is added: with two folders listed, the next gets 2. The entry must be
            // there before the recursion, whose children refer to it by that number.
            child.number = static_cast<int32_t>(tree.folders.size());
            tree.folders.emplace_back(node.number, item.name);
            if (!ScanFolder(child, OpenChildFolder(handle, item.name), rules, tree, counts)) {
                return false;
            }
            // A folder whose contents were all left out counts as empty too, and this climbs: if a
            // holds only b, and b is empty, both are dropped. Their entries stay in
            // `tree.folders`, so the other numbers still hold.
            if (child.children.empty()) {
                const bool childIsDest = rules.destKnown && child.id == rules.dest;
                if (!rules.overOriginal && !childIsDest) {
                    Warn(child.shown, "EMPTY FOLDER, SKIPPED");
                    counts.skipped = true;
                }
                continue;
            }
            ++counts.folders;
        } else {
            // Sizes are later held in a signed 32-bit field where a negative value marks a folder,
            // so 2147483647 bytes is the largest size that passes.
            if (item.size > std::numeric_limits<int32_t>::max()) {
                return Stop(child.shown, "2 GiB OR LARGER");
            }
            child.size = item.size;
            ++counts.files;
            counts.bytes += item.size;
        }
        counts.nameBytes += child.name.size() + 1;
        node.children.push_back(std::move(child));
    }
    return true;
}

}  // namespace

bool ScanTree(const FS_PATH& srcDir, const SCAN_RULES& rules, PACK_NODE& root, SOURCE_TREE& tree,
              TREE_COUNTS& counts) {
    root.shown = srcDir.shown;
    root.folder = true;
    IdentifyFolder(srcDir.native, root.id);
    // A deep tree holds a folder open at each level while it is read.
    OpenFileLimit();
    tree.root = OpenFolder(srcDir.native);
    return ScanFolder(root, tree.root, rules, tree, counts);
}

namespace {

// How many bytes written make the disk be asked to take them, while the image is still
// being written, so that the flush at the end has little left.
const int64_t kFlushStep = int64_t{16} << 20;

// Counts bytes as they reach their place in the image, including those KeepCopied leaves
// untouched, so progress follows the image and not the disk writes.
void Written(IMAGE_OUT& out, int64_t length) {
    out.done += length;
    UpdateLiveProgress(out.progressBase + out.done);
    if (out.over != nullptr) return;  // only what differs was written
    out.unflushed += length;
    if (out.unflushed >= kFlushStep) {
        StartFlushing(out.file.descriptor);
        out.unflushed = 0;
    }
}

// Writes `length` bytes to `out`'s file: after what it holds, or over a copy at `out.at`.
bool Put(IMAGE_OUT& out, const char* bytes, size_t length) {
    if (out.over == nullptr) {
        if (!out.file.Write(bytes, length)) return Stop(out.path, "WRITE ERROR");
    } else {
        // `readFailed` tells a failure to read the copy for comparison from a failure to write, so
        // the line names the right file.
        bool readFailed = false;
        if (!WriteChanged(*out.over, out.at, bytes, length, readFailed)) {
            return readFailed ? Stop(out.over->shown, "READ ERROR") : Stop(out.path, "WRITE ERROR");
        }
        out.at += static_cast<int64_t>(length);
    }
    Written(out, static_cast<int64_t>(length));
    return true;
}

}  // namespace

bool FlushImage(IMAGE_OUT& out) {
    // The block counts as empty even if the write then fails, so a caller must not go on after
    // false.
    const size_t used = std::exchange(out.used, 0);
    if (used == 0) return true;
    return Put(out, out.block.get(), used);
}

bool KeepCopied(IMAGE_OUT& out, int64_t length) {
    // The gathered bytes belong before the kept ones. With `at` 4096 and 100 bytes held, the flush
    // moves `at` to 4196, and keeping 500 more moves it to 4696. This makes sense only over a
    // copy, which already holds those bytes.
    if (!FlushImage(out)) return false;
    out.at += length;
    Written(out, length);
    return true;
}

bool Append(IMAGE_OUT& out, const char* bytes, size_t length) {
    // Were kCopyChunk 100, with 60 held, 50 more would flush the 60 and then be held, while 120
    // more would flush the 60 and be written directly. A block filled exactly stays held, so the
    // last append needs a FlushImage after it.
    if (out.used + length > static_cast<size_t>(kCopyChunk)) {
        if (!FlushImage(out)) return false;
        if (length >= static_cast<size_t>(kCopyChunk)) return Put(out, bytes, length);
    }
    memcpy(out.block.get() + out.used, bytes, length);
    out.used += length;
    return true;
}

bool AppendZeros(IMAGE_OUT& out, int64_t length) {
    while (length > 0) {
        // A full block is flushed only when more zeros are due. With a chunk of 100 and 90 held,
        // 25 zeros fill the last 10, flush, and leave 15 held. A length of zero or less adds
        // nothing.
        if (out.used == static_cast<size_t>(kCopyChunk) && !FlushImage(out)) return false;
        const size_t chunk = static_cast<size_t>(
            std::min<int64_t>(length, kCopyChunk - static_cast<int64_t>(out.used)));
        memset(out.block.get() + out.used, 0, chunk);
        out.used += chunk;
        length -= static_cast<int64_t>(chunk);
    }
    return true;
}

bool CopiedWhole(COPY_RESULT result, const std::string& from, const IMAGE_OUT& out) {
    switch (result) {
        case COPY_RESULT::whole:
            return true;
        case COPY_RESULT::readError:
            return Stop(from, "READ ERROR");
        case COPY_RESULT::writeError:
            return Stop(out.path, "WRITE ERROR");
        case COPY_RESULT::interrupted:
            break;
    }
    return false;
}

bool CopyInto(IMAGE_OUT& out, TREE_READER& reader, const PACK_NODE& node, char* buffer) {
    const OPEN_FILE in = OpenTreeFile(reader, node, true);
    if (!in.IsOpen()) return Stop(node.shown, "CANNOT OPEN");
    if (node.size < kCopyChunk) {
        // Read whole, and gathered with the rest.
        const size_t size = static_cast<size_t>(node.size);
        if (in.ReadAt(0, buffer, size) != node.size) return Stop(node.shown, "READ ERROR");
        if (!Append(out, buffer, size)) return false;
    } else if (out.over != nullptr) {
        // Over a copy, compared a buffer at a time.
        if (!FlushImage(out)) return false;
        for (int64_t done = 0; done < node.size;) {
            if (Interrupted()) return false;
            const size_t chunk =
                static_cast<size_t>(std::min<int64_t>(node.size - done, kCopyChunk));
            if (in.ReadAt(done, buffer, chunk) != static_cast<int64_t>(chunk)) {
                return Stop(node.shown, "READ ERROR");
            }
            if (!Put(out, buffer, chunk)) return false;
            done += static_cast<int64_t>(chunk);
        }
    } else {
        // Copied by the system where it can, past the gathered bytes.
        if (!FlushImage(out) ||
            !CopiedWhole(in.CopyTo(0, node.size, out.file, buffer, kCopyChunk), node.shown, out)) {
            return false;
        }
        // CopyTo writes straight to the file without passing through Put, so its bytes are counted
        // here.
        Written(out, node.size);
    }
    // A file that shrank since the scan has already failed as a short read; this one-byte read at
    // the scanned size finds one that grew. For a 10-byte file, reading at offset 10 must give 0.
    const int64_t past = in.ReadAt(node.size, buffer, 1);
    if (past < 0) return Stop(node.shown, "READ ERROR");
    if (past != 0) return Stop(node.shown, "CHANGED WHILE PACKING");
    return true;
}
