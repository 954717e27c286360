#include "pack/disc_patch.h"

#include <algorithm>
#include <memory>

#include "io/output.h"
#include "pack/changed_blocks.h"

namespace {

// How much of the copy goes between two updates of the live line.
const int64_t kCopyStepBytes = int64_t{64} << 20;

// The folder that holds the file at `native`, and the file's name in it.
void SplitPath(const std::string& native, std::string& folder, std::string& name) {
    const size_t slash = native.find_last_of(BackslashSeparates() ? "/\\" : "/");
    if (slash == std::string::npos) {
        folder = ".";
        name = native;
    } else {
        folder = slash == 0 ? native.substr(0, 1) : native.substr(0, slash);
        name = native.substr(slash + 1);
    }
}

// Copies the whole of `disc` to the end of `out`, moving the live line on. Gives false
// after the line naming what failed, or without a line when an interrupt came.
bool CopyDisc(const OPEN_FILE& disc, const std::string& discPath, int64_t length, OPEN_FILE& out,
              const std::string& partialPath) {
    // Whole, in one step, where the file system shares blocks; else by the system where it
    // can, a step at a time.
    if (RawFileSize(disc.descriptor) == length && CloneWholeFile(disc.descriptor, out.descriptor)) {
        UpdateLiveProgress(length);
        return true;
    }
    std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
    for (int64_t done = 0; done < length;) {
        const int64_t step = std::min(length - done, kCopyStepBytes);
        switch (disc.CopyTo(done, step, out, buffer.get(), kCopyChunk)) {
            case COPY_RESULT::whole:
                break;
            case COPY_RESULT::readError:
                return Stop(discPath, "READ ERROR");
            case COPY_RESULT::writeError:
                return Stop(partialPath, "WRITE ERROR");
            case COPY_RESULT::interrupted:
                return false;
        }
        done += step;
        UpdateLiveProgress(done);
    }
    return true;
}

// Writes the piece `piece` (of zeros, bytes or the original's) over the copy, where it
// differs. Gives false after the line naming what failed.
bool PutPiece(OVER_COPY& over, const DISC_PIECE& piece, const std::string& partialPath) {
    bool readFailed = false;
    bool written = true;
    if (piece.kind == PIECE::zeros) {
        written = WriteChangedZeros(over, piece.offset, piece.length, readFailed);
    } else if (piece.kind == PIECE::bytes) {
        written =
            WriteChanged(over, piece.offset, reinterpret_cast<const char*>(piece.bytes.data()),
                         piece.bytes.size(), readFailed);
    } else {
        std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
        for (int64_t done = 0; written && done < piece.length;) {
            const size_t chunk =
                static_cast<size_t>(std::min<int64_t>(piece.length - done, kCopyChunk));
            readFailed = over.original.ReadAt(piece.from + done, buffer.get(), chunk) !=
                         static_cast<int64_t>(chunk);
            written = !readFailed &&
                      WriteChanged(over, piece.offset + done, buffer.get(), chunk, readFailed);
            done += static_cast<int64_t>(chunk);
        }
    }
    if (written) return true;
    return readFailed ? Stop(over.shown, "READ ERROR") : Stop(partialPath, "WRITE ERROR");
}

// Writes over the copy `out` of `disc` all that the plan changes, piece by piece. Gives
// false after the line naming what failed, or without a line when an interrupt came.
bool WriteOverCopy(const OPEN_FILE& disc, const std::string& discPath, const DISC_LAYOUT& layout,
                   const DISC_PLAN& plan, const TABLE_BUFFER& table, const IMAGE_WRITER& image,
                   OPEN_FILE& out, const std::string& partialPath) {
    OVER_COPY over = OverCopy(disc, discPath, out.descriptor);
    for (const DISC_PIECE& piece : PlannedPieces(layout, plan)) {
        if (Interrupted()) return false;
        if (piece.kind == PIECE::table) {
            if (static_cast<int64_t>(table.size) != piece.length) {
                return Stop(partialPath, "WRITE ERROR");
            }
            DISC_PIECE bytes = piece;
            bytes.kind = PIECE::bytes;
            bytes.bytes.assign(table.bytes.get(), table.bytes.get() + table.size);
            if (!PutPiece(over, bytes, partialPath)) return false;
        } else if (piece.kind == PIECE::data) {
            IMAGE_OUT gathered{out, partialPath, std::unique_ptr<char[]>(new char[kCopyChunk])};
            gathered.over = &over;
            gathered.at = piece.offset;
            gathered.progressBase = layout.map.imageLength;
            if (!image.write(image.context, gathered) || !FlushImage(gathered)) return false;
            // An image of another length would have written over what follows it.
            if (gathered.at != piece.offset + piece.length) return Stop(partialPath, "WRITE ERROR");
        } else if (!PutPiece(over, piece, partialPath)) {
            return false;
        }
    }
    if (RawFileSize(out.descriptor) != plan.imageLength &&
        !SetFileLength(out.descriptor, plan.imageLength)) {
        return Stop(partialPath, "WRITE ERROR");
    }
    return true;
}

}  // namespace

bool PlanDiscImage(const OPEN_FILE& disc, const std::string& discPath,
                   const int64_t sizes[kDiscFiles], DISC_LAYOUT& layout, DISC_PLAN& plan) {
    const char* refused = ReadDiscLayout(disc, layout);
    if (refused == nullptr) refused = PlanDiscPatch(layout, sizes, plan);
    return refused == nullptr || Stop(discPath, refused);
}

OUTCOME WritePatchedDisc(const OPEN_FILE& disc, const std::string& discPath,
                         const DISC_LAYOUT& layout, const DISC_PLAN& plan, const FS_PATH& newImage,
                         const TABLE_BUFFER& table, const IMAGE_WRITER& image) {
    std::string folderPath, name;
    SplitPath(newImage.native, folderPath, name);
    FOLDER_HANDLE folder = OpenFolder(folderPath);
    if (!folder.IsOpen() || name.empty()) {
        Stop(folderPath, folder.IsOpen() ? "WRITE ERROR" : "NO SUCH FOLDER");
        return OUTCOME::stopped;
    }
    // Neither NEW_IMAGE nor its partial file may be the disc image, which would be replaced
    // or removed.
    const std::string partialName = name + ".partial";
    const std::string partialPath = newImage.shown + ".partial";
    FILE_ID discId, targetId;
    const std::string* const targets[] = {&name, &partialName};
    for (const std::string* target : targets) {
        if (IdentifyFile(disc.descriptor, discId) &&
            InspectChild(folder, *target, targetId) != ENTRY_KIND::none && discId == targetId) {
            Stop(target == &name ? newImage.shown : partialPath,
                 ("SAME FILE AS " + discPath).c_str());
            return OUTCOME::stopped;
        }
    }

    OPEN_FILE out = CreateNewFile(folder, partialName);
    if (!out.IsOpen()) {
        Stop(folderPath, "WRITE ERROR");
        return OUTCOME::stopped;
    }
    bool whole = false;
    {
        const LIVE_PROGRESS live(layout.map.imageLength + plan.files[kDiscData].size);
        whole = CopyDisc(disc, discPath, layout.map.imageLength, out, partialPath) &&
                WriteOverCopy(disc, discPath, layout, plan, table, image, out, partialPath);
    }
    // On the disk before it takes the name, so that NEW_IMAGE is never a name for bytes a
    // power cut could lose.
    if (whole && !Interrupted() && !FlushFile(out.descriptor)) {
        whole = Stop(partialPath, "WRITE ERROR");
    }
    if (!out.Close() && whole) whole = Stop(partialPath, "WRITE ERROR");
    if (!whole || Interrupted() || !RenameChild(folder, partialName, name)) {
        if (whole && !Interrupted()) Warn(newImage.shown, "CANNOT REPLACE THE IMAGE");
        RemoveChildFile(folder, partialName);
        return Interrupted() ? OUTCOME::interrupted : OUTCOME::stopped;
    }
    FlushFolder(folder);
    return OUTCOME::whole;
}

std::string DvdNote(const std::string& newImage, int64_t bytes) {
    if (bytes > kDualLayerDvd) return newImage + " - LARGER THAN A DUAL-LAYER DVD";
    if (bytes > kSingleLayerDvd) return newImage + " - LARGER THAN A SINGLE-LAYER DVD";
    return std::string();
}
