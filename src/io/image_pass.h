// The image read in one pass: front to back, in large blocks, once, however many threads
// make the files (or hash them). A thread of the pass reads each block in image order, as far
// ahead of the slowest file as the window allows, into the system's cache; the threads that
// take the files copy each piece from there once it is read, and know from the pass where the
// image could not be read or ends. Where the system's cache does not keep what the pass read
// (a source that bypasses it, memory pressure), the pass holds the window's blocks in the
// process instead and the pieces are copied from there. A medium with one head (a disc in its
// drive, a spinning disk, a USB stick) is then read as fast as it reads, once; a file larger
// than the window streams through it.
//
// How it is used: the ranges are planned once, in image order (each starting at or after the
// end of the one before). Each range is then given exactly once, by one thread, to Feed (its
// bytes are wanted) or to Skip (they are not), in any order of ranges across threads: a block
// is let go once every range over it is done with, and a range never given would keep its
// blocks, so that the window never frees and the pass waits for ever. Feed and AwaitStart may
// be called from any thread at once; Start, StopWithin and the destructor from the thread
// that owns the pass.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "io/files.h"
#include "platform/platform.h"

// The bytes of one file in the image.
struct PASS_RANGE {
    int64_t start;
    int64_t size;
};

// How the bytes of a range came out.
enum class PASS_RESULT {
    whole,        // every byte was there, and taken
    readError,    // the image could not be read at some byte
    cutShort,     // the image ends before the range does
    refused,      // the taker refused a piece (its output is full)
    interrupted,  // an interrupt came
};

// How far ahead of the slowest file the pass reads at most, where the caller names nothing
// else: what the system's cache holds of the image for the files still to come (or the
// process, where it holds the blocks itself).
const size_t kPassWindowBytes = size_t{64} << 20;

// The size of one read of the pass.
const size_t kPassBlockBytes = size_t{1} << 20;

// Gaps between ranges up to this long are read through rather than skipped: on a medium
// with one head, reading on costs less than moving it.
const int64_t kPassReadThrough = int64_t{1} << 20;

// Takes one piece of a range: its offset in the image and its length, and where the pass
// holds its bytes, or null where they are to be copied from the image (from the system's
// cache). Gives whole, or what stopped it.
using PASS_TAKE = std::function<PASS_RESULT(int64_t offset, size_t length, const char* bytes)>;

// One pass over an image for a list of ranges; see the top of this file.
class IMAGE_PASS {
public:
    // Plans the pass over `ranges` of `image`; both outlive it.
    IMAGE_PASS(const OPEN_FILE& image, const std::vector<PASS_RANGE>& ranges);

    // Stops the reading thread, if there is one, and waits for it.
    ~IMAGE_PASS();
    IMAGE_PASS(const IMAGE_PASS&) = delete;
    IMAGE_PASS& operator=(const IMAGE_PASS&) = delete;

    // Begins the pass. With `threaded`, a thread of its own reads the blocks, at most
    // `windowBytes` ahead of the first block a range still needs; without, or where the
    // system gives no thread (or the memory for one), each block is read when it is first
    // asked for, by the thread that asks (asker mode), as it is where the reading thread runs
    // out of memory. The pass moves the live line on as it reads, unless `movesLiveLine` is
    // false (a job whose line counts something else). Throws std::bad_alloc where the block
    // to read into cannot be had.
    void Start(bool threaded, size_t windowBytes = kPassWindowBytes, bool movesLiveLine = true);

    // Waits until the first bytes of range `range` are read (at once for an empty range):
    // the bytes of its file have begun to come. Gives false, without waiting longer, once an
    // interrupt has come.
    bool AwaitStart(size_t range);

    // Gives the pieces of range `range` to `take` in order once the pass has read them,
    // waiting for what is not read yet: a run of blocks the system's cache holds at once,
    // each block the pass holds on its own. Stops at the first byte the image did not give
    // (the pieces before it are given; readError, or cutShort where the image ends there),
    // where `take` gives anything but whole, and where an interrupt has come.
    PASS_RESULT Feed(size_t range, const PASS_TAKE& take);

    // Says that the bytes of `range` are not wanted.
    void Skip(size_t range);

    // Stops the reading thread and waits up to `grace` for it to end; false where it has not
    // (a read of the medium that does not return), and the caller then ends the process
    // (EndProcess) rather than letting the pass go.
    bool StopWithin(std::chrono::milliseconds grace);

    // How many bytes the pass will read in all.
    int64_t BytesToRead() const {
        return bytesToRead_;
    }

private:
    // A block is waiting, then reading (by the reading thread or an asking one), then ready;
    // or skipped, where no range wanted it any longer when its turn came; or interrupted.
    enum class STATE : unsigned char { waiting, reading, ready, skipped, interrupted };

    // One read of the pass. Its place is fixed once planned. The thread that reads it writes
    // `inWindow`, `validEnd`, `bad` and `bytes` before it makes the state ready (a release),
    // and nobody writes them after: a thread that has seen the state ready (an acquire) reads
    // them without a lock.
    struct BLOCK {
        int64_t offset = 0;
        int64_t length = 0;
        std::atomic<int> users{0};  // the ranges that have yet to take it or let it go
        std::atomic<STATE> state{STATE::waiting};
        bool inWindow = true;     // false where the system's cache held it whole already
        int64_t validEnd = 0;     // the bytes up to here were read, but for `bad`
        std::vector<EXTENT> bad;  // where the image could not be read
        char* bytes = nullptr;    // where the pass holds it; null: in the system's cache
    };

    // Threads that wait for a block wait on the lane of its number, so that a block read
    // wakes those that wait for it (and seldom others).
    static const size_t kLanes = 64;

    void ReadAll();  // the reading thread's
    void ReadBlock(BLOCK& block, char* buffer, bool intoMemory);
    // Reads the next block, or passes over it, with `held` on lock_; gives false once no
    // block is left, and (without `wait`) where the window is full.
    bool ReadNextBlock(std::unique_lock<std::mutex>& held, bool wait, char* buffer);
    // Makes `block` (number `index`) ready and wakes who waits for it; under lock_.
    void Publish(size_t index);
    const BLOCK* Awaited(size_t index);  // null once interrupted
    const BLOCK* AwaitedSlowly(size_t index);
    void LetGo(size_t first, size_t end);
    void Freed(BLOCK& block);  // the last range let go of it
    char* TakeBuffer();        // under lock_; null where none can be had
    void GiveBack(char* buffer);

    const OPEN_FILE& image_;
    const std::vector<PASS_RANGE>& ranges_;
    std::unique_ptr<BLOCK[]> blocks_;  // in image order
    size_t blockCount_ = 0;
    std::vector<uint32_t> firstBlock_;  // by range: its first block
    int64_t bytesToRead_ = 0;
    int64_t imageLength_ = 0;               // the bytes the image holds, as Start found them
    size_t window_ = 2;                     // how many read blocks some range still needs, at most
    std::unique_ptr<char[]> readerBuffer_;  // the reading thread's
    std::unique_ptr<char[]> askerBuffer_;   // where the asking threads read, one at a time
    // The thread that moves the pass on (the reading thread, or the asking thread in turn):
    bool readsOn_ = false;  // a block had to be read: every one after it is read too
    bool holding_ = false;  // the cache kept not what was read: blocks are held in memory

    std::mutex lock_;
    std::condition_variable lanes_[kLanes];
    std::atomic<int> laneWaiters_[kLanes];  // set to 0 first; changed under lock_
    std::condition_variable roomFreed_;     // a block of the window was let go
    std::atomic<size_t> held_{0};  // blocks read into the window that some range still needs
    // Under lock_:
    size_t nextToRead_ = 0;  // the block the pass reads next
    int64_t bytesRead_ = 0;
    bool asking_ = false;  // an asking thread reads a block now, into askerBuffer_
    bool stopping_ = false;
    bool readerWaits_ = false;   // for room in the window
    bool readerReads_ = false;   // the reading thread reads the blocks: it began and goes on
    bool movesLiveLine_ = true;  // set by Start, read-only after
    std::vector<char*> spare_;   // blocks' buffers free again
    std::vector<std::unique_ptr<char[]>> buffers_;  // every one made, window_ at most
    std::thread reader_;                            // the reading thread, where there is one
};
