// DEST_DIR: the two new files written beside what is there, and moved into place together.
#include <cstring>

#include "io/archive.h"
#include "io/output.h"
#include "pack/pack_tree.h"
#include "platform/platform.h"

namespace {

// One of the two files written into the destination folder, under its temporary name.
struct PARTIAL_FILE {
    const FOLDER_HANDLE& folder;
    const std::string& folderPath;
    std::string name;  // in the folder
    std::string path;  // as the lines name it
};

bool WriteTable(const TABLE_BUFFER& table, const PARTIAL_FILE& partial) {
    const std::string& path = partial.path;
    OPEN_FILE out = CreateNewFile(partial.folder, partial.name);
    if (!out.IsOpen()) return Stop(partial.folderPath, "WRITE ERROR");
    const bool written = out.Write(reinterpret_cast<const char*>(table.bytes.get()), table.size);
    if (!out.Close() || !written) return Stop(path, "WRITE ERROR");
    return true;
}

bool WriteImage(const IMAGE_WRITER& image, const PARTIAL_FILE& partial) {
    const std::string& path = partial.path;
    OPEN_FILE out = CreateNewFile(partial.folder, partial.name);
    if (!out.IsOpen()) return Stop(partial.folderPath, "WRITE ERROR");
    IMAGE_OUT gathered{out, path, std::unique_ptr<char[]>(new char[kCopyChunk])};
    bool whole = image.write(image.context, gathered) && FlushImage(gathered);
    if (!out.Close() && whole) whole = Stop(path, "WRITE ERROR");
    return whole;
}

}  // namespace

OUTCOME ReplaceArchive(const std::string& destDir, const TABLE_BUFFER& table,
                       const IMAGE_WRITER& image) {
    const FS_PATH dest{destDir, destDir};
    const std::string tablePath = ChildPath(dest, FS_PATH{kTableFileName, kTableFileName}).native;
    const std::string imagePath = ChildPath(dest, FS_PATH{kImageFileName, kImageFileName}).native;

    // DEST_DIR is made where it is missing. Both files are made new in it under temporary
    // names, never through what had those names.
    std::vector<std::string> made;
    FOLDER_HANDLE folder = OpenFolder(destDir);
    if (!folder.IsOpen() && MakeFolders(destDir, made)) folder = OpenFolder(destDir);
    if (!folder.IsOpen()) {
        RemoveMadeFolders(made);
        Stop(destDir, "WRITE ERROR");
        return OUTCOME::stopped;
    }
    const std::string partial = ".partial";
    const PARTIAL_FILE tablePartial{folder, destDir, kTableFileName + partial, tablePath + partial};
    const PARTIAL_FILE imagePartial{folder, destDir, kImageFileName + partial, imagePath + partial};
    const bool written = WriteTable(table, tablePartial) && WriteImage(image, imagePartial);
    if (!written || Interrupted() || !RenameChild(folder, imagePartial.name, kImageFileName) ||
        !RenameChild(folder, tablePartial.name, kTableFileName)) {
        if (written && !Interrupted()) Warn(destDir, "CANNOT REPLACE THE ARCHIVE");
        RemoveChildFile(folder, tablePartial.name);
        RemoveChildFile(folder, imagePartial.name);
        folder = FOLDER_HANDLE{};
        RemoveMadeFolders(made);
        return Interrupted() ? OUTCOME::interrupted : OUTCOME::stopped;
    }
    return OUTCOME::whole;
}
