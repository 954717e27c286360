/*
 * Compares new bytes with the original file's, a window at a time, and writes to the copy the
 * stretches that differ. OverCopy gathers the original, the copy's descriptor and the one buffer
 * that later calls reuse; WriteChanged compares and writes, and WriteChangedZeros feeds it zeros.
 * What equals the original is skipped whatever the copy holds, so the copy must still have the
 * original's bytes there.
 */
#include "pack/changed_blocks.h"

#include <algorithm>
#include <cstring>
#include <vector>

// The result refers to `original` without owning it, so the open file must outlive it.
OVER_COPY OverCopy(const OPEN_FILE& original, const std::string& shown, int copy) {
    return OVER_COPY{original, shown, copy, std::unique_ptr<char[]>(new char[kCompareBytes])};
}

bool WriteChanged(OVER_COPY& over, int64_t offset, const char* data, size_t length,
                  bool& readFailed) {
    readFailed = false;
    const int64_t originalLength = over.original.Length();
    size_t done = 0;
    while (done < length) {
        const int64_t at = offset + static_cast<int64_t>(done);
        const size_t step = std::min(length - done, kCompareBytes);
        // What the original holds of these bytes; the rest is new.
        const int64_t held = std::max<int64_t>(
            0, std::min<int64_t>(static_cast<int64_t>(step), originalLength - at));
        const int64_t got =
            held > 0 ? over.original.ReadAt(at, over.scratch.get(), static_cast<size_t>(held)) : 0;
        if (got != held) {
            readFailed = true;
            return false;
        }
        size_t runStart = 0;
        bool inRun = false;  // a run of blocks that differ, from runStart
        for (size_t piece = 0; piece < step;) {
            const int64_t pieceAt = at + static_cast<int64_t>(piece);
            // The first piece is cut short to reach a block boundary: at offset 5000 it is 3192
            // bytes, up to 8192.
            const size_t pieceLength = static_cast<size_t>(std::min<int64_t>(
                static_cast<int64_t>(step - piece), kSharedBlock - pieceAt % kSharedBlock));
            // A piece the original holds only in part counts as different. The length test comes
            // first, so that memcmp stays within the bytes just read.
            const bool differs =
                static_cast<int64_t>(piece + pieceLength) > held ||
                memcmp(over.scratch.get() + piece, data + done + piece, pieceLength) != 0;
            if (differs && !inRun) {
                runStart = piece;
                inRun = true;
            } else if (!differs && inRun) {
                if (!WriteAllAt(over.copy, at + static_cast<int64_t>(runStart),
                                data + done + runStart, piece - runStart)) {
                    return false;
                }
                inRun = false;
            }
            piece += pieceLength;
        }
        if (inRun && !WriteAllAt(over.copy, at + static_cast<int64_t>(runStart),
                                 data + done + runStart, step - runStart)) {
            return false;
        }
        done += step;
    }
    return true;
}

bool WriteChangedZeros(OVER_COPY& over, int64_t offset, int64_t length, bool& readFailed) {
    static const std::vector<char> zeros(kCompareBytes, 0);
    readFailed = false;
    while (length > 0) {
        const size_t step = static_cast<size_t>(std::min<int64_t>(length, kCompareBytes));
        if (!WriteChanged(over, offset, zeros.data(), step, readFailed)) return false;
        offset += static_cast<int64_t>(step);
        length -= static_cast<int64_t>(step);
    }
    return true;
}
