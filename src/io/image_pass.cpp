#include "io/image_pass.h"

#include <algorithm>
#include <new>

#include "io/report.h"
#include "io/workers.h"

namespace {

// Failed reads are read again in pieces of a sector, so that what is lost is no more than
// the sectors the medium cannot give.
const int64_t kRetrySize = 2048;

int64_t NextBoundary(int64_t at, int64_t step) {
    return (at / step + 1) * step;
}

// How long a thread that waits for a block (or for room in the window) sleeps at a time, so
// that it hears an interrupt while a read of the medium does not return.
const std::chrono::milliseconds kWaitSlice{50};

}  // namespace

IMAGE_PASS::IMAGE_PASS(const OPEN_FILE& image, const std::vector<PASS_RANGE>& ranges)
    : image_(image), ranges_(ranges) {
    for (std::atomic<int>& waiters : laneWaiters_) waiters = 0;
    struct PLANNED {
        int64_t offset;
        int64_t length;
        int users;
    };
    std::vector<PLANNED> planned;
    const int64_t blockBytes = static_cast<int64_t>(kPassBlockBytes);
    firstBlock_.assign(ranges.size(), 0);
    int64_t readEnd = 0;  // where the blocks planned so far end
    size_t first = 0;     // the block that holds the start of the range in hand
    for (size_t r = 0; r < ranges.size(); ++r) {
        const int64_t start = ranges[r].start;
        const int64_t end = start + ranges[r].size;
        if (ranges[r].size <= 0) continue;
        int64_t at = readEnd;
        if (planned.empty() || start > readEnd + kPassReadThrough) {
            at = start;  // a gap too long to read through: skipped
        } else if (readEnd % blockBytes != 0 && at < end) {
            // The last block grows up to its boundary before another is begun.
            PLANNED& last = planned.back();
            const int64_t grown = std::min(end, NextBoundary(readEnd, blockBytes));
            last.length += grown - readEnd;
            at = grown;
        }
        while (at < end) {
            const int64_t length = std::min(end, NextBoundary(at, blockBytes)) - at;
            planned.push_back(PLANNED{at, length, 0});
            at += length;
        }
        readEnd = std::max(readEnd, at);
        while (planned[first].offset + planned[first].length <= start) ++first;
        firstBlock_[r] = static_cast<uint32_t>(first);
        for (size_t b = first; b < planned.size() && planned[b].offset < end; ++b) {
            ++planned[b].users;
        }
    }
    blockCount_ = planned.size();
    blocks_.reset(new BLOCK[blockCount_]);
    for (size_t b = 0; b < blockCount_; ++b) {
        blocks_[b].offset = planned[b].offset;
        blocks_[b].length = planned[b].length;
        blocks_[b].users = planned[b].users;
        bytesToRead_ += planned[b].length;
    }
}

IMAGE_PASS::~IMAGE_PASS() {
    if (!reader_.joinable()) return;
    {
        const std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
        roomFreed_.notify_all();
    }
    reader_.join();
}

void IMAGE_PASS::Start(bool threaded, size_t windowBytes, bool movesLiveLine) {
    movesLiveLine_ = movesLiveLine;
    imageLength_ = image_.BytesPresent();
    askerBuffer_.reset(new char[kPassBlockBytes]);
    window_ = threaded ? std::max<size_t>(2, windowBytes / kPassBlockBytes) : 2;
    // Where the process may hold little, the threads that take the files read the blocks.
    if (!threaded || blockCount_ == 0) return;
    readerBuffer_.reset(new (std::nothrow) char[kPassBlockBytes]);
    if (!readerBuffer_) return;
    readerReads_ = true;
    if (!StartThread(reader_, kPassBlockBytes, [this] { ReadAll(); })) {
        readerReads_ = false;  // no thread: the asking threads read the blocks
        readerBuffer_.reset();
    }
}

void IMAGE_PASS::ReadAll() {
    std::unique_lock<std::mutex> held(lock_);
    try {
        while (ReadNextBlock(held, true, readerBuffer_.get())) {
            if (!movesLiveLine_) continue;
            // The live line is drawn outside the lock: no thread waits for the terminal.
            const int64_t read = bytesRead_;
            held.unlock();
            UpdateLiveProgress(read);
            held.lock();
        }
    } catch (const std::bad_alloc&) {
        // The threads that take the files read on from here, each block as they need it.
        if (!held.owns_lock()) held.lock();
    }
    readerReads_ = false;
    roomFreed_.notify_all();  // StopWithin waits for this
    for (size_t lane = 0; lane < kLanes; ++lane) {
        if (laneWaiters_[lane] > 0) lanes_[lane].notify_all();
    }
}

bool IMAGE_PASS::StopWithin(std::chrono::milliseconds grace) {
    if (!reader_.joinable()) return true;
    {
        std::unique_lock<std::mutex> held(lock_);
        stopping_ = true;
        roomFreed_.notify_all();
        if (!roomFreed_.wait_for(held, grace, [&] { return !readerReads_; })) return false;
    }
    reader_.join();
    return true;
}

void IMAGE_PASS::ReadBlock(BLOCK& block, char* buffer, bool intoMemory) {
    const auto read = [&](int64_t offset, char* into, size_t length, bool& failed) {
        return intoMemory ? image_.ReadUpTo(offset, into, length, failed)
                          : image_.ReadIntoCache(offset, into, length, failed);
    };
    block.bad.clear();
    const int64_t end = block.offset + block.length;
    bool failed = false;
    int64_t at =
        block.offset + read(block.offset, buffer, static_cast<size_t>(block.length), failed);
    // A read that gives fewer bytes than asked, short of the image's length, is read on.
    while (!failed && at < std::min(end, imageLength_)) {
        const int64_t got =
            read(at, buffer + (at - block.offset), static_cast<size_t>(end - at), failed);
        if (got == 0 && !failed) break;  // the image ends here after all
        at += got;
    }
    // After a failed read, the rest of the block a sector at a time.
    while (failed && at < end) {
        const int64_t pieceEnd = std::min(end, NextBoundary(at, kRetrySize));
        const int64_t got =
            read(at, buffer + (at - block.offset), static_cast<size_t>(pieceEnd - at), failed);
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

char* IMAGE_PASS::TakeBuffer() {
    if (!spare_.empty()) {
        char* buffer = spare_.back();
        spare_.pop_back();
        return buffer;
    }
    if (buffers_.size() >= window_) return nullptr;
    char* made = new (std::nothrow) char[kPassBlockBytes];
    if (made == nullptr) return nullptr;
    try {
        buffers_.emplace_back(made);
    } catch (const std::bad_alloc&) {
        delete[] made;
        return nullptr;
    }
    return made;
}

void IMAGE_PASS::GiveBack(char* buffer) {
    if (buffer == nullptr) return;
    try {
        spare_.push_back(buffer);
    } catch (const std::bad_alloc&) {
        // Kept in buffers_ all the same, and freed with the pass.
    }
}

void IMAGE_PASS::Publish(size_t index) {
    blocks_[index].state = STATE::ready;
    const size_t lane = index % kLanes;
    if (laneWaiters_[lane] > 0) lanes_[lane].notify_all();
}

bool IMAGE_PASS::ReadNextBlock(std::unique_lock<std::mutex>& held, bool wait, char* buffer) {
    if (nextToRead_ == blockCount_) return false;
    const size_t index = nextToRead_;
    BLOCK& block = blocks_[index];
    if (stopping_ || Interrupted()) {
        // Whoever waits for a block learns that none comes.
        for (size_t b = nextToRead_; b < blockCount_; ++b) blocks_[b].state = STATE::interrupted;
        nextToRead_ = blockCount_;
        for (size_t lane = 0; lane < kLanes; ++lane) {
            if (laneWaiters_[lane] > 0) lanes_[lane].notify_all();
        }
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
        ++nextToRead_;
        bytesRead_ += block.length;
        Publish(index);
        return true;
    }
    if (held_ >= window_) {
        if (!wait) return false;
        readerWaits_ = true;
        roomFreed_.wait_for(held, kWaitSlice);
        readerWaits_ = false;
        return true;
    }
    char* memory = holding_ ? TakeBuffer() : nullptr;
    block.state = STATE::reading;
    ++nextToRead_;
    ++held_;
    held.unlock();
    bool held_in_memory = memory != nullptr;
    try {
        ReadBlock(block, held_in_memory ? memory : buffer, held_in_memory);
        // Where the system's cache did not keep what was read (a source that bypasses it, or
        // memory pressure), the threads that take the files would read it from the medium
        // again, in their own order: from here on the window is held in the process, and
        // this block is read again into it while the drive still has it.
        const int64_t valid = block.validEnd - block.offset;
        if (!held_in_memory && !holding_ && block.bad.empty() && valid > 0 &&
            !image_.InCache(block.offset, static_cast<size_t>(valid)) &&
            MemoryFor(window_ * kPassBlockBytes + kMemoryLeftToTheJob)) {
            holding_ = true;
            held.lock();
            memory = TakeBuffer();
            held.unlock();
            if (memory != nullptr) {
                ReadBlock(block, memory, true);
                held_in_memory = true;
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory for its list of bad ranges: the block is to be read again.
        held.lock();
        block.state = STATE::waiting;
        block.validEnd = 0;
        std::vector<EXTENT>().swap(block.bad);
        GiveBack(memory);
        --nextToRead_;
        --held_;
        throw;
    }
    held.lock();
    block.bytes = held_in_memory ? memory : nullptr;
    if (!held_in_memory) GiveBack(memory);
    bytesRead_ += block.length;
    Publish(index);
    // Where every range over it let go while it was read, its memory is free again at once.
    if (block.users == 0 && block.bytes != nullptr) {
        GiveBack(block.bytes);
        block.bytes = nullptr;
    }
    return true;
}

const IMAGE_PASS::BLOCK* IMAGE_PASS::Awaited(size_t index) {
    // A block read already is taken without a lock that another thread needs.
    const BLOCK& block = blocks_[index];
    const STATE state = block.state.load(std::memory_order_acquire);
    if (state == STATE::ready) return &block;
    if (state == STATE::interrupted) return nullptr;
    return AwaitedSlowly(index);
}

const IMAGE_PASS::BLOCK* IMAGE_PASS::AwaitedSlowly(size_t index) {
    const size_t lane = index % kLanes;
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        BLOCK& block = blocks_[index];
        const STATE state = block.state;
        if (state == STATE::interrupted) return nullptr;
        if (state != STATE::waiting && state != STATE::reading) return &block;
        if (Interrupted()) return nullptr;
        // Without a reading thread, the asking threads read the blocks in turn.
        if (!readerReads_ && !asking_ && state == STATE::waiting) {
            asking_ = true;
            bool read = false;
            try {
                read = ReadNextBlock(held, false, askerBuffer_.get());
            } catch (const std::bad_alloc&) {
                asking_ = false;  // the next asking thread reads the block again
                for (size_t l = 0; l < kLanes; ++l) lanes_[l].notify_all();
                throw;
            }
            asking_ = false;
            // Those that wait for their turn to ask are woken to take it.
            for (size_t l = 0; l < kLanes; ++l) {
                if (laneWaiters_[l] > 0) lanes_[l].notify_all();
            }
            if (read) {
                if (movesLiveLine_) {
                    const int64_t done = bytesRead_;
                    held.unlock();
                    UpdateLiveProgress(done);
                    held.lock();
                }
                continue;
            }
        }
        ++laneWaiters_[lane];
        lanes_[lane].wait_for(held, kWaitSlice);
        --laneWaiters_[lane];
    }
}

bool IMAGE_PASS::AwaitStart(size_t range) {
    if (ranges_[range].size <= 0) return !Interrupted();
    return Awaited(firstBlock_[range]) != nullptr;
}

void IMAGE_PASS::Freed(BLOCK& block) {
    // A block the cache held from the start was never in the window: nothing to give back.
    if (block.state.load(std::memory_order_acquire) == STATE::ready && !block.inWindow) return;
    const std::lock_guard<std::mutex> held(lock_);
    const STATE state = block.state;
    if ((state != STATE::reading && state != STATE::ready) || !block.inWindow) return;
    --held_;
    // Where it is still being read, the reading thread gives its memory back once done.
    if (state == STATE::ready && block.bytes != nullptr) {
        GiveBack(block.bytes);
        block.bytes = nullptr;
    }
    if (readerWaits_) roomFreed_.notify_one();
}

void IMAGE_PASS::LetGo(size_t first, size_t end) {
    for (size_t b = first; b < end; ++b) {
        if (blocks_[b].users.fetch_sub(1) == 1) Freed(blocks_[b]);
    }
}

PASS_RESULT IMAGE_PASS::Feed(size_t range, const PASS_TAKE& take) {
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
        const char* bytes = block.bytes == nullptr ? nullptr : block.bytes + (at - block.offset);
        size_t through = b + 1;  // the blocks the piece takes: from b up to here
        if (usable == pieceEnd && bytes == nullptr) {
            // The blocks after it that the cache holds already, and whole, join the piece:
            // one copy for all of them.
            while (pieceEnd < end && through < blockCount_) {
                const BLOCK& next = blocks_[through];
                if (next.state.load(std::memory_order_acquire) != STATE::ready ||
                    next.bytes != nullptr || next.offset != pieceEnd ||
                    next.validEnd != next.offset + next.length || !next.bad.empty()) {
                    break;
                }
                pieceEnd = std::min(end, next.offset + next.length);
                ++through;
            }
            usable = pieceEnd;
        }
        if (usable > at) {
            result = take(at, static_cast<size_t>(usable - at), bytes);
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
        while (last < blockCount_ && blocks_[last].offset < end) ++last;
        LetGo(b, last);
    }
    return result;
}

void IMAGE_PASS::Skip(size_t range) {
    const PASS_RANGE& skipped = ranges_[range];
    if (skipped.size <= 0) return;
    const int64_t end = skipped.start + skipped.size;
    size_t last = firstBlock_[range];
    while (last < blockCount_ && blocks_[last].offset < end) ++last;
    LetGo(firstBlock_[range], last);
}
