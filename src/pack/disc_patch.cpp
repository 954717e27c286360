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

// Writes `write` over the copy, where it differs, no further than `limit`.
bool PutChanged(OVER_COPY& over, const DISC_WRITE& write, int64_t limit,
                const std::string& partialPath) {
    const int64_t length =
        std::min<int64_t>(static_cast<int64_t>(write.bytes.size()), limit - write.offset);
    if (length <= 0) return true;
    bool readFailed = false;
    if (!WriteChanged(over, write.offset, reinterpret_cast<const char*>(write.bytes.data()),
                      static_cast<size_t>(length), readFailed)) {
        return readFailed ? Stop(over.shown, "READ ERROR") : Stop(partialPath, "WRITE ERROR");
    }
    return true;
}

// Reads `length` bytes of `disc` at `offset` (as many as it holds) as one DISC_WRITE's bytes.
bool ReadOriginal(const OPEN_FILE& disc, const std::string& discPath, int64_t offset,
                  int64_t length, DISC_BYTES& bytes) {
    length = std::max<int64_t>(0, std::min(length, disc.Length() - offset));
    bytes.assign(static_cast<size_t>(length), 0);
    if (length > 0 && disc.ReadAt(offset, reinterpret_cast<char*>(bytes.data()), bytes.size()) !=
                          length) {
        return Stop(discPath, "READ ERROR");
    }
    return true;
}

// Writes over the copy `out` of `disc` all that the plan changes. Gives false after the line
// naming what failed, or without a line when an interrupt came.
bool WriteOverCopy(const OPEN_FILE& disc, const std::string& discPath, const DISC_LAYOUT& layout,
                   const DISC_PLAN& plan, const TABLE_BUFFER& table, const IMAGE_WRITER& image,
                   OPEN_FILE& out, const std::string& partialPath) {
    const DISC_MAP& map = layout.map;
    OVER_COPY over = OverCopy(disc, discPath, out.descriptor);
    // Nothing is written twice: what the trail or the tail takes in the new image, the zeros
    // leave alone.
    int64_t zerosLimit = plan.imageLength;
    if (plan.volumeSectors != map.volumeSectors) {
        zerosLimit = std::min(zerosLimit, plan.volumeSectors * kDiscSectorSize);
    }
    if (layout.trail) zerosLimit = std::min(zerosLimit, plan.dataEnd * kDiscSectorSize);
    for (const DISC_EXTENT& zeros : PlannedZeros(layout, plan)) {
        const int64_t length = std::min(zeros.length, zerosLimit - zeros.offset);
        bool readFailed = false;
        if (length > 0 && !WriteChangedZeros(over, zeros.offset, length, readFailed)) {
            return readFailed ? Stop(discPath, "READ ERROR") : Stop(partialPath, "WRITE ERROR");
        }
    }
    for (const DISC_WRITE& write : PlannedRecords(layout, plan)) {
        if (!PutChanged(over, write, plan.imageLength, partialPath)) return false;
    }
    if (static_cast<int64_t>(table.size) != plan.files[kDiscTable].size) {
        return Stop(partialPath, "WRITE ERROR");
    }
    DISC_WRITE newTable{PlannedOffset(plan, kDiscTable),
                        DISC_BYTES(table.bytes.get(), table.bytes.get() + table.size)};
    if (!PutChanged(over, newTable, plan.imageLength, partialPath)) return false;

    const int64_t start = PlannedOffset(plan, kDiscData);
    IMAGE_OUT gathered{out, partialPath, std::unique_ptr<char[]>(new char[kCopyChunk])};
    gathered.over = &over;
    gathered.at = start;
    gathered.progressBase = map.imageLength;
    if (!image.write(image.context, gathered) || !FlushImage(gathered)) return false;
    // An image of another length would have written over what follows it.
    if (gathered.at != start + plan.files[kDiscData].size) return Stop(partialPath, "WRITE ERROR");

    // What the original holds past its volume follows the volume's new end, and the trail
    // the new end of what is in use.
    const int64_t volumeBytes = map.volumeSectors * kDiscSectorSize;
    if (plan.volumeSectors != map.volumeSectors && map.imageLength > volumeBytes) {
        DISC_WRITE tail{plan.volumeSectors * kDiscSectorSize, {}};
        if (!ReadOriginal(disc, discPath, volumeBytes, map.imageLength - volumeBytes, tail.bytes) ||
            !PutChanged(over, tail, plan.imageLength, partialPath)) {
            return false;
        }
    }
    if (layout.trail && plan.dataEnd != layout.dataEnd) {
        DISC_BYTES trail;
        if (!ReadOriginal(disc, discPath, layout.dataEnd * kDiscSectorSize,
                          (map.volumeSectors - layout.dataEnd) * kDiscSectorSize, trail)) {
            return false;
        }
        for (const DISC_WRITE& write : MovedTrail(layout, plan, trail)) {
            if (!PutChanged(over, write, plan.imageLength, partialPath)) return false;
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
