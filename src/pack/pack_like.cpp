// varnpack pack --like: a tree packed over the archive it came from. The new table is the
// original's, byte for byte, but for the sizes of the files (and their keys, where the keys
// are sectors); the new image holds the files in the original's order, each taken from the
// tree where the tree has it and from the original image where not.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extract/reading.h"
#include "io/archive.h"
#include "io/image_pass.h"
#include "names/names.h"
#include "pack/destination.h"
#include "pack/disc_patch.h"
#include "pack/pack.h"
#include "pack/pack_tree.h"
#include "pack/read_ahead.h"
#include "platform/platform.h"
#include "table/layout.h"
#include "table/table.h"
#include "table/walk.h"

namespace {

// A file of the new image: the original's entry for it and where its bytes come from.
struct LIKE_FILE {
    const FOLDER_HEADER* entry;  // the original's, with its record and its range of the image
    const PACK_NODE* node;       // the file of the tree that takes its place, or null
    int32_t size;                // in the new archive
    int64_t start;               // in the new image
};

// What the new image is made of, for its IMAGE_WRITER.
struct LIKE_IMAGE {
    const OPEN_FILE* original;     // the original image
    const ARCHIVE_FILES* archive;  // that holds it
    std::string originalPath;      // as the lines name it
    std::string originalFile;      // the file that holds it, as the lines name it
    int64_t originalLength;        // the bytes it really holds
    int64_t originalEnd;           // where its last file's sector ends: any tail follows
    int32_t totalFiles;            // the files varnlake would unpack of it
    std::vector<LIKE_FILE> files;  // in image order
    int64_t end;                   // where the new image's last file's sector ends
    const SOURCE_TREE* source;     // where the tree's files are read
    int workers;                   // that read the tree's files ahead of the writer
    // Over a copy of the disc image that holds the original image (varnpack patch): where
    // the copy holds its bytes, so that those that stay at their place are kept, not
    // written; -1 where it does not.
    int64_t keptAt = -1;
};

// Where the tree's files go among the original's: by the key of each path (its names as
// the table holds them, as compared: AppendComparedName), the place in image order of the
// file whose bytes varnlake leaves there, and the keys of every folder record.
struct ORIGINAL_PATHS {
    std::unordered_map<std::string, size_t> files;
    std::unordered_set<std::string> folders;
};

// The ORIGINAL_PATHS of `walk`, laid out as `walkPlaces` says (LayOutImage). The records
// are visited in walk order, as the walk appended them, below refused records too; a refused
// file is at no path.
ORIGINAL_PATHS PathsOfOriginal(const TABLE_BUFFER& table, const TABLE_WALK& walk,
                               const std::vector<uint32_t>& walkPlaces) {
    std::vector<uint32_t> imagePlace(walkPlaces.size());  // by walk place
    for (size_t i = 0; i < walkPlaces.size(); ++i)
        imagePlace[walkPlaces[i]] = static_cast<uint32_t>(i);
    ORIGINAL_PATHS paths;
    size_t walkPlace = 0;
    std::vector<std::string> open;  // the keys of the folders above the record in hand
    VisitRecords(table, [&](const RECORD& record) {
        open.resize(record.depth);
        std::string key = open.empty() ? std::string() : open.back();
        AppendComparedName(key, RecordName(table, record.offset));
        if (record.entry.sizeOrCount >= 0) {
            const size_t place = imagePlace[walkPlace++];
            if (walk.entries[place].refused) return NEXT::on;
            // Of two files at one path, varnlake leaves the later one in image order there.
            const auto found = paths.files.emplace(std::move(key), place);
            if (found.first->second < place) found.first->second = place;
            return NEXT::on;
        }
        paths.folders.insert(key);
        open.push_back(std::move(key));
        return NEXT::into;
    });
    return paths;
}

// The key of `node` in the folder of key `prefix`: by the table bytes of its name, or by
// those of its other name form where only they name what `known` holds.
std::string NodeKey(const PACK_NODE& node, const std::string& prefix,
                    const std::function<bool(const std::string&)>& known) {
    std::string key = prefix;
    AppendComparedName(key, node.name);
    if (known(key) || node.otherName.empty()) return key;
    std::string other = prefix;
    AppendComparedName(other, node.otherName);
    return known(other) ? other : key;
}

// Puts each file of the tree below `folder` (whose key is `prefix`) in place of the
// original's file at its path. Gives false, after "<path> - NOT IN THE ORIGINAL" for each,
// when the original has no file at the path of some file of the tree.
bool TakeTreeFiles(const PACK_NODE& folder, const std::string& prefix,
                   const ORIGINAL_PATHS& original, std::vector<LIKE_FILE>& files) {
    const auto isFolder = [&](const std::string& key) { return original.folders.count(key) > 0; };
    const auto isFile = [&](const std::string& key) { return original.files.count(key) > 0; };
    bool known = true;
    for (const PACK_NODE& node : folder.children) {
        if (node.folder) {
            known = TakeTreeFiles(node, NodeKey(node, prefix, isFolder), original, files) && known;
            continue;
        }
        const auto found = original.files.find(NodeKey(node, prefix, isFile));
        if (found == original.files.end()) {
            known = Stop(node.shown, "NOT IN THE ORIGINAL");
            continue;
        }
        files[found->second].node = &node;
        files[found->second].size = static_cast<int32_t>(node.size);
    }
    return known;
}

// Copies `length` bytes at `offset` of the original image to `out`. Gives false after the
// line naming what failed, or without a line when an interrupt came.
bool CopyOriginal(const LIKE_IMAGE& image, int64_t offset, int64_t length, IMAGE_OUT& out,
                  char* buffer) {
    if (out.over != nullptr && image.keptAt >= 0 &&
        out.at + static_cast<int64_t>(out.used) == image.keptAt + offset) {
        return KeepCopied(out, length);  // the copy holds these bytes at this place
    }
    if (out.over != nullptr) {
        // Over a copy, compared a buffer at a time.
        for (int64_t done = 0; done < length;) {
            if (Interrupted()) return false;
            const size_t chunk = static_cast<size_t>(std::min<int64_t>(length - done, kCopyChunk));
            if (image.original->ReadAt(offset + done, buffer, chunk) !=
                static_cast<int64_t>(chunk)) {
                return Stop(image.originalPath, "READ ERROR");
            }
            if (!Append(out, buffer, chunk)) return false;
            done += static_cast<int64_t>(chunk);
        }
        return true;
    }
    if (length < kCopyChunk) {
        // A piece this small is gathered with the rest.
        const size_t size = static_cast<size_t>(length);
        if (image.original->ReadAt(offset, buffer, size) != length) {
            return Stop(image.originalPath, "READ ERROR");
        }
        return Append(out, buffer, size);
    }
    return FlushImage(out) &&
           CopiedWhole(image.original->CopyTo(offset, length, out.file, buffer, kCopyChunk),
                       image.originalPath, out);
}

// The original's bytes that the new image takes, as the ranges of one pass over the
// original, by place: for each file in image order those it copies (a file of the original
// with the gap after it; after a file of the tree of the original's size, the gap alone),
// then the original's tail. So the original is read once, front to back, ahead of the writer,
// also where its drive bypasses the system's cache.
std::vector<PASS_RANGE> OriginalRanges(const LIKE_IMAGE& image) {
    std::vector<PASS_RANGE> ranges;
    ranges.reserve(image.files.size() + 1);
    for (const LIKE_FILE& file : image.files) {
        const FOLDER_HEADER& entry = *file.entry;
        const int64_t end = EntryEnd(entry);
        const int64_t gapEnd = std::min(NextFileStart(end), image.originalLength);
        const int64_t start = file.node == nullptr ? entry.start : end;
        // An empty file has no gap after it; a file of another size is followed by zeros.
        const bool gap = file.size > 0 && file.size == entry.size;
        ranges.push_back(PASS_RANGE{start, gap ? std::max<int64_t>(0, gapEnd - start) : 0});
    }
    const int64_t tail = std::max<int64_t>(0, image.originalLength - image.originalEnd);
    ranges.push_back(PASS_RANGE{image.originalEnd, tail});
    return ranges;
}

// Appends the bytes of range `place` of `pass` to `out` as the pass gives them, through
// `buffer` where they are to be read from the system's cache. Gives false after the line
// that says why it could not, or without one after an interrupt.
bool AppendFromPass(IMAGE_PASS& pass, size_t place, const std::vector<PASS_RANGE>& ranges,
                    const LIKE_IMAGE& image, IMAGE_OUT& out, char* buffer) {
    if (ranges[place].size == 0) {
        pass.Skip(place);
        return true;
    }
    const PASS_RESULT result =
        pass.Feed(place, [&](int64_t offset, size_t length, const char* bytes) {
            const bool taken =
                bytes != nullptr
                    ? Append(out, bytes, length)
                    : CopyOriginal(image, offset, static_cast<int64_t>(length), out, buffer);
            return taken ? PASS_RESULT::whole : PASS_RESULT::refused;
        });
    switch (result) {
        case PASS_RESULT::whole:
            return true;
        case PASS_RESULT::readError:
        case PASS_RESULT::cutShort:
            return Stop(image.originalPath, "READ ERROR");
        case PASS_RESULT::refused:      // after its line
        case PASS_RESULT::interrupted:  // without one
            break;
    }
    return false;
}

// The IMAGE_WRITER of a LIKE_IMAGE. A file that keeps its size keeps the bytes that follow
// it in the original up to the next sector (as many as the original holds); after one
// whose size changed they are zeros. What the original holds past its last file's sector
// follows the new image's last sector. The zeros before a file are written only ahead of
// its bytes: an empty file takes no room, so an image that ends with the bytes of its last
// file, empty files after it, ends there again.
bool WriteLikeImage(const void* context, IMAGE_OUT& out) {
    const LIKE_IMAGE& image = *static_cast<const LIKE_IMAGE*>(context);
    std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
    std::vector<const PACK_NODE*> nodes;
    for (const LIKE_FILE& file : image.files) nodes.push_back(file.node);
    const std::unique_ptr<READ_AHEAD, void (*)(READ_AHEAD*)> ahead(
        StartReadAhead(nodes, *image.source, image.workers), StopReadAhead);
    TREE_READER reader(*image.source);
    // Over a copy (patch) what stays at its place is not read at all, and the rest is read
    // where it is needed; else the original is read in one pass ahead of this thread, which
    // the live line does not count: it counts the image written.
    const std::vector<PASS_RANGE> ranges =
        out.over == nullptr ? OriginalRanges(image) : std::vector<PASS_RANGE>();
    std::unique_ptr<IMAGE_PASS> pass;
    if (out.over == nullptr) {
        pass.reset(new IMAGE_PASS(*image.original, ranges));
        pass->Start(image.workers > 1, kPassWindowBytes, false);
    }
    int64_t written = 0;
    int32_t count = 0;
    for (size_t place = 0; place < image.files.size(); ++place) {
        const LIKE_FILE& file = image.files[place];
        if (Interrupted()) return false;
        if (file.size > 0) {
            if (!AppendZeros(out, file.start - written)) return false;
            written = file.start + file.size;
        }
        const FOLDER_HEADER& entry = *file.entry;
        if (file.node != nullptr) {
            if (!CopyTreeFile(ahead.get(), place, *file.node, out, reader, buffer.get())) {
                return false;
            }
        } else if (!pass && !CopyOriginal(image, entry.start, file.size, out, buffer.get())) {
            return false;
        }
        if (file.size == 0) {
            // An empty file has no gap after it in the image.
        } else if (file.size == entry.size) {
            const int64_t end = EntryEnd(entry);
            const int64_t gapEnd = std::min(NextFileStart(end), image.originalLength);
            if (gapEnd > end) {
                if (!pass && !CopyOriginal(image, end, gapEnd - end, out, buffer.get())) {
                    return false;
                }
                written += gapEnd - end;
            }
        } else {
            const int64_t sectorEnd = NextFileStart(written);
            if (!AppendZeros(out, sectorEnd - written)) return false;
            written = sectorEnd;
        }
        if (pass && !AppendFromPass(*pass, place, ranges, image, out, buffer.get())) return false;
        if (!entry.refused && ++count % kProgressInterval == 0)
            PrintProgress(count, image.totalFiles);
    }
    if (image.originalLength > image.originalEnd) {
        if (!AppendZeros(out, image.end - written)) return false;
        const bool tail =
            pass ? AppendFromPass(*pass, image.files.size(), ranges, image, out, buffer.get())
                 : CopyOriginal(image, image.originalEnd, image.originalLength - image.originalEnd,
                                out, buffer.get());
        if (!tail) return false;
    }
    // An original written while it was read gives an image of two versions: none is put in.
    if (ImageChanged(*image.archive)) return Stop(image.originalFile, "CHANGED WHILE READ");
    return true;
}

// The image WriteLikeImage writes for `image`: its length in bytes, by the same steps.
int64_t LikeImageLength(const LIKE_IMAGE& image) {
    int64_t written = 0;
    for (const LIKE_FILE& file : image.files) {
        if (file.size == 0) continue;
        written = file.start + file.size;
        const FOLDER_HEADER& entry = *file.entry;
        if (file.size == entry.size) {
            const int64_t end = EntryEnd(entry);
            written +=
                std::max<int64_t>(0, std::min(NextFileStart(end), image.originalLength) - end);
        } else {
            written = NextFileStart(written);
        }
    }
    if (image.originalLength > image.originalEnd) {
        written = std::max(written, image.end) + image.originalLength - image.originalEnd;
    }
    return written;
}

// A pack over an original, planned: the original's archive open, the new table and what
// makes the new image, and what the summary counts.
struct LIKE_PLAN {
    ARCHIVE_READ original;  // its table becomes the new one
    LIKE_IMAGE image;
    PACK_NODE root;  // the tree, which the image's files point into
    SOURCE_TREE source;
    TREE_COUNTS counts;
};

// Reads and checks the original at `original` into `plan`, where and as varnlake reads it,
// with its lines, and lists its files in image order into the plan's image, each with its
// own size for now, and by file its place in walk order into `walkPlaces`. Its records with
// names varnlake refuses are carried over as they are, without a line: nothing of them is
// unpacked, so nothing of them can be in the tree. Gives false after the lines that say why
// it cannot be had.
bool ReadOriginal(const FS_PATH& original, int workers, LIKE_PLAN& plan,
                  std::vector<uint32_t>& walkPlaces) {
    ARCHIVE_READ& read = plan.original;
    SELECTION everything;
    if (!ReadArchive(ArchiveOnDrive(original), "", everything, read, &walkPlaces) ||
        !ImageHad(read)) {
        return false;
    }
    LIKE_IMAGE& image = plan.image;
    image.workers = workers;
    image.original = &read.files.image;
    image.archive = &read.files;
    image.originalPath = read.paths.image.shown;
    image.originalFile = ImageShown(read.paths);
    image.originalLength = read.imageLength;
    image.originalEnd = read.walk.imageEnd;
    image.totalFiles = read.walk.totalFiles;
    image.source = &plan.source;
    for (const FOLDER_HEADER& entry : read.walk.entries) {
        image.files.push_back(LIKE_FILE{&entry, nullptr, entry.size, 0});
    }
    return true;
}

// True where every file of `image` can take its new size: a record that the walk reaches by
// several paths has one size for all of them, and what the original gives must be in its
// image. Otherwise false, after "<path> - SHARED RECORD, SIZE CANNOT CHANGE" for each such
// file, or "<image> - READ ERROR".
bool SizesFit(const LIKE_IMAGE& image) {
    std::unordered_map<uint32_t, int32_t> reached;  // how many entries each record has
    for (const LIKE_FILE& file : image.files) ++reached[file.entry->record];
    bool fits = true;
    for (const LIKE_FILE& file : image.files) {
        if (file.node != nullptr && file.size != file.entry->size &&
            reached[file.entry->record] > 1) {
            fits = Stop(file.node->shown, "SHARED RECORD, SIZE CANNOT CHANGE");
        }
    }
    if (!fits) return false;
    for (const LIKE_FILE& file : image.files) {
        if (file.node == nullptr && file.size > 0 && EntryEnd(*file.entry) > image.originalLength) {
            return Stop(image.originalPath, "READ ERROR");
        }
    }
    return true;
}

// Gives each file of `image` its place in the new image, back to back from sector to sector,
// and the image its end; then writes the new sizes, and the new keys where the keys are
// sectors (`sectorKeys`), into `table`. Gives false, after "<newImage> - TOO LARGE FOR 32-BIT
// KEYS", where a sector key would not fit.
bool PlaceFiles(LIKE_IMAGE& image, bool sectorKeys, const std::string& newImage,
                TABLE_BUFFER& table) {
    int64_t cursor = 0;
    for (LIKE_FILE& file : image.files) {
        file.start = cursor;
        cursor = NextFileStart(cursor + file.size);
    }
    image.end = cursor;
    if (sectorKeys && !image.files.empty() &&
        image.files.back().start / kSectorSize > int64_t{std::numeric_limits<uint32_t>::max()}) {
        return Stop(newImage, "TOO LARGE FOR 32-BIT KEYS");
    }
    // The new table: the original's bytes with each file record's size, and its key where
    // the keys are sectors, rewritten. A record reached by several paths is, where keys are
    // sectors, an empty file at each (only empty files share a sector), which moves no other
    // file wherever its key puts it.
    for (const LIKE_FILE& file : image.files) {
        TABLE_ENTRY record = ReadEntry(table, file.entry->record);
        record.sizeOrCount = file.size;
        if (sectorKeys) record.location = static_cast<uint32_t>(file.start / kSectorSize);
        WriteEntry(table, file.entry->record, record);
    }
    return true;
}

// Reads and checks the original and the tree under `srcDir` (scanned by `rules`) and plans
// the new archive into `plan`, for a new image shown as `newImage`. Gives whole when it can be
// written; otherwise stopped after the line that says why, or interrupted.
OUTCOME PlanLike(const FS_PATH& srcDir, const SCAN_RULES& rules, const FS_PATH& original,
                 const std::string& newImage, int workers, LIKE_PLAN& plan) {
    std::vector<uint32_t> walkPlaces;
    if (!ReadOriginal(original, workers, plan, walkPlaces)) return OUTCOME::stopped;
    const ARCHIVE_READ& read = plan.original;
    // Every file record, known by the names the table holds along its path, as the tree's
    // files are: the same in any locale. The layout is varnlake's; the new table has the same
    // keys in the same walk order (or keys that tie only at empty files), so varnlake reads it
    // in this order too.
    const ORIGINAL_PATHS byPath = PathsOfOriginal(read.table, read.walk, walkPlaces);
    std::vector<uint32_t>().swap(walkPlaces);  // not needed past here, while the tree is read
    bool sectorKeys = true;
    for (const FOLDER_HEADER& entry : read.walk.entries) {
        if (int64_t{entry.key} * kSectorSize != entry.start) sectorKeys = false;
    }

    if (!ScanTree(srcDir, rules, plan.root, plan.source, plan.counts)) return OUTCOME::stopped;
    if (Interrupted()) return OUTCOME::interrupted;
    if (!TakeTreeFiles(plan.root, "", byPath, plan.image.files) || !SizesFit(plan.image) ||
        !PlaceFiles(plan.image, sectorKeys, newImage, plan.original.table)) {
        return OUTCOME::stopped;
    }
    return OUTCOME::whole;
}

// Prints the summary of a pack over an original, once it is written, and gives its outcome.
OUTCOME SummedUp(const LIKE_PLAN& plan) {
    int64_t bytes = 0;
    int32_t fromTree = 0;
    for (const LIKE_FILE& file : plan.image.files) {
        if (file.entry->refused) continue;
        bytes += file.size;
        if (file.node != nullptr) ++fromTree;
    }
    Print(stdout, "%d files, %d folders, %lld bytes; %d from the tree, %d from the original\n",
          plan.image.totalFiles, plan.original.walk.folders, static_cast<long long>(bytes),
          fromTree, plan.image.totalFiles - fromTree);
    return plan.counts.skipped ? OUTCOME::notWhole : OUTCOME::whole;
}

}  // namespace

OUTCOME PackLike(const FS_PATH& srcDir, const FS_PATH& destDir, const FS_PATH& original,
                 int workers) {
    LIKE_PLAN plan;
    const OUTCOME planned = PlanLike(srcDir, RulesFor(destDir, true), original,
                                     ShownChildPath(destDir.shown, kImageFileName), workers, plan);
    if (planned != OUTCOME::whole) return planned;
    const OUTCOME replaced =
        ReplaceArchive(destDir, plan.original.table,
                       IMAGE_WRITER{&plan.image, WriteLikeImage, LikeImageLength(plan.image)});
    if (replaced != OUTCOME::whole) return replaced;
    return SummedUp(plan);
}

OUTCOME PatchDisc(const FS_PATH& disc, const FS_PATH& srcDir, const FS_PATH& newImage,
                  int workers) {
    if (!NamesDiscImage(disc.native)) {
        Stop(disc.shown, "NOT A DISC IMAGE FILE");
        return OUTCOME::stopped;
    }
    SCAN_RULES rules;
    rules.overOriginal = true;
    LIKE_PLAN plan;
    const OUTCOME planned = PlanLike(srcDir, rules, disc, newImage.shown, workers, plan);
    if (planned != OUTCOME::whole) return planned;
    const OPEN_FILE whole = OpenInput(disc.native, false);
    if (!whole.IsOpen()) {
        ReportCannotOpen(disc.shown);
        return OUTCOME::stopped;
    }
    const int64_t imageLength = LikeImageLength(plan.image);
    const int64_t sizes[kDiscFiles] = {static_cast<int64_t>(plan.original.table.size), imageLength};
    DISC_LAYOUT layout;
    DISC_PLAN placed;
    if (!PlanDiscImage(whole, disc.shown, sizes, layout, placed)) return OUTCOME::stopped;
    // In its own extent, the new image is written over the original's bytes in the copy.
    const DISC_FILE& data = layout.files[kDiscData];
    if (!placed.files[kDiscData].moved) plan.image.keptAt = data.sector * kDiscSectorSize;
    const OUTCOME written =
        WritePatchedDisc(whole, disc.shown, layout, placed, newImage, plan.original.table,
                         IMAGE_WRITER{&plan.image, WriteLikeImage, imageLength});
    if (written != OUTCOME::whole) return written;
    const OUTCOME outcome = SummedUp(plan);
    Print(stdout, "%s\n%s\n", DescribeDiscPlace(placed, kDiscTable).c_str(),
          DescribeDiscPlace(placed, kDiscData).c_str());
    const std::string note = DvdNote(newImage.shown, placed.imageLength);
    if (!note.empty()) Print(stdout, "%s\n", note.c_str());
    return outcome;
}
