// The files a job reads and writes, each an object that owns its descriptor and closes it
// when it goes: an input is a file of its own, or a member of a disc image (extents of that
// image file); an output is a file being written (made by io/output.h), whose close is
// checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// A run of bytes of a file.
struct EXTENT {
    int64_t offset;
    int64_t length;
};

enum class COPY_RESULT {
    whole,
    readError,    // the input cannot be read there, or ends early
    writeError,   // the output cannot take the bytes (a full disk)
    interrupted,  // an interrupt came; the output holds the bytes copied before it
};

// An open file, or none (descriptor kNoFile). Offsets count from the start of the file, or,
// for a member with extents, from the start of the member: its extents one after the other.
struct OPEN_FILE {
    OPEN_FILE() = default;
    explicit OPEN_FILE(int descriptor, std::vector<EXTENT> extents = {});
    OPEN_FILE(OPEN_FILE&& other) noexcept;
    OPEN_FILE& operator=(OPEN_FILE&& other) noexcept;
    OPEN_FILE(const OPEN_FILE&) = delete;
    OPEN_FILE& operator=(const OPEN_FILE&) = delete;
    ~OPEN_FILE();  // closes without a check: for inputs, and outputs already given up

    bool IsOpen() const {
        return descriptor != kNoFile;
    }

    // How long the file says it is: a member's extents together, or the file's length; -1
    // when it has no length that can be read whole (a pipe).
    int64_t Length() const;

    // How many of those bytes are really there: fewer than Length where a disc image was
    // cut short; -1 as for Length.
    int64_t BytesPresent() const;

    // Reads `length` bytes at `offset` into `buffer`, across extents. Gives how many were
    // read, fewer only where the file or member ends, or -1 when it cannot be read there.
    int64_t ReadAt(int64_t offset, char* buffer, size_t length) const;

    // True when the system's cache holds all the `length` bytes at `offset`, across
    // extents (InCache).
    bool InCache(int64_t offset, size_t length) const;

    // Reads up to `length` bytes at `offset`, across extents, only into the system's cache
    // where it can be (else into `buffer`). Gives how many were read before the file or
    // member ends or a read fails, which `failed` tells.
    int64_t ReadIntoCache(int64_t offset, char* buffer, size_t length, bool& failed) const;

    // The same, always into `buffer`.
    int64_t ReadUpTo(int64_t offset, char* buffer, size_t length, bool& failed) const;

    // Copies the `length` bytes at `offset` to `out` at its position (where its next Write goes:
    // the end of a file only written so), by the system where it can,
    // else through `buffer` (of `bufferSize` bytes). Stops at the first fault, or when an
    // interrupt has come: `out` then holds exactly the bytes read before it.
    COPY_RESULT CopyTo(int64_t offset, int64_t length, OPEN_FILE& out, char* buffer,
                       size_t bufferSize) const;

    // Writes `length` bytes at the file's position (the end of a file only written so, unless
    // SeekRaw moved it) and moves it past them. Gives false when it cannot take them all.
    bool Write(const char* data, size_t length);

    // Closes the file. Gives false when what was written could not be kept.
    bool Close();

    int descriptor = kNoFile;
    std::vector<EXTENT> extents;  // empty: the whole file
};

// The folder that holds the file at `native` (a drive's root where it is at one, "." where
// the path names no folder) and the file's name in it, natively.
void SplitNativePath(const std::string& native, std::string& folder, std::string& name);

// Opens the file at `native` to read (not a folder); `sequential` tells the system that it
// will be read from start to end. A member of a disc image gives its `extents`. The result
// is not open when the file cannot be opened.
OPEN_FILE OpenInput(const std::string& native, bool sequential, std::vector<EXTENT> extents = {});

// The path of `name` (as the lines show it) in the folder shown as `folder`, as the lines of
// packing name it: joined as this system joins its own paths, for SRC_DIR and DEST_DIR are
// the user's paths and not the disc's.
std::string ShownChildPath(const std::string& folder, const std::string& name);
