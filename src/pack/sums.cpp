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

#include "io/handover.h"
#include "pack/listing.h"
#include "pack/pack.h"
#include "pack/pack_tree.h"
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
std::string SumPath(const FOLDER_HEADER& entry, size_t rootLength) {
    static std::vector<std::string_view> names;  // kept, so that its storage is reused
    SplitNames(std::string_view(entry.path).substr(rootLength), names);
    std::string path;
    for (const std::string_view name : names) {
        if (!path.empty()) path += '/';
        path += name;
    }
    return path == "-" ? "./-" : path;
}

// Of `files` (in image order), those whose bytes stay at their paths once varnlake has
// copied them all in that order: of files that come to one path, as this system compares
// names, the last.
std::vector<const FOLDER_HEADER*> KeptAtTheirPaths(const std::vector<const FOLDER_HEADER*>& files,
                                                   size_t rootLength) {
    std::unordered_set<std::string> later;
    std::vector<const FOLDER_HEADER*> kept;
    std::vector<std::string_view> names;
    for (size_t i = files.size(); i-- > 0;) {
        SplitNames(std::string_view(files[i]->path).substr(rootLength), names);
        std::string key;
        for (const std::string_view name : names) AppendComparedName(key, name);
        if (later.insert(std::move(key)).second) kept.push_back(files[i]);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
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

// One file's sum, once it is done.
struct FILE_SUM {
    SUM_RESULT result = SUM_RESULT::cutShort;
    unsigned char digest[kSha256Bytes];
};

// Sums the file `entry`, whose bytes the image holds up to `imageLength`.
FILE_SUM SumFile(const OPEN_FILE& image, int64_t imageLength, const FOLDER_HEADER& entry,
                 char* block, SHA256_HASH& hash) {
    FILE_SUM sum;
    if (entry.size == 0 || entry.end <= imageLength) {
        sum.result = SumRange(image, entry.start, entry.size, block, hash);
    }
    hash.Finish(sum.digest);  // which also readies the hash for the next file
    return sum;
}

// The files summed on workers: each takes the next file in image order; the calling thread
// prints every file's line in that order as the sums come.
struct SUM_POOL {
    const OPEN_FILE& image;
    int64_t imageLength;
    const std::vector<const FOLDER_HEADER*>& order;  // the files to sum, in image order
    std::unique_ptr<FILE_SUM[]> sums;                // by place in `order`
    HANDOVER handover;
};

void SumOnWorker(void* context, int) {
    SUM_POOL& pool = *static_cast<SUM_POOL*>(context);
    try {
        std::unique_ptr<char[]> block(new char[kSumBlockSize]);
        SHA256_HASH hash;
        size_t place = 0;
        while (TakePlace(pool.handover, place)) {
            pool.sums[place] =
                SumFile(pool.image, pool.imageLength, *pool.order[place], block.get(), hash);
            PlaceReady(pool.handover, place);
        }
    } catch (const std::bad_alloc&) {
        // The files this worker would have taken go to the others, or to the printing
        // thread, which meets the same want of memory and ends the job for it.
    }
    WorkerEnded(pool.handover);
}

// The workers of a SUM_POOL, ended (they take nothing more) and waited for when it goes,
// also when the printing thread leaves on an exception: nothing they use goes first.
struct SUM_WORKERS {
    SUM_POOL& pool;
    THREADS* threads = nullptr;
    ~SUM_WORKERS() {
        if (threads == nullptr) return;
        EndPlaces(pool.handover);
        JoinThreads(threads);
    }
};

// The sum at `place`: the workers' once it is there, else (there are none, or they have all
// ended, on an interrupt or for want of memory) made here.
FILE_SUM TakeSum(SUM_POOL& pool, size_t place, char* block, SHA256_HASH& hash) {
    if (AwaitPlace(pool.handover, place)) return pool.sums[place];
    return SumFile(pool.image, pool.imageLength, *pool.order[place], block, hash);
}

}  // namespace

OUTCOME ListSums(const FS_PATH& indrive, SELECTION& selection, int workers) {
    LISTING listing;
    if (!ReadListing(indrive, selection, listing)) return OUTCOME::stopped;
    std::unique_ptr<char[]> block(new char[kSumBlockSize]);
    SHA256_HASH hash;

    // In image order, so that the image is read from start to end; a file whose path a later
    // file takes has no sum that an unpacked tree could match.
    std::vector<const FOLDER_HEADER*> taken;
    for (const FOLDER_HEADER& entry : g_entries) {
        if (!entry.refused && entry.selected) taken.push_back(&entry);
    }
    const std::vector<const FOLDER_HEADER*> order =
        KeptAtTheirPaths(taken, listing.plan.rootLength);
    const std::unique_ptr<LOCK, void (*)(LOCK*)> lock(MakeLock(), FreeLock);
    SUM_POOL pool{listing.archive.image, listing.imageLength, order,
                  std::unique_ptr<FILE_SUM[]>(new FILE_SUM[order.size()]),
                  HANDOVER(order.size(), lock.get())};
    SUM_WORKERS started{pool};
    if (workers > 1 && order.size() > 1) {
        started.threads = StartWorkers(pool.handover, workers, SumOnWorker, &pool);
    }

    OUTCOME outcome = OUTCOME::whole;
    for (size_t place = 0; place < order.size(); ++place) {
        const FILE_SUM sum = TakeSum(pool, place, block.get(), hash);
        if (sum.result == SUM_RESULT::interrupted) return OUTCOME::interrupted;
        const std::string path = SumPath(*order[place], listing.plan.rootLength);
        if (sum.result == SUM_RESULT::whole) {
            PrintSumLine(sum.digest, path);
            continue;
        }
        fflush(stdout);
        Print(stderr, "%s - %s\n", path.c_str(),
              sum.result == SUM_RESULT::cutShort ? "CUT SHORT, NO SUM" : "READ ERROR, NO SUM");
        outcome = OUTCOME::notWhole;
    }
    fflush(stdout);  // the lines of patterns that took nothing come after the sums
    if (PrintNotInArchive(selection, stderr) > 0) outcome = OUTCOME::notWhole;
    return outcome;
}
