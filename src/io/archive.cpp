#include "io/archive.h"

#include <cstdio>

ARCHIVE_PATHS ArchiveOnDrive(const std::string& indrive) {
    ARCHIVE_PATHS paths{DriveFilePath(indrive, kTableFileName),
                        DriveFilePath(indrive, kImageFileName), ""};
    if (NamesDiscImage(indrive)) {
        paths.table.native = indrive;
        paths.image.native = indrive;
        paths.discImage = indrive;
    }
    return paths;
}

ARCHIVE_PATHS ArchiveInCurrentDir() {
    return ARCHIVE_PATHS{CurrentDirFilePath(kTableFileName), CurrentDirFilePath(kImageFileName),
                         ""};
}

bool OpenArchive(const ARCHIVE_PATHS& paths, ARCHIVE_FILES& files) {
    if (paths.discImage.empty()) {
        files.table = OpenInput(paths.table.native, false);
        files.image = OpenInput(paths.image.native, true);
        return true;
    }
    if (!ReadsDiscImages()) {
        printf("%s - THIS BUILD READS NO DISC IMAGES\n", paths.discImage.c_str());
        return false;
    }
    std::vector<std::vector<EXTENT>> extents;
    FindInDiscImage(paths.discImage, {kTableFileName, kImageFileName}, extents);
    // An image that lacks a file opens as no file, like a folder without it.
    if (!extents[0].empty()) files.table = OpenInput(paths.discImage, false, extents[0]);
    if (!extents[1].empty()) files.image = OpenInput(paths.discImage, true, extents[1]);
    return true;
}
