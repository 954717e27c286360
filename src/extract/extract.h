// Extraction: creates log.txt, copies every file of g_entries out of the image in the
// order the layout left them, and writes the result and progress lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/platform.h"

// The one block that copies go through where the system cannot copy by itself; files
// larger than it are copied in chunks.
const size_t kCopyBufferSize = 0x5000000;

// The buffer of log.txt, and of standard output when no terminal reads it.
const size_t kLineBufferSize = 1 << 16;

enum class EXTRACT_OUTCOME {
    allWhole,      // every file was created and holds all its bytes
    someNotWhole,  // the run went through, but some file or log.txt is not whole
    stopped,       // log.txt or the image cannot be opened; the line is printed
};

enum class COPY_RESULT { whole, readError, writeError };

// Creates log.txt in the current directory, opens the image and extracts every entry of
// g_entries but the refused ones. For each it writes "<path>(<size>) - OK" (or " - CANNOT
// OPEN" when the file cannot be created) to log.txt and standard output, a progress line
// after every hundredth created file, and, when the copy then fails, a second line " - READ
// ERROR" or " - WRITE ERROR". A log.txt that could not be written whole is reported on
// standard error at the end. Exhausted memory for the copy buffer throws std::bad_alloc.
EXTRACT_OUTCOME ExtractFiles(const ARCHIVE_MEMBER& image);

// Copies the `size` bytes that begin at `start` in the image to `out`; the image is the
// file `image`, or those `extents` of it. The bytes go by the system where it can, else
// through `buffer` (of kCopyBufferSize bytes). Stops at the first fault: `out` then holds
// exactly the bytes that were read before it. Gives readError when the image cannot be
// read there or ends early, writeError when `out` cannot take the bytes.
COPY_RESULT CopyRange(int image, const std::vector<EXTENT>& extents, int64_t start, int32_t size,
                      int out, char* buffer);
