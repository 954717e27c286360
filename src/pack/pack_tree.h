// What both ways of packing share: the scan of the tree under SRC_DIR and copying its files
// into a new image (pack/destination.h puts the new files into DEST_DIR); and how this
// system compares names, which pack --like and list --sums need to know which files are one.
// Every line goes to standard error, naming the path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/files.h"
#include "io/output.h"
#include "io/report.h"
#include "pack/changed_blocks.h"
#include "table/format.h"

// One file or folder of the tree being packed.
struct PACK_NODE {
    std::string name;            // the table bytes TableName gives its name (or its own bytes)
    std::string otherName;       // over an original: those of the other name form, or empty
    int32_t in = kOutputFolder;  // the folder of the SOURCE_TREE that holds it
    std::string nativeName;      // its name there, as the file system holds it
    std::string shown;           // as the lines name it
    bool folder = false;
    int32_t number = kOutputFolder;   // a folder's in the SOURCE_TREE (SRC_DIR's: kOutputFolder)
    FILE_ID id;                       // a folder's, as the scan met it
    int64_t size = 0;                 // a file's bytes
    std::vector<PACK_NODE> children;  // a folder's, in byte order of their names
};

// The folders of the tree under SRC_DIR as the scan met them, numbered parents first
// (kOutputFolder for SRC_DIR itself), each by its parent and its name there: every folder is
// read, and every file opened, by name from the folder above it, never through a link, and
// whatever the length of its path.
struct SOURCE_TREE {
    FOLDER_HANDLE root;  // SRC_DIR
    std::vector<std::pair<int32_t, std::string>> folders;
};

// What one thread that reads the files of a SOURCE_TREE holds: the folders it has open.
struct TREE_READER {
    explicit TREE_READER(const SOURCE_TREE& tree) : tree(tree) {}
    const SOURCE_TREE& tree;
    FOLDER_CACHE cache;
};

// Opens the file `node` of the reader's tree to read; `sequential` as for OpenInput. The
// result is not open where it cannot be opened.
OPEN_FILE OpenTreeFile(TREE_READER& reader, const PACK_NODE& node, bool sequential);

// What the scan of the tree found, for the table and the summary.
struct TREE_COUNTS {
    int32_t files = 0;
    int32_t folders = 0;
    int64_t bytes = 0;
    uint64_t nameBytes = 0;  // every name with its 0 byte
    bool skipped = false;
    bool archiveLeftOut = false;  // DEST_DIR's own files were met, and said so
};

// The size of the copy buffer and of the image's blocks (IMAGE_OUT): files shorter than
// this are read whole with one call, longer ones copied by the system where it can.
const int64_t kCopyChunk = 1 << 20;

// How the tree is scanned.
struct SCAN_RULES {
    // Over an original (pack --like) a name is only matched against the original's records,
    // by its table bytes in either name form (TableNameInOtherForm), and never judged: the
    // new table keeps the original's names. A folder that ends up empty is then passed over
    // without a word.
    bool overOriginal = false;
    // DEST_DIR, where the tree holds it (SRC_DIR itself, or a folder below it; known by its
    // identity, whatever spelling reaches it): its own files, the archive the pack replaces
    // and what a pack leaves beside it for a while (DDS3.DDT, DDS3.IMG, with kPartialSuffix
    // or kAsideSuffix), are left out, once said as "<destShown> - THE ARCHIVE ITSELF, NOT
    // PACKED", and DEST_DIR itself, where nothing else is in it, is passed over without a
    // word. Neither changes the outcome: a pack never takes the archive it writes.
    bool destKnown = false;
    FILE_ID dest;
    std::string destShown;
};

// The rules of a scan for packing into `destDir`: with its identity, where it is a folder
// already.
SCAN_RULES RulesFor(const FS_PATH& destDir, bool overOriginal);

// Reads the tree under `srcDir` into `root` and its children, and its folders into `tree`,
// each folder's children in byte order of their table names. Leaves out, with a warning, what
// is neither file nor folder, what Windows marks both hidden and system, and the folders that
// end up empty. Gives false, after the line naming the path, for what the format cannot hold
// or what cannot be read.
bool ScanTree(const FS_PATH& srcDir, const SCAN_RULES& rules, PACK_NODE& root, SOURCE_TREE& tree,
              TREE_COUNTS& counts);

// The new image as it is written: what comes in pieces smaller than kCopyChunk is
// gathered into a block of that size and written with it, so that a tree of small files is
// written in few calls. A write that fails is reported as "<path> - WRITE ERROR". Every
// block written moves the live line (io/report.h) on.
struct IMAGE_OUT {
    OPEN_FILE& file;
    const std::string& path;  // as the lines name it
    std::unique_ptr<char[]> block;
    size_t used = 0;
    int64_t unflushed = 0;  // the bytes written since the disk was last asked to take them
    // Over a copy (varnpack patch's NEW_IMAGE): the image goes at `at` of `file`, each block
    // written only where it differs from the original's (pack/changed_blocks.h), and
    // "<over->shown> - READ ERROR" where the original cannot be read. Null: appended.
    OVER_COPY* over = nullptr;
    int64_t at = 0;
    int64_t done = 0;          // the image's bytes handed on so far, written or kept
    int64_t progressBase = 0;  // what the live line counts before the image
};

// Over a copy, passes over `length` bytes that the copy holds already at the image's place.
// Gives false after the line when what was gathered cannot be written.
bool KeepCopied(IMAGE_OUT& out, int64_t length);

// Appends `length` bytes of `bytes`, or of zeros, to `out`. Gives false after the line when
// they cannot be written.
bool Append(IMAGE_OUT& out, const char* bytes, size_t length);
bool AppendZeros(IMAGE_OUT& out, int64_t length);

// Writes what `out` gathered to its file: before anything else writes to the file, and at
// the end. Gives false after the line when it cannot.
bool FlushImage(IMAGE_OUT& out);

// Gives true where `result` says a copy from `from` to `out` came out whole; otherwise
// false, after "<from> - READ ERROR" or "<out's path> - WRITE ERROR", or without a line
// when an interrupt came.
bool CopiedWhole(COPY_RESULT result, const std::string& from, const IMAGE_OUT& out);

// Copies the bytes of the file `node` to `out`, through `buffer` (kCopyChunk bytes), opened
// by `reader`. Gives false after the line naming what failed: the file cannot be opened or
// read whole, it changed since it was listed, or `out` cannot take the bytes; or, without a
// line, when an interrupt came.
bool CopyInto(IMAGE_OUT& out, TREE_READER& reader, const PACK_NODE& node, char* buffer);

// What DEST_DIR holds for a while beside DDS3.DDT and DDS3.IMG: the new files as they are
// written, and the old ones moved aside while the new ones come in.
const char kPartialSuffix[] = ".partial";
const char kAsideSuffix[] = ".previous";
