#include "io/archive.h"

#include <cstdio>
#include <cstring>

#include "disc/disc_members.h"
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
    if (!files.stamped || !StampFile(files.image.descriptor, now)) return false;
    const FILE_STAMP& then = files.imageStamp;
    // A write changes the times. A length that shrank with none is a source that took a short
    // read for its end (FUSE does): the files past it were reported as not there already.
    return now.written != then.written || now.changed != then.changed || now.size > then.size;
}

DISC_SOURCE DiscSource(const OPEN_FILE& image) {
    return DISC_SOURCE{
        &image, image.Length(), [](const void* context, int64_t offset, char* buffer, size_t size) {
            return static_cast<const OPEN_FILE*>(context)->ReadAt(offset, buffer, size);
        }};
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
    const std::string& image = paths.table.native;
    files.tableNative = image;
    files.imageNative = image;
    const OPEN_FILE disc = OpenInput(image, false);
    DISC_MAP map;
    // An image that cannot be read, or is none, opens as no file, like a folder without them.
    if (!disc.IsOpen() || ReadDisc(DiscSource(disc), false, map) != nullptr) return true;
    const char* const names[] = {kTableFileName, kImageFileName};
    DISC_MEMBER members[2];
    MEMBER_FOUND found[2];
    for (int i = 0; i < 2; ++i) {
        found[i] = FindDiscMember(map, names[i], members[i]);
        if (found[i] == MEMBER_FOUND::disagree) {
            Print(stdout, "%s - TREES DISAGREE ON %s\n", paths.discImage.c_str(), names[i]);
            return false;
        }
    }
    OPEN_FILE* const opened[] = {&files.table, &files.image};
    for (int i = 0; i < 2; ++i) {
        if (found[i] != MEMBER_FOUND::one) continue;
        std::vector<EXTENT> extents;
        for (const DISC_EXTENT& extent : members[i].extents) {
            extents.push_back(EXTENT{extent.offset, extent.length});
        }
        *opened[i] = OpenInput(image, i == 1, std::move(extents));
    }
    StampImage(files);
    return true;
}
