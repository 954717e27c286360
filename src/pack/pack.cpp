#include "pack/pack.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "io/archive.h"
#include "io/files.h"
#include "pack/destination.h"
#include "pack/pack_tree.h"
#include "pack/read_ahead.h"
#include "platform/platform.h"
#include "table/format.h"
#include "table/table_check.h"

namespace {

// A file of the image: where its bytes come from and where they go.
struct PLACED_FILE {
    const PACK_NODE* node;
    int64_t start;
};

// Builds the table: the root at 0, the top-level array at 12, then each folder's array
// after its parent's in walk order, the names behind all records. Lays the image out on
// the way: files in walk order, each from the first sector after the one before,
// its key its sector, so that key order is image order.
struct TABLE_BUILDER {
    TABLE_BUFFER table;
    size_t nextArray = kFirstTopLevelRecord;
    size_t nextName = 0;
    int64_t cursor = 0;
    std::vector<PLACED_FILE> files;
    const SOURCE_TREE* source = nullptr;  // where the files are read
    int workers = 1;                      // that read the files ahead of the image's writer
};

uint32_t PlaceArray(TABLE_BUILDER& builder, const std::vector<PACK_NODE>& nodes) {
    const size_t first = builder.nextArray;
    builder.nextArray += kEntrySize * nodes.size();
    for (size_t i = 0; i < nodes.size(); ++i) {
        const PACK_NODE& node = nodes[i];
        TABLE_ENTRY entry;
        entry.nameOffset = static_cast<uint32_t>(builder.nextName);
        memcpy(builder.table.bytes.get() + builder.nextName, node.name.c_str(),
               node.name.size() + 1);
        builder.nextName += node.name.size() + 1;
        if (node.folder) {
            entry.location = PlaceArray(builder, node.children);
            entry.sizeOrCount = -static_cast<int32_t>(node.children.size());
        } else {
            entry.location = static_cast<uint32_t>(builder.cursor / kSectorSize);
            entry.sizeOrCount = static_cast<int32_t>(node.size);
            builder.files.push_back({&node, builder.cursor});
            builder.cursor = NextFileStart(builder.cursor + node.size);
        }
        WriteEntry(builder.table, first + kEntrySize * i, entry);
    }
    return static_cast<uint32_t>(first);
}

// The IMAGE_WRITER of a TABLE_BUILDER: each file from its start, zeros between them and up
// to the last file's sector end.
bool WriteTreeImage(const void* context, IMAGE_OUT& out) {
    const TABLE_BUILDER& builder = *static_cast<const TABLE_BUILDER*>(context);
    const int32_t totalFiles = static_cast<int32_t>(builder.files.size());
    std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
    std::vector<const PACK_NODE*> nodes;
    for (const PLACED_FILE& file : builder.files) nodes.push_back(file.node);
    const std::unique_ptr<READ_AHEAD, void (*)(READ_AHEAD*)> ahead(
        StartReadAhead(nodes, *builder.source, builder.workers), StopReadAhead);
    TREE_READER reader(*builder.source);
    int64_t written = 0;
    int32_t count = 0;
    for (const PLACED_FILE& file : builder.files) {
        if (Interrupted()) return false;
        if (!AppendZeros(out, file.start - written) ||
            !CopyTreeFile(ahead.get(), static_cast<size_t>(count), *file.node, out, reader,
                          buffer.get())) {
            return false;
        }
        written = file.start + file.node->size;
        if (++count % kProgressInterval == 0) PrintProgress(count, totalFiles);
    }
    return AppendZeros(out, builder.cursor - written);
}

}  // namespace

OUTCOME PackTree(const FS_PATH& srcDir, const FS_PATH& destDir, int workers) {
    PACK_NODE root;
    SOURCE_TREE source;
    TREE_COUNTS counts;
    if (!ScanTree(srcDir, RulesFor(destDir, false), root, source, counts)) return OUTCOME::stopped;
    if (Interrupted()) return OUTCOME::interrupted;

    const std::string tablePath = ShownChildPath(destDir.shown, kTableFileName);
    const std::string imagePath = ShownChildPath(destDir.shown, kImageFileName);
    const uint64_t records = 1 + uint64_t(counts.files) + uint64_t(counts.folders);
    const uint64_t tableSize = kEntrySize * records + counts.nameBytes;
    if (tableSize > uint64_t{std::numeric_limits<int32_t>::max()}) {
        Stop(tablePath, "2 GiB OR LARGER");
        return OUTCOME::stopped;
    }

    TABLE_BUILDER builder;
    builder.source = &source;
    builder.workers = workers;
    builder.table.size = static_cast<size_t>(tableSize);
    builder.table.bytes.reset(new unsigned char[builder.table.size]());
    builder.nextName = kEntrySize * static_cast<size_t>(records);
    WriteEntry(builder.table, 0,
               TABLE_ENTRY{0, kFirstTopLevelRecord, -static_cast<int32_t>(root.children.size())});
    PlaceArray(builder, root.children);
    if (!builder.files.empty() &&
        builder.files.back().start / kSectorSize > int64_t{std::numeric_limits<uint32_t>::max()}) {
        Stop(imagePath, "TOO LARGE FOR 32-BIT KEYS");
        return OUTCOME::stopped;
    }
    // What varnlake would refuse is not written: folders nested too deep, say.
    std::string reason;
    if (!CheckTable(builder.table, reason)) {
        Warn(srcDir.shown, ("CANNOT BE UNPACKED: " + reason).c_str());
        return OUTCOME::stopped;
    }

    const OUTCOME replaced = ReplaceArchive(destDir, builder.table,
                                            IMAGE_WRITER{&builder, WriteTreeImage, builder.cursor});
    if (replaced != OUTCOME::whole) return replaced;
    Print(stdout, "%d files, %d folders, %lld bytes\n", counts.files, counts.folders,
          static_cast<long long>(counts.bytes));
    return counts.skipped ? OUTCOME::notWhole : OUTCOME::whole;
}
