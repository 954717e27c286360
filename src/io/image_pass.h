// The image read in one pass: front to back, in large blocks, once, however many threads
// make the files (or hash them). A thread of the pass reads each block in image order, as far
// ahead of the slowest file as the window allows, into the system's cache; the threads that
// take the files copy each piece from there once it is read, and know from the pass where the
// image could not be read or ends. A medium with one head (a disc in its drive, a spinning
// disk, a USB stick) is then read as fast as it reads; a file larger than the window streams
// through it, and the process holds none of it.
#pragma once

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
// else: what the system's cache holds of the image for the files still to come.
const size_t kPassWindowBytes = size_t{64} << 20;

// The size of one read of the pass.
const size_t kPassBlockBytes = size_t{1} << 20;

// Gaps between ranges up to this long are read through rather than skipped: on a medium
// with one head, reading on costs less than moving it.
const int64_t kPassReadThrough = int64_t{1} << 20;

// One pass over an image for a list of ranges, in image order (each starting at or after the
// end of the one before). Each range is taken once, by one thread (Feed, or Skip where its
// bytes are not wanted), in any order of ranges across threads.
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
    // system gives no thread, each block is read when it is first asked for, by the thread
    // that asks, as it is where the reading thread runs out of memory. Throws
    // std::bad_alloc where the block to read into cannot be had.
    void Start(bool threaded, size_t windowBytes = kPassWindowBytes);

    // Waits until the first bytes of range `range` are read (at once for an empty range):
    // the bytes of its file have begun to come. Gives false, without waiting longer, once an
    // interrupt has come.
    bool AwaitStart(size_t range);

    // Gives the pieces of range `range` to `take` in order (each within one block, as its
    // offset in the image and its length) once the pass has read them, waiting for what is
    // not read yet; `take` copies the piece from the image (from the system's cache) and
    // gives whole, or what stopped it. Stops at the first byte the image did not give (the
    // pieces before it are given; readError, or cutShort where the image ends there), where
    // `take` gives anything but whole, and where an interrupt has come.
    PASS_RESULT Feed(size_t range,
                     const std::function<PASS_RESULT(int64_t offset, size_t length)>& take);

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
    enum class STATE : unsigned char { waiting, reading, ready, skipped, interrupted };

    // One read of the pass: where it lies, and once read, what of it the image gave.
    struct BLOCK {
        int64_t offset;
        int64_t length;
        int users = 0;  // the ranges that have yet to take it
        STATE state = STATE::waiting;
        bool inWindow = true;     // false where the system's cache held it whole already
        int64_t validEnd = 0;     // the bytes up to here were read, but for `bad`
        std::vector<EXTENT> bad;  // where the image could not be read
    };

    void ReadBlock(BLOCK& block, char* buffer);
    void ReadAll();  // the reading thread's
    // Reads the next block, or passes over it, with `held` on lock_; gives false once no
    // block is left, and (without `wait`) where the window is full.
    bool ReadNextBlock(std::unique_lock<std::mutex>& held, bool wait, char* buffer);
    const BLOCK* Awaited(size_t index);    // takes lock_; null once interrupted
    void LetGo(size_t first, size_t end);  // takes lock_

    const OPEN_FILE& image_;
    const std::vector<PASS_RANGE>& ranges_;
    std::vector<BLOCK> blocks_;         // in image order; the fields that change, under the lock
    std::vector<uint32_t> firstBlock_;  // by range: its first block
    int64_t bytesToRead_ = 0;
    int64_t imageLength_ = 0;  // the bytes the image holds, as Start found them
    bool readsOn_ = false;     // a block had to be read: every one after it is read too
    size_t window_ = 2;        // how many read blocks some range still needs, at most
    std::mutex lock_;
    std::condition_variable changed_;       // a block was read, or let go; the pass stops
    std::unique_ptr<char[]> readerBuffer_;  // the reading thread's
    std::unique_ptr<char[]> askerBuffer_;   // where the asking threads read, one at a time
    // Under the lock:
    size_t nextToRead_ = 0;  // the block the pass reads next
    size_t held_ = 0;        // blocks read that some range still needs
    int64_t bytesRead_ = 0;
    bool asking_ = false;  // an asking thread reads a block now, into askerBuffer_
    bool stopping_ = false;
    int waiters_ = 0;
    bool readerWaits_ = false;
    bool readerReads_ = false;  // the reading thread reads the blocks: it began and goes on
    std::thread reader_;        // the reading thread, where there is one
};
