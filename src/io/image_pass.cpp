#include "io/image_pass.h"

#include <algorithm>
#include <system_error>

#include "io/report.h"
#include "io/workers.h"

namespace {

// Failed reads are read again in pieces of a sector, so that what is lost is no more than
// the sectors the medium cannot give.
const int64_t kRetrySize = 2048;

int64_t NextBoundary(int64_t at, int64_t step) {
    return (at / step + 1) * step;
}

// How long a thread that waits for a block sleeps at a time, so that it hears an interrupt
// while a read of the medium does not return.
const std::chrono::milliseconds kWaitSlice{50};

}  // namespace

IMAGE_PASS::IMAGE_PASS(const OPEN_FILE& image, const std::vector<PASS_RANGE>& ranges)
    : image_(image), ranges_(ranges) {
    const int64_t blockBytes = static_cast<int64_t>(kPassBlockBytes);
    firstBlock_.assign(ranges.size(), 0);
    int64_t readEnd = 0;  // where the blocks planned so far end
    size_t first = 0;     // the block that holds the start of the range in hand
    for (size_t r = 0; r < ranges.size(); ++r) {
        const int64_t start = ranges[r].start;
        const int64_t end = start + ranges[r].size;
        if (ranges[r].size <= 0) continue;
        int64_t at = readEnd;
        if (blocks_.empty() || start > readEnd + kPassReadThrough) {
            at = start;  // a gap too long to read through: skipped
        } else if (readEnd % blockBytes != 0 && at < end) {
            // The last block grows up to its boundary before another is begun.
            BLOCK& last = blocks_.back();
            const int64_t grown = std::min(end, NextBoundary(readEnd, blockBytes));
            last.length += grown - readEnd;
            at = grown;
        }
        while (at < end) {
            BLOCK block;
            block.offset = at;
            block.length = std::min(end, NextBoundary(at, blockBytes)) - at;
            blocks_.push_back(block);
            at += block.length;
        }
        readEnd = std::max(readEnd, at);
        while (blocks_[first].offset + blocks_[first].length <= start) ++first;
        firstBlock_[r] = static_cast<uint32_t>(first);
        for (size_t b = first; b < blocks_.size() && blocks_[b].offset < end; ++b) {
            ++blocks_[b].users;
        }
    }
    for (const BLOCK& block : blocks_) bytesToRead_ += block.length;
}

IMAGE_PASS::~IMAGE_PASS() {
    if (!reader_.joinable()) return;
    {
        const std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    reader_.join();
}

void IMAGE_PASS::Start(bool threaded, size_t windowBytes) {
    imageLength_ = image_.BytesPresent();
    askerBuffer_.reset(new char[kPassBlockBytes]);
    window_ = threaded ? std::max<size_t>(2, windowBytes / kPassBlockBytes) : 2;
    // Where the process may hold little, the threads that take the files read the blocks.
    if (!threaded || blocks_.empty() ||
        !MemoryFor(kThreadStackBytes + kPassBlockBytes + kMemoryLeftToTheJob)) {
        return;
    }
    readerBuffer_.reset(new char[kPassBlockBytes]);
    readerReads_ = true;
    try {
        reader_ = std::thread([this] { ReadAll(); });
    } catch (const std::system_error&) {
        readerReads_ = false;  // no thread: the asking threads read the blocks
    }
}

void IMAGE_PASS::ReadAll() {
    std::unique_lock<std::mutex> held(lock_);
    try {
        while (ReadNextBlock(held, true, readerBuffer_.get())) {
        }
    } catch (const std::bad_alloc&) {
        // The threads that take the files read on from here, each block as they need it.
        if (!held.owns_lock()) held.lock();
    }
    readerReads_ = false;
    changed_.notify_all();
}

bool IMAGE_PASS::StopWithin(std::chrono::milliseconds grace) {
    if (!reader_.joinable()) return true;
    {
        std::unique_lock<std::mutex> held(lock_);
        stopping_ = true;
        changed_.notify_all();
        if (!changed_.wait_for(held, grace, [&] { return !readerReads_; })) return false;
    }
    reader_.join();
    return true;
}

void IMAGE_PASS::ReadBlock(BLOCK& block, char* buffer) {
    const int64_t end = block.offset + block.length;
    bool failed = false;
    int64_t at = block.offset + image_.ReadIntoCache(block.offset, buffer,
                                                     static_cast<size_t>(block.length), failed);
    // After a failed read, the rest of the block a sector at a time.
    while (failed && at < end) {
        const int64_t pieceEnd = std::min(end, NextBoundary(at, kRetrySize));
        const int64_t got = image_.ReadIntoCache(at, buffer + (at - block.offset),
                                                 static_cast<size_t>(pieceEnd - at), failed);
        if (failed) {
            const int64_t badStart = at + got;
            if (!block.bad.empty() &&
                block.bad.back().offset + block.bad.back().length == badStart) {
                block.bad.back().length += pieceEnd - badStart;
            } else {
                block.bad.push_back(EXTENT{badStart, pieceEnd - badStart});
            }
        } else if (at + got < pieceEnd) {
            at += got;  // the image ends here
            break;
        }
        failed = true;  // the next piece too is read on its own
        at = pieceEnd;
    }
    // The failed reads made the system read ahead less: it is told again to read on.
    if (!block.bad.empty()) ReadAheadAgain(image_.descriptor);
    block.validEnd = at;
}

bool IMAGE_PASS::ReadNextBlock(std::unique_lock<std::mutex>& held, bool wait, char* buffer) {
    if (nextToRead_ == blocks_.size()) return false;
    BLOCK& block = blocks_[nextToRead_];
    if (stopping_ || Interrupted()) {
        // Whoever waits for a block learns that none comes.
        for (size_t b = nextToRead_; b < blocks_.size(); ++b) blocks_[b].state = STATE::interrupted;
        nextToRead_ = blocks_.size();
        changed_.notify_all();
        return false;
    }
    if (block.users == 0) {
        // Nobody wants it any longer: it is not read at all.
        block.state = STATE::skipped;
        ++nextToRead_;
        return true;
    }
    // A block the system's cache holds whole (a warm cache) is ready at once: nothing of the
    // medium is read for it, so it is not held in the window either, and the threads that
    // make the files need not wait for the blocks before it to be let go. Once the pass has
    // had to read a block it reads on: the blocks after it are then in the cache because the
    // system reads ahead of the pass, and goes on doing so only as long as the pass reads.
    // Only this thread moves the pass on, so the block stays the next while the lock is let
    // go.
    bool cached = false;
    if (!readsOn_) {
        held.unlock();
        cached = block.offset + block.length <= imageLength_ &&
                 image_.InCache(block.offset, static_cast<size_t>(block.length));
        held.lock();
        readsOn_ = !cached;
    }
    if (stopping_ || Interrupted()) return true;  // said to whoever waits, on the next call
    if (cached) {
        block.validEnd = block.offset + block.length;
        block.inWindow = false;
        block.state = STATE::ready;
        ++nextToRead_;
        bytesRead_ += block.length;
        if (waiters_ > 0) changed_.notify_all();
        UpdateLiveProgress(bytesRead_);
        return true;
    }
    if (held_ >= window_) {
        if (!wait) return false;
        readerWaits_ = true;
        changed_.wait_for(held, kWaitSlice);
        readerWaits_ = false;
        return true;
    }
    block.state = STATE::reading;
    ++nextToRead_;
    ++held_;
    held.unlock();
    try {
        ReadBlock(block, buffer);
    } catch (const std::bad_alloc&) {
        // Out of memory for its list of bad ranges: the block is to be read again.
        held.lock();
        block.state = STATE::waiting;
        block.validEnd = 0;
        std::vector<EXTENT>().swap(block.bad);
        --nextToRead_;
        --held_;
        throw;
    }
    held.lock();
    block.state = STATE::ready;
    bytesRead_ += block.length;
    if (waiters_ > 0) changed_.notify_all();
    UpdateLiveProgress(bytesRead_);
    return true;
}

const IMAGE_PASS::BLOCK* IMAGE_PASS::Awaited(size_t index) {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        BLOCK& block = blocks_[index];
        if (block.state == STATE::interrupted) return nullptr;
        if (block.state != STATE::waiting && block.state != STATE::reading) return &block;
        if (Interrupted()) return nullptr;
        // Without a reading thread, the asking threads read the blocks in turn.
        if (!readerReads_ && !asking_ && block.state == STATE::waiting) {
            asking_ = true;
            bool read = false;
            try {
                read = ReadNextBlock(held, false, askerBuffer_.get());
            } catch (const std::bad_alloc&) {
                asking_ = false;  // the next asking thread reads the block again
                changed_.notify_all();
                throw;
            }
            asking_ = false;
            if (waiters_ > 0) changed_.notify_all();
            if (read) continue;
        }
        ++waiters_;
        changed_.wait_for(held, kWaitSlice);
        --waiters_;
    }
}

bool IMAGE_PASS::AwaitStart(size_t range) {
    if (ranges_[range].size <= 0) return !Interrupted();
    return Awaited(firstBlock_[range]) != nullptr;
}

void IMAGE_PASS::LetGo(size_t first, size_t end) {
    const std::lock_guard<std::mutex> held(lock_);
    bool freed = false;
    for (size_t b = first; b < end; ++b) {
        BLOCK& block = blocks_[b];
        if (--block.users > 0) continue;
        if (block.inWindow && (block.state == STATE::reading || block.state == STATE::ready)) {
            --held_;
            freed = true;
        }
    }
    if (freed && (readerWaits_ || waiters_ > 0)) changed_.notify_all();
}

PASS_RESULT IMAGE_PASS::Feed(
    size_t range, const std::function<PASS_RESULT(int64_t offset, size_t length)>& take) {
    const PASS_RANGE& taken = ranges_[range];
    if (taken.size <= 0) return PASS_RESULT::whole;
    const int64_t end = taken.start + taken.size;
    size_t b = firstBlock_[range];
    int64_t at = taken.start;
    PASS_RESULT result = PASS_RESULT::whole;
    while (at < end) {
        if (Interrupted()) {
            result = PASS_RESULT::interrupted;
            break;
        }
        const BLOCK* awaited = Awaited(b);
        if (awaited == nullptr) {
            result = PASS_RESULT::interrupted;
            break;
        }
        const BLOCK& block = *awaited;
        // The bytes of the range in this block, up to the first the image did not give.
        int64_t pieceEnd = std::min(end, block.offset + block.length);
        int64_t usable = std::min(pieceEnd, block.validEnd);
        bool unread = false;  // a range the medium could not give, rather than its end
        for (const EXTENT& bad : block.bad) {
            if (bad.offset + bad.length > at && bad.offset < usable) {
                usable = std::max(at, bad.offset);
                unread = true;
            }
        }
        size_t through = b + 1;  // the blocks the piece takes: from b up to here
        if (usable == pieceEnd) {
            // The blocks after it that are read already, and whole, join the piece: one copy
            // for what the cache holds of them.
            const std::lock_guard<std::mutex> held(lock_);
            while (pieceEnd < end && through < blocks_.size()) {
                const BLOCK& next = blocks_[through];
                if (next.state != STATE::ready || next.offset != pieceEnd ||
                    next.validEnd != next.offset + next.length || !next.bad.empty()) {
                    break;
                }
                pieceEnd = std::min(end, next.offset + next.length);
                ++through;
            }
            usable = pieceEnd;
        }
        if (usable > at) {
            result = take(at, static_cast<size_t>(usable - at));
            if (result != PASS_RESULT::whole) break;
        }
        if (usable < pieceEnd) {
            result = unread ? PASS_RESULT::readError : PASS_RESULT::cutShort;
            break;
        }
        at = pieceEnd;
        LetGo(b, through);
        b = through;
    }
    if (at < end) {
        size_t last = b;
        while (last < blocks_.size() && blocks_[last].offset < end) ++last;
        LetGo(b, last);
    }
    return result;
}

void IMAGE_PASS::Skip(size_t range) {
    const PASS_RANGE& skipped = ranges_[range];
    if (skipped.size <= 0) return;
    const int64_t end = skipped.start + skipped.size;
    size_t last = firstBlock_[range];
    while (last < blocks_.size() && blocks_[last].offset < end) ++last;
    LetGo(firstBlock_[range], last);
}
