// What both ways of packing share: the scan of the tree under SRC_DIR, copying its files
// into a new image, and putting the two new files into DEST_DIR so that they replace what
// is there only when both are whole. Every line goes to standard error, naming the path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/files.h"
#include "io/report.h"
#include "table/format.h"

// One file or folder of the tree being packed.
struct PACK_NODE {
    std::string name;
    std::string native;  // where it is read from
    bool folder = false;
    int64_t size = 0;                 // a file's bytes
    std::vector<PACK_NODE> children;  // a folder's, in byte order of their names
};

// What the scan of the tree found, for the table and the summary.
struct TREE_COUNTS {
    int32_t files = 0;
    int32_t folders = 0;
    int64_t bytes = 0;
    uint64_t nameBytes = 0;  // every name with its 0 byte
    bool skipped = false;
};

// The size of the copy buffer and of the image's blocks (IMAGE_OUT): files shorter than
// this are read whole with one call, longer ones copied by the system where it can.
const int64_t kCopyChunk = 1 << 20;

// Prints "<path> - <what>" on standard error, control bytes as \xHH.
void Warn(const std::string& path, const char* what);

// Warn, then false.
bool Stop(const std::string& path, const char* what);

// Reads the folder `node` and all below it into its children. Leaves out, with a warning,
// what is neither file nor folder, what Windows marks both hidden and system, and the
// folders that end up empty (without a word where `warnEmptyFolders` is false). Gives false, after
// the line naming the path, for what the format cannot hold or what cannot be read.
bool ScanFolder(PACK_NODE& node, TREE_COUNTS& counts, bool warnEmptyFolders);

// The new image as it is written: what comes in pieces smaller than kCopyChunk is
// gathered into a block of that size and written with it, so that a tree of small files is
// written in few calls. A write that fails is reported as "<path> - WRITE ERROR".
struct IMAGE_OUT {
    OPEN_FILE& file;
    const std::string& path;  // as the lines name it
    std::unique_ptr<char[]> block;
    size_t used = 0;
};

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

// Copies the bytes of the file `node` to `out`, through `buffer` (kCopyChunk bytes). Gives
// false after the line naming what failed: the file cannot be opened or read whole, it
// changed since it was listed, or `out` cannot take the bytes; or, without a line, when an
// interrupt came.
bool CopyInto(IMAGE_OUT& out, const PACK_NODE& node, char* buffer);

// What fills the new image: `write` appends every byte of it to `out`, from what `context`
// holds, and gives false after the line naming what failed, or without a line when an
// interrupt came.
struct IMAGE_WRITER {
    const void* context;
    bool (*write)(const void* context, IMAGE_OUT& out);
};

// Writes `table` and the image that `image` writes into `destDir` (made first, with its
// parents, where it is missing) as DDS3.DDT.partial and DDS3.IMG.partial, each made new and
// never through what had that name, and renames both into place once both are whole. Gives
// whole when they are in place. Otherwise removes the partial files and gives interrupted
// after an interrupt, else stopped after the line that says why: "<destDir> - WRITE ERROR"
// when the folder or a file in it cannot be made, "<partial file> - WRITE ERROR", or, when
// both were written, "<destDir> - CANNOT REPLACE THE ARCHIVE".
OUTCOME ReplaceArchive(const std::string& destDir, const TABLE_BUFFER& table,
                       const IMAGE_WRITER& image);
