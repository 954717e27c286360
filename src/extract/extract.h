// Extraction: creates log.txt, copies every file of g_entries out of the image in the
// order the layout left them, and writes the result and progress lines.
#pragma once

#include <cstddef>
#include <string>

#include "io/files.h"
#include "io/report.h"

// The one block that copies go through where the system cannot copy by itself; files
// larger than it are copied in chunks.
const size_t kCopyBufferSize = 0x5000000;

// The buffer of log.txt, and of standard output when no terminal reads it.
const size_t kLineBufferSize = 1 << 16;

// Creates log.txt in the current directory and extracts every entry of g_entries but the
// refused ones from `image` (shown as `imageShown`). For each it writes "<path>(<size>) -
// OK" (or " - CANNOT OPEN" when the file cannot be created) to log.txt and standard
// output, a progress line after every kProgressInterval-th created file, and, when the copy
// then fails, a second line " - READ ERROR" or " - WRITE ERROR". A log.txt that could not
// be written whole is reported on standard error at the end. Gives stopped, after its line,
// when log.txt cannot be created or the image is not open; notWhole when some file or
// log.txt is not whole. Exhausted memory for the copy buffer throws std::bad_alloc.
OUTCOME ExtractFiles(const OPEN_FILE& image, const std::string& imageShown);
