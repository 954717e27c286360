#include "pack/disc_patch.h"

#include <memory>

#include "io/output.h"

namespace {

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

// Writes the new bytes of both files into `out` at their planned offsets. Gives false after
// the line naming what failed, or without a line when an interrupt came.
bool WriteArchiveFiles(const DISC_PLAN& plan, const TABLE_BUFFER& table, const IMAGE_WRITER& image,
                       OPEN_FILE& out, const std::string& path) {
    if (static_cast<int64_t>(table.size) != plan.files[kDiscTable].size ||
        !WriteAllAt(out.descriptor, PlannedOffset(plan, kDiscTable),
                    reinterpret_cast<const char*>(table.bytes.get()), table.size)) {
        return Stop(path, "WRITE ERROR");
    }
    const int64_t start = PlannedOffset(plan, kDiscData);
    if (!SeekRaw(out.descriptor, start)) return Stop(path, "WRITE ERROR");
    IMAGE_OUT gathered{out, path, std::unique_ptr<char[]>(new char[kCopyChunk])};
    if (!image.write(image.context, gathered) || !FlushImage(gathered)) return false;
    // An image of another length would have written over what follows it.
    if (RawPosition(out.descriptor) != start + plan.files[kDiscData].size) {
        return Stop(path, "WRITE ERROR");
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
        Stop(folderPath, "WRITE ERROR");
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
    std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
    const COPY_RESULT copied = disc.CopyTo(0, layout.imageLength, out, buffer.get(), kCopyChunk);
    bool whole = copied == COPY_RESULT::whole;
    if (copied == COPY_RESULT::readError) Stop(discPath, "READ ERROR");
    if (copied == COPY_RESULT::writeError) Stop(partialPath, "WRITE ERROR");
    if (whole && !WriteDiscRecords(layout, plan, out.descriptor)) {
        whole = Stop(partialPath, "WRITE ERROR");
    }
    whole = whole && WriteArchiveFiles(plan, table, image, out, partialPath);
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
