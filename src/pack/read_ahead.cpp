#include "pack/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "io/workers.h"

namespace {

// A worker reads the files in runs of consecutive ones, at most this many...
const size_t kRunFiles = 32;

// ...and, but for a run of one file, at most this many bytes.
const int64_t kRunBytes = kReadAheadFileSize;

const uint32_t kNoRun = static_cast<uint32_t>(-1);

bool ReadsAhead(const PACK_NODE* node) {
    return node != nullptr && node->size < kReadAheadFileSize;
}

}  // namespace

// The runs are the places of a HANDOVER: the workers take them in image order and the writer
// awaits the run of each file it comes to. Each file and the byte after it (which tells a
// file that grew) have room in the ring at an offset that only grows, modulo kReadAheadBytes,
// never across the ring's end; the writer frees the ring up to the end of each file it takes.
// So the room a worker waits for is always freed by files of earlier runs, which the writer
// reaches first.
struct READ_AHEAD {
    struct RUN {
        size_t first;  // its files, by place
        size_t end;
        int64_t wanted;  // the `freed` from which its room is free
    };
    // One file of the image: where its bytes go in the ring, whether a worker read them
    // there whole, and its run (kNoRun where the writer copies it itself).
    struct READ_FILE {
        int64_t offset = 0;
        uint32_t run = kNoRun;
        bool whole = false;
    };

    READ_AHEAD(const std::vector<const PACK_NODE*>& files, const SOURCE_TREE& tree,
               std::vector<RUN> runs, std::unique_ptr<READ_FILE[]> read,
               std::unique_ptr<char[]> ring)
        : files(files),
          tree(tree),
          runs(std::move(runs)),
          read(std::move(read)),
          ring(std::move(ring)),
          handover(this->runs.size()) {}

    const std::vector<const PACK_NODE*>& files;
    const SOURCE_TREE& tree;
    const std::vector<RUN> runs;
    const std::unique_ptr<READ_FILE[]> read;  // by place; `whole` set by the run's worker
    const std::unique_ptr<char[]> ring;
    HANDOVER handover;
    std::mutex roomLock;
    std::condition_variable roomFreed;
    int64_t freed = 0;                // under roomLock: the ring taken by the writer, up to here
    std::vector<int64_t> waitingFor;  // under roomLock: the `wanted` of each run that waits
    bool stopping = false;            // under roomLock
    std::unique_ptr<WORKER_GROUP> group;
};

namespace {

// Reads `node` into `bytes` as it is when it is read. Gives false where it cannot be opened
// or read whole, or is longer than it was listed: the writer then reads it again and says
// what it finds.
bool ReadWhole(TREE_READER& reader, const PACK_NODE& node, char* bytes) {
    const OPEN_FILE in = OpenTreeFile(reader, node, false);  // one read: nothing to advise
    return in.IsOpen() && in.ReadAt(0, bytes, static_cast<size_t>(node.size) + 1) == node.size;
}

// Reads the files of run `r` into the ring once their room is free, unless the writer
// stops first.
void ReadRun(READ_AHEAD& ahead, TREE_READER& reader, size_t r) {
    const READ_AHEAD::RUN& run = ahead.runs[r];
    {
        std::unique_lock<std::mutex> held(ahead.roomLock);
        if (ahead.freed < run.wanted && !ahead.stopping) {
            ahead.waitingFor.push_back(run.wanted);
            ahead.roomFreed.wait(held, [&] { return ahead.freed >= run.wanted || ahead.stopping; });
            ahead.waitingFor.erase(
                std::find(ahead.waitingFor.begin(), ahead.waitingFor.end(), run.wanted));
        }
        if (ahead.stopping) return;
    }
    for (size_t place = run.first; place < run.end; ++place) {
        READ_AHEAD::READ_FILE& read = ahead.read[place];
        read.whole = ReadWhole(reader, *ahead.files[place],
                               ahead.ring.get() + read.offset % kReadAheadBytes);
    }
}

}  // namespace

READ_AHEAD* StartReadAhead(const std::vector<const PACK_NODE*>& files, const SOURCE_TREE& tree,
                           int workers) {
    if (workers < 2 || std::none_of(files.begin(), files.end(), ReadsAhead)) return nullptr;
    // Where the ring cannot be had, the writer reads every file itself.
    std::unique_ptr<char[]> ring(new (std::nothrow) char[kReadAheadBytes]);
    if (ring == nullptr) return nullptr;
    std::unique_ptr<READ_AHEAD::READ_FILE[]> read(new READ_AHEAD::READ_FILE[files.size()]);
    std::vector<READ_AHEAD::RUN> runs;
    int64_t taken = 0;  // the offset after the room given so far
    for (size_t first = 0; first < files.size();) {
        if (!ReadsAhead(files[first])) {
            ++first;
            continue;
        }
        size_t end = first;
        int64_t length = 0;
        while (end < files.size() && end - first < kRunFiles && ReadsAhead(files[end]) &&
               (end == first || length + files[end]->size + 1 <= kRunBytes)) {
            length += files[end++]->size + 1;
        }
        int64_t offset = taken;
        if (offset % kReadAheadBytes + length > kReadAheadBytes) {
            offset += kReadAheadBytes - offset % kReadAheadBytes;
        }
        taken = offset + length;
        for (size_t place = first; place < end; ++place) {
            read[place].offset = offset;
            read[place].run = static_cast<uint32_t>(runs.size());
            offset += files[place]->size + 1;
        }
        runs.push_back(READ_AHEAD::RUN{first, end, taken - kReadAheadBytes});
        first = end;
    }
    std::unique_ptr<READ_AHEAD> ahead(
        new READ_AHEAD(files, tree, std::move(runs), std::move(read), std::move(ring)));
    READ_AHEAD& shared = *ahead;
    ahead->group.reset(new WORKER_GROUP(ahead->handover, workers, [&shared] {
        TREE_READER reader(shared.tree);
        shared.handover.TakeAll([&](size_t r) { ReadRun(shared, reader, r); });
    }));
    if (ahead->group->Started() == 0) return nullptr;
    return ahead.release();
}

bool CopyTreeFile(READ_AHEAD* ahead, size_t place, const PACK_NODE& node, IMAGE_OUT& out,
                  TREE_READER& reader, char* buffer) {
    if (ahead == nullptr || ahead->read[place].run == kNoRun) {
        return CopyInto(out, reader, node, buffer);
    }
    const READ_AHEAD::READ_FILE& read = ahead->read[place];
    // A run skipped on an interrupt, or that no worker took, the writer reads as one thread.
    const bool copied = ahead->handover.Await(read.run) == AWAITED::ready && read.whole
                            ? Append(out, ahead->ring.get() + read.offset % kReadAheadBytes,
                                     static_cast<size_t>(node.size))
                            : CopyInto(out, reader, node, buffer);
    // The workers are woken only where the room one of them waits for is free now, not
    // after every file.
    bool wake = false;
    {
        const std::lock_guard<std::mutex> held(ahead->roomLock);
        ahead->freed = read.offset + node.size + 1;
        for (const int64_t wanted : ahead->waitingFor) wake = wake || ahead->freed >= wanted;
    }
    if (wake) ahead->roomFreed.notify_all();
    return copied;
}

void StopReadAhead(READ_AHEAD* ahead) {
    if (ahead == nullptr) return;
    {
        const std::lock_guard<std::mutex> held(ahead->roomLock);
        ahead->stopping = true;
    }
    ahead->roomFreed.notify_all();
    ahead->group->Join();
    delete ahead;
}
