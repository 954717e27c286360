// The old pair is moved aside first, then the new table and the new image come in, and any
// failure on the way moves the old pair back.
#include "pack/destination.h"

#include <cstring>

#include "io/archive.h"
#include "io/output.h"
#include "pack/pack_tree.h"
#include "platform/platform.h"

namespace {

// One of the two files written into the destination folder, under its temporary name.
struct PARTIAL_FILE {
    const FOLDER_HANDLE& folder;
    const std::string& folderPath;  // as the lines name it
    std::string name;               // in the folder
    std::string path;               // as the lines name it
};

// Closes `out` after the system has put its bytes on the disk; false when it could not.
bool FlushAndClose(OPEN_FILE& out) {
    const bool flushed = FlushFile(out.descriptor);
    return out.Close() && flushed;
}

bool WriteTable(const TABLE_BUFFER& table, const PARTIAL_FILE& partial) {
    const std::string& path = partial.path;
    OPEN_FILE out = CreateNewFile(partial.folder, partial.name);
    if (!out.IsOpen()) return Stop(partial.folderPath, "WRITE ERROR");
    const bool written = out.Write(reinterpret_cast<const char*>(table.bytes.get()), table.size);
    if (!FlushAndClose(out) || !written) return Stop(path, "WRITE ERROR");
    return true;
}

bool WritePartialImage(const IMAGE_WRITER& image, const PARTIAL_FILE& partial) {
    const std::string& path = partial.path;
    OPEN_FILE out = CreateNewFile(partial.folder, partial.name);
    if (!out.IsOpen()) return Stop(partial.folderPath, "WRITE ERROR");
    IMAGE_OUT gathered{out, path, std::unique_ptr<char[]>(new char[kCopyChunk])};
    bool whole = false;
    {
        const LIVE_PROGRESS live(image.length);
        whole = image.write(image.context, gathered) && FlushImage(gathered);
    }
    if (!FlushAndClose(out) && whole) whole = Stop(path, "WRITE ERROR");
    return whole;
}

// True when what stands at both names of the archive in `folder` is a file or nothing, so
// that a rename can move it aside and put a file in its place.
bool PairCanBeReplaced(const FOLDER_HANDLE& folder) {
    return HoldsFileOrNothing(folder, kTableFileName) && HoldsFileOrNothing(folder, kImageFileName);
}

// Moves `from` to `to` in `folder`, then has the system put the move on the disk where it can.
bool MoveFor(const FOLDER_HANDLE& folder, const std::string& from, const std::string& to) {
    if (!RenameChild(folder, from, to)) return false;
    FlushFolder(folder);
    return true;
}

// Puts the partial table and image in place of DDS3.DDT and DDS3.IMG: the old table and the
// old image (where there are) are moved aside, the new table comes in, then the new image.
// Each step is on the disk before the next, so that a power cut leaves the old pair, or the
// new one, or the new one still partial beside the old one aside, and never a table beside
// an image it does not fit. Gives false, with the old pair back in place, when a step
// cannot be done; the partial files are then still there.
bool MovePairIn(const FOLDER_HANDLE& folder, const std::string& tablePartial,
                const std::string& imagePartial) {
    const std::string tableAside = std::string(kTableFileName) + kAsideSuffix;
    const std::string imageAside = std::string(kImageFileName) + kAsideSuffix;
    FILE_ID id;
    const bool oldTable = InspectChild(folder, kTableFileName, id) != ENTRY_KIND::none;
    const bool oldImage = InspectChild(folder, kImageFileName, id) != ENTRY_KIND::none;
    if (!PairCanBeReplaced(folder)) return false;
    const bool tableMoved = oldTable && MoveFor(folder, kTableFileName, tableAside);
    const bool tableAway = tableMoved || !oldTable;
    const bool imageMoved = tableAway && oldImage && MoveFor(folder, kImageFileName, imageAside);
    const bool pairAway = tableAway && (imageMoved || !oldImage);
    const bool tableIn = pairAway && MoveFor(folder, tablePartial, kTableFileName);
    if (tableIn && MoveFor(folder, imagePartial, kImageFileName)) {
        if (tableMoved) RemoveChildFile(folder, tableAside);
        if (imageMoved) RemoveChildFile(folder, imageAside);
        return true;
    }
    // Back as it was: the new table out, the old pair in.
    if (imageMoved) MoveFor(folder, imageAside, kImageFileName);
    if (tableMoved) {
        MoveFor(folder, tableAside, kTableFileName);
    } else if (tableIn) {
        RemoveChildFile(folder, kTableFileName);
        FlushFolder(folder);
    }
    return false;
}

}  // namespace

OUTCOME ReplaceArchive(const FS_PATH& destDir, const TABLE_BUFFER& table,
                       const IMAGE_WRITER& image) {
    const std::string tablePath = ShownChildPath(destDir.shown, kTableFileName);
    const std::string imagePath = ShownChildPath(destDir.shown, kImageFileName);

    // DEST_DIR is made where it is missing. Both files are made new in it under temporary
    // names, never through what had those names.
    std::vector<std::string> made;
    FOLDER_HANDLE folder = OpenFolder(destDir.native);
    if (!folder.IsOpen() && MakeFolders(destDir.native, made)) folder = OpenFolder(destDir.native);
    if (!folder.IsOpen()) {
        RemoveMadeFolders(made);
        Stop(destDir.shown, "WRITE ERROR");
        return OUTCOME::stopped;
    }
    const std::string partial = kPartialSuffix;
    const PARTIAL_FILE tablePartial{folder, destDir.shown, kTableFileName + partial,
                                    tablePath + partial};
    const PARTIAL_FILE imagePartial{folder, destDir.shown, kImageFileName + partial,
                                    imagePath + partial};
    // What could never be replaced is told before the image is written, and again before it
    // would be, in case it came meanwhile.
    const bool replaceable = PairCanBeReplaced(folder);
    const bool written = replaceable && WriteTable(table, tablePartial) &&
                         WritePartialImage(image, imagePartial) && !Interrupted();
    if (!written || !MovePairIn(folder, tablePartial.name, imagePartial.name)) {
        if (!replaceable || (written && !Interrupted())) {
            Warn(destDir.shown, "CANNOT REPLACE THE ARCHIVE");
        }
        RemoveChildFile(folder, tablePartial.name);
        RemoveChildFile(folder, imagePartial.name);
        folder = FOLDER_HANDLE{};
        RemoveMadeFolders(made);
        return Interrupted() ? OUTCOME::interrupted : OUTCOME::stopped;
    }
    return OUTCOME::whole;
}
