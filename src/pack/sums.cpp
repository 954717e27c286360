// varnpack list --sums: the SHA-256 of every file of an archive, read from the image as
// varnlake copies it, in the lines that sha256sum writes and checks.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pack/listing.h"
#include "pack/pack.h"
#include "platform/sha256.h"
#include "table/walk.h"

namespace {

// The image is read in blocks of this size, each hashed before the next is read: small
// enough that the hash finds the block still in the processor's cache (1 MiB blocks were
// a fifth slower on the benchmark's disc), large enough that the reads cost little.
const size_t kSumBlockSize = 128 << 10;

// The file's path below the output folder as the lines show it, its names joined by '/'.
std::string SumPath(const FOLDER_HEADER& entry, size_t rootLength) {
    static std::vector<std::string_view> names;  // kept, so that its storage is reused
    SplitNames(std::string_view(entry.path).substr(rootLength), names);
    std::string path;
    for (const std::string_view name : names) {
        if (!path.empty()) path += '/';
        path += name;
    }
    return path;
}

// Writes the line sha256sum writes for the file `path`: the digest in lower-case hex, two
// spaces and the path. A path that holds a backslash or a line feed has them escaped as
// "\\" and "\n", and the line begins with a backslash to say so.
void PrintSumLine(const unsigned char digest[kSha256Bytes], const std::string& path) {
    static std::string line;  // kept, so that its storage is reused line after line
    line.clear();
    const bool escaped = path.find_first_of("\\\n") != std::string::npos;
    if (escaped) line += '\\';
    const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < kSha256Bytes; ++i) {
        line += kHex[digest[i] >> 4];
        line += kHex[digest[i] & 0xF];
    }
    line += "  ";
    for (const char c : path) {
        if (escaped && c == '\\') {
            line += "\\\\";
        } else if (escaped && c == '\n') {
            line += "\\n";
        } else {
            line += c;
        }
    }
    line += '\n';
    WriteText(stdout, line.data(), line.size());
}

enum class SUM_RESULT { whole, cutShort, readError, interrupted };

// Hashes the `size` bytes of the image at `start`, a block at a time.
SUM_RESULT SumRange(const OPEN_FILE& image, int64_t start, int64_t size, char* block,
                    SHA256_HASH& hash) {
    for (int64_t done = 0; done < size;) {
        if (Interrupted()) return SUM_RESULT::interrupted;
        const int64_t left = size - done;
        const size_t want =
            left < static_cast<int64_t>(kSumBlockSize) ? static_cast<size_t>(left) : kSumBlockSize;
        const int64_t got = image.ReadAt(start + done, block, want);
        if (got < 0) return SUM_RESULT::readError;
        hash.Add(block, static_cast<size_t>(got));
        if (got < static_cast<int64_t>(want)) return SUM_RESULT::cutShort;
        done += got;
    }
    return SUM_RESULT::whole;
}

}  // namespace

OUTCOME ListSums(const FS_PATH& indrive, SELECTION& selection) {
    LISTING listing;
    if (!ReadListing(indrive, selection, listing)) return OUTCOME::stopped;
    std::unique_ptr<char[]> block(new char[kSumBlockSize]);
    SHA256_HASH hash;
    unsigned char digest[kSha256Bytes];

    // In image order, so that the image is read from start to end.
    OUTCOME outcome = OUTCOME::whole;
    for (const FOLDER_HEADER& entry : g_entries) {
        if (entry.refused || !entry.selected) continue;
        const std::string path = SumPath(entry, listing.plan.rootLength);
        SUM_RESULT result = SUM_RESULT::cutShort;
        if (entry.size == 0 || entry.end <= listing.imageLength) {
            result = SumRange(listing.archive.image, entry.start, entry.size, block.get(), hash);
        }
        if (result == SUM_RESULT::interrupted) return OUTCOME::interrupted;
        hash.Finish(digest);  // which also readies the hash for the next file
        if (result == SUM_RESULT::whole) {
            PrintSumLine(digest, path);
            continue;
        }
        fflush(stdout);
        Print(stderr, "%s - %s\n", path.c_str(),
              result == SUM_RESULT::cutShort ? "CUT SHORT, NO SUM" : "READ ERROR, NO SUM");
        outcome = OUTCOME::notWhole;
    }
    fflush(stdout);  // the lines of patterns that took nothing come after the sums
    if (PrintNotInArchive(selection, stderr) > 0) outcome = OUTCOME::notWhole;
    return outcome;
}
