// Writing over a copy of a file (varnpack patch's NEW_IMAGE over DISC_IMAGE): only the blocks
// whose bytes differ from the original's are written, so that a file system with reflinks
// keeps sharing every other block of the copy with the original.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "io/files.h"

// The unit of sharing compared: a file system's block.
const int64_t kSharedBlock = 4096;

// What a write over a copy needs: the original (the whole file, of which `copy` holds the
// bytes it held), and a buffer of kCompareBytes to read its bytes into.
struct OVER_COPY {
    const OPEN_FILE& original;
    std::string shown;  // the original, as the lines name it
    int copy;
    std::unique_ptr<char[]> scratch;
};
const size_t kCompareBytes = 1 << 20;

OVER_COPY OverCopy(const OPEN_FILE& original, const std::string& shown, int copy);

// Writes `length` bytes of `data` at `offset` of the copy where they differ from the
// original's, a block (kSharedBlock, counted from the file's start) at a time; past the
// original's end every byte is written. Gives false when the copy cannot take them, and
// sets `readFailed` where the original cannot be read there.
bool WriteChanged(OVER_COPY& over, int64_t offset, const char* data, size_t length,
                  bool& readFailed);

// The same for `length` zeros.
bool WriteChangedZeros(OVER_COPY& over, int64_t offset, int64_t length, bool& readFailed);
