#include "io/archive.h"

#include <cstdio>
#include <cstring>

#include "io/report.h"

namespace {

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Opens the archive's file `fileName` at `native`, in `folder`; see OpenArchive.
OPEN_FILE OpenArchiveFile(const std::string& folder, const std::string& native,
                          const char* fileName, bool sequential, std::string& opened) {
    opened = native;
    OPEN_FILE file = OpenInput(native, sequential);
    std::vector<FOLDER_ITEM> items;
    if (file.IsOpen() || NamesIgnoreCase() || folder.empty() || !ListFolder(folder, items)) {
        return file;
    }
    const FOLDER_ITEM* candidate = nullptr;
    for (const FOLDER_ITEM& item : items) {
        if (item.name == fileName) return file;  // it is there, and cannot be read
        if (!IsArchiveFileName(item.name, fileName) || item.kind != ITEM_KIND::file) continue;
        if (candidate != nullptr) return file;  // which of them is meant cannot be told
        candidate = &item;
    }
    if (candidate == nullptr) return file;
    opened = ChildPath(FS_PATH{folder, folder}, FS_PATH{candidate->name, candidate->name}).native;
    return OpenInput(opened, sequential);
}

// Takes the stamp of the image as it is opened.
void StampImage(ARCHIVE_FILES& files) {
    files.stamped = files.image.IsOpen() && StampFile(files.image.descriptor, files.imageStamp);
}

}  // namespace

bool IsArchiveFileName(const std::string& found, const char* fileName) {
    const size_t length = strlen(fileName);
    const bool versioned = found.size() == length + 2 && found.compare(length, 2, ";1") == 0;
    if (found.size() != length && !versioned) return false;
    for (size_t i = 0; i < length; ++i) {
        if (UpperAscii(found[i]) != UpperAscii(fileName[i])) return false;
    }
    return true;
}

ARCHIVE_PATHS ArchiveOnDrive(const FS_PATH& indrive) {
    ARCHIVE_PATHS paths{DriveFilePath(indrive, kTableFileName),
                        DriveFilePath(indrive, kImageFileName), "", indrive.native};
    if (NamesDiscImage(indrive.native)) {
        paths.table.native = indrive.native;
        paths.image.native = indrive.native;
        paths.discImage = indrive.shown;
    }
    return paths;
}

ARCHIVE_PATHS ArchiveInCurrentDir() {
    return ARCHIVE_PATHS{CurrentDirFilePath(kTableFileName), CurrentDirFilePath(kImageFileName), "",
                         "."};
}

const std::string& ImageShown(const ARCHIVE_PATHS& paths) {
    return paths.discImage.empty() ? paths.image.shown : paths.discImage;
}

bool ImageChanged(const ARCHIVE_FILES& files) {
    FILE_STAMP now;
    return files.stamped && StampFile(files.image.descriptor, now) && !(now == files.imageStamp);
}

bool OpenArchive(const ARCHIVE_PATHS& paths, ARCHIVE_FILES& files) {
    if (paths.discImage.empty()) {
        files.table = OpenArchiveFile(paths.folder, paths.table.native, kTableFileName, false,
                                      files.tableNative);
        files.image = OpenArchiveFile(paths.folder, paths.image.native, kImageFileName, true,
                                      files.imageNative);
        StampImage(files);
        return true;
    }
    if (!ReadsDiscImages()) {
        Print(stdout, "%s - THIS BUILD READS NO DISC IMAGES\n", paths.discImage.c_str());
        return false;
    }
    std::vector<std::vector<EXTENT>> extents;
    const std::string& image = paths.table.native;
    files.tableNative = image;
    files.imageNative = image;
    FindInDiscImage(image, {kTableFileName, kImageFileName}, extents);
    // An image that lacks a file opens as no file, like a folder without it.
    if (!extents[0].empty()) files.table = OpenInput(image, false, extents[0]);
    if (!extents[1].empty()) files.image = OpenInput(image, true, extents[1]);
    StampImage(files);
    return true;
}
