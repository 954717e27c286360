#include "io/archive.h"

#include <cstdio>

#include "io/report.h"

ARCHIVE_PATHS ArchiveOnDrive(const FS_PATH& indrive) {
    ARCHIVE_PATHS paths{DriveFilePath(indrive, kTableFileName),
                        DriveFilePath(indrive, kImageFileName), ""};
    if (NamesDiscImage(indrive.native)) {
        paths.table.native = indrive.native;
        paths.image.native = indrive.native;
        paths.discImage = indrive.shown;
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
        Print(stdout, "%s - THIS BUILD READS NO DISC IMAGES\n", paths.discImage.c_str());
        return false;
    }
    std::vector<std::vector<EXTENT>> extents;
    const std::string& image = paths.table.native;
    FindInDiscImage(image, {kTableFileName, kImageFileName}, extents);
    // An image that lacks a file opens as no file, like a folder without it.
    if (!extents[0].empty()) files.table = OpenInput(image, false, extents[0]);
    if (!extents[1].empty()) files.image = OpenInput(image, true, extents[1]);
    return true;
}
