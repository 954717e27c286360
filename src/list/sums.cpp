// varnpack list --sums: the SHA-256 of every file of an archive, read from the image as
// varnlake copies it, in the lines that sha256sum writes and checks.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "io/image_pass.h"
#include "io/workers.h"
#include "list/list.h"
#include "list/listing.h"
#include "names/names.h"
#include "platform/platform.h"
#include "platform/sha256.h"
#include "table/walk.h"

namespace {

// The image is read in blocks of this size, each hashed before the next is read: small
// enough that the hash finds the block still in the processor's cache (1 MiB blocks were
// a fifth slower on the benchmark's disc), large enough that the reads cost little.
const size_t kSumBlockSize = 128 << 10;

// The file's path below the output folder as the lines show it, its names joined by '/';
// "-" as "./-", which sha256sum -c reads as the file and not as its standard input.
std::string SumPath(const WALK_PLAN& plan, const FOLDER_HEADER& entry) {
    static thread_local std::vector<std::string_view> names;  // its storage reused
    const std::string below = PathBelow(plan, entry);
    SplitNames(below, names);
    std::string path;
    for (const std::string_view name : names) {
        if (!path.empty()) path += '/';
        path += name;
    }
    return path == "-" ? "./-" : path;
}

// Writes the line sha256sum writes for the file `path`: the digest in lower-case hex, two
// spaces and the path. A path that holds a backslash or a line feed has them escaped as
// "\\" and "\n", and the line begins with a backslash to say so.
void PrintSumLine(const unsigned char digest[kSha256Bytes], const std::string& path) {
    static thread_local std::string line;  // kept, so that its storage is reused line after line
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
    WriteLine(stdout, line.data(), line.size());
}

// One file's sum, once it is done.
struct FILE_SUM {
    PASS_RESULT result = PASS_RESULT::cutShort;
    unsigned char digest[kSha256Bytes];
};

// Sums the file at `place` of `pass`, a block of `block` at a time, as the pass reads it.
FILE_SUM SumFile(const OPEN_FILE& image, IMAGE_PASS& pass, size_t place, char* block,
                 SHA256_HASH& hash) {
    FILE_SUM sum;
    sum.result = pass.Feed(place, [&](int64_t offset, size_t length, const char* bytes) {
        if (bytes != nullptr) {
            hash.Add(bytes, length);
            return PASS_RESULT::whole;
        }
        for (size_t done = 0; done < length;) {
            if (Interrupted()) return PASS_RESULT::interrupted;
            const size_t want = std::min(length - done, kSumBlockSize);
            if (image.ReadAt(offset + static_cast<int64_t>(done), block, want) !=
                static_cast<int64_t>(want)) {
                return PASS_RESULT::readError;
            }
            hash.Add(block, want);
            done += want;
        }
        return PASS_RESULT::whole;
    });
    hash.Finish(sum.digest);  // which also readies the hash for the next file
    return sum;
}

// Prints the line of the file at `path` whose sum came out as `sum`: its sum on standard
// output, or why it has none on standard error, and then gives false.
bool PrintSum(const FILE_SUM& sum, const std::string& path) {
    if (sum.result == PASS_RESULT::whole) {
        PrintSumLine(sum.digest, path);
        return true;
    }
    fflush(stdout);
    Print(stderr, "%s - %s\n", path.c_str(),
          sum.result == PASS_RESULT::cutShort ? "CUT SHORT, NO SUM" : "READ ERROR, NO SUM");
    return false;
}

}  // namespace

OUTCOME ListSums(const FS_PATH& indrive, SELECTION& selection, int workers) {
    ARCHIVE_READ listing;
    if (!ReadListing(indrive, selection, listing)) return OUTCOME::stopped;
    std::unique_ptr<char[]> block(new char[kSumBlockSize]);
    SHA256_HASH hash;

    // In image order, so that the image is read from start to end; a file whose path a later
    // file takes has no sum that an unpacked tree could match.
    std::vector<const FOLDER_HEADER*> taken;
    for (const FOLDER_HEADER& entry : listing.walk.entries) {
        if (!entry.refused && entry.selected) taken.push_back(&entry);
    }
    const std::vector<const FOLDER_HEADER*> order = KeptAtTheirPaths(taken, listing.plan);
    // The image is read once, front to back, whatever the number of workers.
    const std::vector<PASS_RANGE> ranges = RangesOf(order);
    IMAGE_PASS pass(listing.files.image, ranges);
    const bool shared = workers > 1 && order.size() > 1;
    pass.Start(shared);
    const LIVE_PROGRESS live(pass.BytesToRead());  // until the last line
    // The files shared out over the workers, each the next in image order, hashed each with a
    // block and a hash of its own; this thread prints every file's line in that order as the
    // sums come, and sums the files that no worker takes (all of them on one). The group is
    // declared after the pass, the handover and the sums, which its workers use: it joins
    // them before those go.
    HANDOVER handover(order.size());
    const std::unique_ptr<FILE_SUM[]> sums(new FILE_SUM[order.size()]);  // by place
    WORKER_GROUP group(handover, shared ? workers : 1, [&] {
        const std::unique_ptr<char[]> workerBlock(new char[kSumBlockSize]);
        SHA256_HASH workerHash;
        handover.TakeAll([&](size_t place) {
            sums[place] = SumFile(listing.files.image, pass, place, workerBlock.get(), workerHash);
        });
    });

    OUTCOME outcome = OUTCOME::whole;
    for (size_t place = 0; place < order.size(); ++place) {
        const AWAITED awaited = handover.Await(place);
        if (awaited == AWAITED::failed) {
            group.Join();
            throw std::bad_alloc();  // the job ends at this file, as on one thread
        }
        if (awaited == AWAITED::skipped || awaited == AWAITED::abandoned ||
            awaited == AWAITED::underway) {
            return StopInterruptedJob(group, pass);
        }
        const FILE_SUM sum = awaited == AWAITED::ready
                                 ? sums[place]
                                 : SumFile(listing.files.image, pass, place, block.get(), hash);
        if (sum.result == PASS_RESULT::interrupted) return StopInterruptedJob(group, pass);
        if (!PrintSum(sum, SumPath(listing.plan, *order[place]))) outcome = OUTCOME::notWhole;
    }
    fflush(stdout);  // the lines of patterns that took nothing come after the sums
    if (PrintNotInArchive(selection, stderr) > 0) outcome = OUTCOME::notWhole;
    if (ImageChanged(listing.files)) {
        Print(stderr, "%s - CHANGED WHILE READ\n", ImageShown(listing.paths).c_str());
        outcome = OUTCOME::notWhole;
    }
    return outcome;
}
