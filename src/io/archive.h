// Where the archive's two files are and how a job opens them: DDS3.DDT and DDS3.IMG in a
// folder (a mounted disc, or a copy of its two files), or, where indrive names a disc image
// file, inside that ISO 9660 image, read in place without mounting or copying (disc/).
#pragma once

#include <string>
#include <vector>

#include "disc/disc_image.h"
#include "io/files.h"
#include "platform/platform.h"

// The archive's two files, by the names they have on a disc.
const char kTableFileName[] = "DDS3.DDT";
const char kImageFileName[] = "DDS3.IMG";

// The paths of the archive's two files. `shown` is what the lines print (indrive + ":\" +
// the file's name); `native` is the file to open: the file itself, or the disc image.
struct ARCHIVE_PATHS {
    FS_PATH table;
    FS_PATH image;
    std::string discImage;  // the disc image indrive names, as shown; empty for a folder
    std::string folder;     // the folder that holds the two files, natively; for a folder
    FS_PATH drive;          // indrive, as the reasons name it; empty for the current directory
};

// True when `found`, a name in a folder, is the archive's file `fileName` as a mounted disc
// may show it: in any case of ASCII letters, with or without the version ";1" after it.
bool IsArchiveFileName(const std::string& found, const char* fileName);

// The archive on the drive or in the folder or disc image that `indrive` names. A path to
// DDS3.DDT or DDS3.IMG itself (as dropping the file on the program, or a shell's completion,
// gives it; in any case, with or without ";1") names the folder that holds it.
ARCHIVE_PATHS ArchiveOnDrive(const FS_PATH& indrive);

// The archive's two files in the current directory, shown by their names alone.
ARCHIVE_PATHS ArchiveInCurrentDir();

// The archive's two files, open to read; one that cannot be had is left closed, for its
// reader to report when its turn comes.
struct ARCHIVE_FILES {
    OPEN_FILE table;
    OPEN_FILE image;  // opened to be read from start to end
    // The files opened, natively: each of the two, or the disc image that holds them.
    std::string tableNative;
    std::string imageNative;
    bool stamped = false;  // the image's stamp, as it was opened
    FILE_STAMP imageStamp;
    // Why the table, or the image, could not be had, for the line after its CANNOT OPEN
    // (ReportWhy): what the reason is about, and the reason.
    struct WHY {
        std::string subject;
        std::string reason;
    };
    WHY tableWhy;
    WHY imageWhy;
};

// Prints the reason `why` on standard error (ReportReason), where there is one.
void ReportWhy(const ARCHIVE_FILES::WHY& why);

// Prints "<image> - CANNOT OPEN" for the archive's image, and why.
void ReportImageCannotOpen(const ARCHIVE_PATHS& paths, const ARCHIVE_FILES& files);

// The file that holds the image, as the lines name it: the disc image, or DDS3.IMG.
const std::string& ImageShown(const ARCHIVE_PATHS& paths);

// True when the file that holds the image (DDS3.IMG, or the disc image) was written since it
// was opened (its times of writing or changing differ, or it grew): what was read of it may be
// of two versions.
bool ImageChanged(const ARCHIVE_FILES& files);

// Opens both files, each once. In a folder where names keep their case (Linux), a file
// that has no entry of its exact name is the one regular file that IsArchiveFileName finds
// for it (a disc mounted with lower-case names, or with versions), none where there are
// several. In a disc image each is found by disc/disc_members.h's rule; one that no tree
// names, or a tree names twice, is left closed. Gives false, after "<disc image> - TREES
// DISAGREE ON DDS3.DDT" (or DDS3.IMG) on standard output, when the image's trees do not
// agree on either file.
bool OpenArchive(const ARCHIVE_PATHS& paths, ARCHIVE_FILES& files);

// The disc image reader's view of `image` (disc/disc_image.h): its length and its reads.
DISC_SOURCE DiscSource(const OPEN_FILE& image);

// The reasons for a disc image that holds no archive, <name> standing for the file looked for.
const char kNoDiscImage[] = "NOT AN ISO 9660 DISC IMAGE";
const char kNotInDiscImage[] = "A DISC IMAGE WITHOUT <name> IN ITS ROOT FOLDER";
const char kTwiceInDiscImage[] = "A DISC IMAGE WITH TWO FILES THAT COULD BE <name>";

// The reason for a path that holds a double quote, on Windows, where none can: a backslash
// right before the closing quote of a quoted path keeps the quote in the path.
const char kQuoteInPath[] =
    "A \" IN THE PATH: A QUOTED PATH MUST NOT END IN \\ "
    "(WRITE \"D:\\my mods\\out\", NOT \"D:\\my mods\\out\\\")";

// `reason` with the name of the file looked for in place of <name>.
std::string ReasonFor(const char* reason, const char* name);
