#include "pack/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "platform/platform.h"

namespace {

// A worker takes the files it reads in runs of consecutive ones, at most this many...
const size_t kRunFiles = 32;

// ...and, but for a run of one file, at most this many bytes.
const int64_t kRunBytes = kReadAheadFileSize;

const size_t kNoPlace = static_cast<size_t>(-1);

}  // namespace

// What the workers share with the writer. The workers hand out the files under `lock`; the
// writer takes them without it, and waits on the lock's condition only when a file is not
// read yet, as a worker waits only for room in the ring. Each says that it waits before it
// looks again, and the other looks whether anyone waits after it changed what was waited
// for, so that no wait is missed.
//
// Room is handed out in image order, at offsets that only grow: a run's bytes are at its
// offset modulo kReadAheadBytes, never across the ring's end, and the writer frees the ring
// up to the end of each file it takes. So the room a worker waits for is always freed by a
// file the writer reaches first.
struct READ_AHEAD {
    // One file of the image that a worker took: where its bytes and the one after them go,
    // whether they are there whole, and whether the worker is done with it.
    struct READ_FILE {
        int64_t offset = 0;
        bool whole = false;
        std::atomic<bool> done{false};
    };

    const std::vector<const PACK_NODE*>& files;
    std::unique_ptr<READ_FILE[]> read;
    std::unique_ptr<char[]> ring;
    LOCK* lock = nullptr;
    // Under the lock.
    size_t next = 0;    // the next place a worker takes
    int64_t taken = 0;  // the offset after the room given so far
    int running = 0;    // the workers that have not ended
    bool stopping = false;
    // Written without the lock.
    std::atomic<int64_t> freed{0};  // the offset up to which the writer took the ring's bytes
    std::atomic<size_t> awaited{kNoPlace};  // the place the writer waits for
    std::atomic<int> waiting{0};            // the workers that wait for room
    std::atomic<int64_t> wanted{0};         // the `freed` that gives them the room
    THREADS* threads = nullptr;
};

namespace {

bool ReadsAhead(const PACK_NODE* node) {
    return node != nullptr && node->size < kReadAheadFileSize;
}

// Reads `node` into `bytes` as it is when it is read. Gives false where it cannot be opened
// or read whole, or is longer than it was listed: the writer then reads it again and says
// what it finds.
bool ReadWhole(const PACK_NODE& node, char* bytes) {
    const OPEN_FILE in = OpenInput(node.native, false);  // one read: nothing to advise
    return in.IsOpen() && in.ReadAt(0, bytes, static_cast<size_t>(node.size) + 1) == node.size;
}

void WakeAllUnder(LOCK* lock) {
    Acquire(lock);
    WakeAll(lock);
    Release(lock);
}

// Reads the files from `first` to `end` into the ring from `offset`, and tells the writer.
void ReadRun(READ_AHEAD& ahead, size_t first, size_t end, int64_t offset) {
    for (size_t place = first; place < end; ++place) {
        READ_AHEAD::READ_FILE& read = ahead.read[place];
        read.offset = offset;
        read.whole = ReadWhole(*ahead.files[place], ahead.ring.get() + offset % kReadAheadBytes);
        offset += ahead.files[place]->size + 1;
    }
    for (size_t place = first; place < end; ++place) ahead.read[place].done = true;
    const size_t awaited = ahead.awaited;
    if (awaited >= first && awaited < end) WakeAllUnder(ahead.lock);
}

void Read(void* context, int) {
    READ_AHEAD& ahead = *static_cast<READ_AHEAD*>(context);
    const size_t count = ahead.files.size();
    Acquire(ahead.lock);
    for (;;) {
        while (ahead.next < count && !ReadsAhead(ahead.files[ahead.next])) ++ahead.next;
        if (ahead.stopping || ahead.next == count || Interrupted()) break;
        const size_t first = ahead.next;
        size_t end = first;
        int64_t length = 0;
        while (end < count && end - first < kRunFiles && ReadsAhead(ahead.files[end]) &&
               (end == first || length + ahead.files[end]->size + 1 <= kRunBytes)) {
            length += ahead.files[end++]->size + 1;
        }
        int64_t offset = ahead.taken;
        if (offset % kReadAheadBytes + length > kReadAheadBytes) {
            offset += kReadAheadBytes - offset % kReadAheadBytes;
        }
        // Every worker that waits waits for this run's room, the next in order.
        const int64_t wanted = offset + length - kReadAheadBytes;
        if (ahead.freed < wanted) {
            ahead.wanted = wanted;
            ++ahead.waiting;
            if (ahead.freed < wanted) WaitFor(ahead.lock);
            --ahead.waiting;
            continue;
        }
        ahead.next = end;
        ahead.taken = offset + length;
        Release(ahead.lock);
        ReadRun(ahead, first, end, offset);
        Acquire(ahead.lock);
    }
    --ahead.running;
    WakeAll(ahead.lock);
    Release(ahead.lock);
}

}  // namespace

READ_AHEAD* StartReadAhead(const std::vector<const PACK_NODE*>& files, int workers) {
    if (workers < 2 || std::none_of(files.begin(), files.end(), ReadsAhead)) return nullptr;
    std::unique_ptr<READ_AHEAD> ahead(new READ_AHEAD{files, nullptr, nullptr});
    ahead->read.reset(new READ_AHEAD::READ_FILE[files.size()]);
    // Where the ring cannot be had, the writer reads every file itself.
    ahead->ring.reset(new (std::nothrow) char[kReadAheadBytes]);
    if (ahead->ring == nullptr) return nullptr;
    ahead->lock = MakeLock();
    ahead->running = workers;
    int started = 0;
    ahead->threads = StartThreads(workers, Read, ahead.get(), started);
    if (started == 0) {
        JoinThreads(ahead->threads);
        FreeLock(ahead->lock);
        return nullptr;
    }
    Acquire(ahead->lock);
    ahead->running -= workers - started;
    Release(ahead->lock);
    return ahead.release();
}

bool CopyTreeFile(READ_AHEAD* ahead, size_t place, const PACK_NODE& node, IMAGE_OUT& out,
                  char* buffer) {
    if (ahead == nullptr || !ReadsAhead(&node)) return CopyInto(out, node, buffer);
    const READ_AHEAD::READ_FILE& read = ahead->read[place];
    if (!read.done) {
        Acquire(ahead->lock);
        ahead->awaited = place;
        // No worker takes the place once they have all ended (on an interrupt).
        while (!read.done && ahead->running > 0) WaitFor(ahead->lock);
        ahead->awaited = kNoPlace;
        Release(ahead->lock);
        if (!read.done) return CopyInto(out, node, buffer);
    }
    const bool copied = read.whole ? Append(out, ahead->ring.get() + read.offset % kReadAheadBytes,
                                            static_cast<size_t>(node.size))
                                   : CopyInto(out, node, buffer);
    const int64_t freed = read.offset + node.size + 1;
    ahead->freed = freed;
    if (ahead->waiting > 0 && freed >= ahead->wanted) WakeAllUnder(ahead->lock);
    return copied;
}

void StopReadAhead(READ_AHEAD* ahead) {
    if (ahead == nullptr) return;
    Acquire(ahead->lock);
    ahead->stopping = true;
    WakeAll(ahead->lock);
    Release(ahead->lock);
    JoinThreads(ahead->threads);
    FreeLock(ahead->lock);
    delete ahead;
}
