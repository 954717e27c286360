#include "io/archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "disc/disc_members.h"
#include "io/report.h"
#include "names/names.h"

namespace {

// Opens the archive's file `fileName` at `native`, in `folder`; see OpenArchive. Where it
// cannot be opened, `fault` says why the open of `native` failed.
OPEN_FILE OpenArchiveFile(const std::string& folder, const std::string& native,
                          const char* fileName, bool sequential, std::string& opened,
                          FAULT& fault) {
    opened = native;
    OPEN_FILE file = OpenInput(native, sequential);
    if (!file.IsOpen()) fault = LastFault();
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

// The path of `name` in the folder `folder`, as the reasons name it: joined as this system
// joins its own paths, for the user types them.
FS_PATH ReasonChildPath(const FS_PATH& folder, const std::string& name) {
    const char separator = BackslashSeparates() ? '\\' : '/';
    const std::string& shown = folder.shown;
    const bool ends = !shown.empty() && (shown.back() == '/' || shown.back() == separator);
    const bool endsNative = !folder.native.empty() && folder.native.back() == separator;
    return FS_PATH{
        shown + (ends || shown.empty() ? "" : std::string(1, separator)) + ShownNativeName(name),
        folder.native + (endsNative ? "" : std::string(1, separator)) + name};
}

// True where the file `native` is a disc image: ISO 9660's "CD001" at the start of its
// first volume descriptor, sector 16.
bool LooksLikeDiscImage(const std::string& native) {
    const OPEN_FILE file = OpenInput(native, false);
    char id[5];
    return file.IsOpen() && file.ReadAt(16 * 2048 + 1, id, sizeof id) == 5 &&
           memcmp(id, "CD001", 5) == 0;
}

// Why the archive's file `fileName`, at `path`, could not be opened from the folder of
// `paths`, where its open failed with `fault`: said of the file, or of indrive where the
// fault is its own (a folder without the file, one that is not there; one that holds a disc
// image is named with it).
ARCHIVE_FILES::WHY WhyNotInFolder(const ARCHIVE_PATHS& paths, const FS_PATH& path,
                                  const char* fileName, const FAULT& fault) {
    const FS_PATH drive = paths.drive.shown.empty() && paths.drive.native.empty()
                              ? FS_PATH{"current directory", "."}
                              : paths.drive;
    // A backslash right before the closing quote of a path keeps the quote in it (Windows).
    if (BackslashSeparates() && drive.shown.find('"') != std::string::npos) {
        return {drive.shown, kQuoteInPath};
    }
    FAULT probed;
    if (fault.kind == FAULT_KIND::missing) {
        if (ProbePath(drive.native, probed) == ENTRY_KIND::other) {
            return {drive.shown, "A FILE, NOT A FOLDER OR A DRIVE"};
        }
        std::string folder;
        std::string name;
        SplitNativePath(path.native, folder, name);
        const ENTRY_KIND kind = ProbePath(folder, probed);
        if (kind == ENTRY_KIND::none) return {drive.shown, FaultWords(probed)};
        if (kind == ENTRY_KIND::folder) {
            std::string reason = std::string("NO ") + fileName + " IN THIS FOLDER";
            std::vector<FOLDER_ITEM> items;
            std::vector<std::string> images;
            if (ListFolder(folder, items)) {
                for (const FOLDER_ITEM& item : items) {
                    if (item.kind == ITEM_KIND::file && item.size > 17 * 2048 &&
                        LooksLikeDiscImage(ReasonChildPath(drive, item.name).native)) {
                        images.push_back(item.name);
                    }
                }
            }
            if (!images.empty()) {
                std::sort(images.begin(), images.end());
                reason += "; IT HOLDS THE DISC IMAGE " + ReasonChildPath(drive, images[0]).shown;
            }
            return {drive.shown, reason};
        }
    }
    if (ProbePath(path.native, probed) == ENTRY_KIND::folder) {
        return {path.shown, FaultWords(FAULT{FAULT_KIND::folder, 0})};
    }
    return {path.shown, FaultWords(fault)};
}

// Takes the stamp of the image as it is opened.
void StampImage(ARCHIVE_FILES& files) {
    files.stamped = files.image.IsOpen() && StampFile(files.image.descriptor, files.imageStamp);
}

}  // namespace

// For an 8-character name, `found` must have 8 characters, or 10 ending in ";1"; another version
// does not match. The length check also keeps found[i] in range.
bool IsArchiveFileName(const std::string& found, const char* fileName) {
    const size_t length = strlen(fileName);
    const bool versioned = found.size() == length + 2 && found.compare(length, 2, ";1") == 0;
    if (found.size() != length && !versioned) return false;
    for (size_t i = 0; i < length; ++i) {
        if (UpperAscii(found[i]) != UpperAscii(fileName[i])) return false;
    }
    return true;
}

std::string ReasonFor(const char* reason, const char* name) {
    std::string text = reason;
    const size_t at = text.find("<name>");
    if (at != std::string::npos) text.replace(at, 6, name);
    return text;
}

void ReportWhy(const ARCHIVE_FILES::WHY& why) {
    if (!why.reason.empty()) ReportReason(why.subject, why.reason);
}

void ReportImageCannotOpen(const ARCHIVE_PATHS& paths, const ARCHIVE_FILES& files) {
    ReportCannotOpen(paths.image.shown);
    ReportWhy(files.imageWhy);
}

ARCHIVE_PATHS ArchiveOnDrive(const FS_PATH& given) {
    FS_PATH indrive = given;
    std::string folder;
    std::string name;
    SplitNativePath(given.native, folder, name);
    FAULT fault;
    if ((IsArchiveFileName(name, kTableFileName) || IsArchiveFileName(name, kImageFileName)) &&
        ProbePath(given.native, fault) != ENTRY_KIND::folder && given.shown.size() >= name.size()) {
        // The table or the image itself: the folder that holds it. The name is ASCII, and
        // so as long in either form, and a separator stands before it in both.
        if (name == given.native) return ArchiveInCurrentDir();
        std::string shown = given.shown.substr(0, given.shown.size() - name.size());
        const bool root = shown.size() == 1 || (shown.size() == 3 && shown[1] == ':');
        if (!root && !shown.empty() && (shown.back() == '/' || shown.back() == '\\')) {
            shown.pop_back();
        }
        indrive = FS_PATH{shown, folder};
    }
    ARCHIVE_PATHS paths{DriveFilePath(indrive, kTableFileName),
                        DriveFilePath(indrive, kImageFileName), "", indrive.native, indrive};
    if (NamesDiscImage(indrive.native)) {
        paths.table.native = indrive.native;
        paths.image.native = indrive.native;
        paths.discImage = indrive.shown;
    }
    return paths;
}

ARCHIVE_PATHS ArchiveInCurrentDir() {
    return ARCHIVE_PATHS{CurrentDirFilePath(kTableFileName), CurrentDirFilePath(kImageFileName), "",
                         ".", FS_PATH{}};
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
        FAULT fault;
        files.table = OpenArchiveFile(paths.folder, paths.table.native, kTableFileName, false,
                                      files.tableNative, fault);
        if (!files.table.IsOpen()) {
            files.tableWhy = WhyNotInFolder(paths, paths.table, kTableFileName, fault);
        }
        files.image = OpenArchiveFile(paths.folder, paths.image.native, kImageFileName, true,
                                      files.imageNative, fault);
        if (!files.image.IsOpen()) {
            files.imageWhy = WhyNotInFolder(paths, paths.image, kImageFileName, fault);
        }
        StampImage(files);
        return true;
    }
    const std::string& image = paths.table.native;
    files.tableNative = image;
    files.imageNative = image;
    const OPEN_FILE disc = OpenInput(image, false);
    // An image that cannot be read is said to be so, not to be none.
    if (!disc.IsOpen()) {
        files.tableWhy = {paths.discImage, FaultWords(LastFault())};
        files.imageWhy = files.tableWhy;
        return true;
    }
    DISC_MAP map;
    // An image that is none opens as no file, like a folder without them.
    if (ReadDisc(DiscSource(disc), false, map) != nullptr) {
        files.tableWhy = {paths.discImage, kNoDiscImage};
        files.imageWhy = files.tableWhy;
        return true;
    }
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
    ARCHIVE_FILES::WHY* const why[] = {&files.tableWhy, &files.imageWhy};
    for (int i = 0; i < 2; ++i) {
        if (found[i] != MEMBER_FOUND::one) {
            *why[i] = {
                paths.discImage,
                ReasonFor(found[i] == MEMBER_FOUND::none ? kNotInDiscImage : kTwiceInDiscImage,
                          names[i])};
            continue;
        }
        std::vector<EXTENT> extents;
        for (const DISC_EXTENT& extent : members[i].extents) {
            extents.push_back(EXTENT{extent.offset, extent.length});
        }
        *opened[i] = OpenInput(image, i == 1, std::move(extents));
    }
    StampImage(files);
    return true;
}
