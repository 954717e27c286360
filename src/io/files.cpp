#include "io/files.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// How much one call of the system's copy takes at the most, so that an interrupt is seen
// within one such step however large the file.
const int64_t kCopyStep = 16 << 20;

// Where the member's bytes from `offset` on lie in its file: where the run starts there,
// and how many bytes it holds before its extent ends (0 past the member's end). A file
// without extents is one run without end.
EXTENT LocateInFile(const std::vector<EXTENT>& extents, int64_t offset) {
    if (extents.empty()) return EXTENT{offset, std::numeric_limits<int64_t>::max() - offset};
    int64_t start = 0;  // of the current extent, within the member
    for (const EXTENT& extent : extents) {
        if (offset < start + extent.length) {
            return EXTENT{extent.offset + (offset - start), start + extent.length - offset};
        }
        start += extent.length;
    }
    return EXTENT{0, 0};
}

// Copies `length` bytes at `at` of the file `from` (no extents) to the end of `to`.
COPY_RESULT CopyRun(int from, int64_t at, int64_t length, int to, char* buffer, size_t bufferSize) {
    int64_t done = 0;
    while (done < length) {
        if (Interrupted()) return COPY_RESULT::interrupted;
        const int64_t step = std::min(length - done, kCopyStep);
        const int64_t copied = CopyAt(from, at + done, to, static_cast<size_t>(step));
        if (copied <= 0) break;
        done += copied;
    }
    // What the system did not copy goes through the buffer, which also tells a fault of
    // the input from one of the output.
    while (done < length) {
        if (Interrupted()) return COPY_RESULT::interrupted;
        const size_t chunk = static_cast<size_t>(std::min<int64_t>(length - done, bufferSize));
        const int64_t got = ReadAt(from, at + done, buffer, chunk);
        if (got < 0) return COPY_RESULT::readError;
        if (got > 0 && !WriteAll(to, buffer, static_cast<size_t>(got))) {
            return COPY_RESULT::writeError;
        }
        if (static_cast<size_t>(got) != chunk) return COPY_RESULT::readError;
        done += got;
    }
    return COPY_RESULT::whole;
}

}  // namespace

void SplitNativePath(const std::string& native, std::string& folder, std::string& name) {
    const size_t slash = native.find_last_of(BackslashSeparates() ? "/\\" : "/");
    if (slash == std::string::npos) {
        folder = ".";
        name = native;
        return;
    }
    folder = native.substr(0, slash);
    // The root itself keeps its separator: "/", "E:\".
    if (folder.empty() || (folder.size() == 2 && folder[1] == ':')) folder += native[slash];
    name = native.substr(slash + 1);
}

OPEN_FILE::OPEN_FILE(int descriptor, std::vector<EXTENT> extents)
    : descriptor(descriptor), extents(std::move(extents)) {}

OPEN_FILE::OPEN_FILE(OPEN_FILE&& other) noexcept
    : descriptor(std::exchange(other.descriptor, kNoFile)), extents(std::move(other.extents)) {}

OPEN_FILE& OPEN_FILE::operator=(OPEN_FILE&& other) noexcept {
    if (this != &other) {
        if (IsOpen()) CloseRaw(descriptor);
        descriptor = std::exchange(other.descriptor, kNoFile);
        extents = std::move(other.extents);
    }
    return *this;
}

OPEN_FILE::~OPEN_FILE() {
    if (IsOpen()) CloseRaw(descriptor);
}

int64_t OPEN_FILE::Length() const {
    if (extents.empty()) return RawFileSize(descriptor);
    int64_t length = 0;
    for (const EXTENT& extent : extents) length += extent.length;
    return length;
}

int64_t OPEN_FILE::BytesPresent() const {
    const int64_t fileSize = RawFileSize(descriptor);
    if (extents.empty() || fileSize < 0) return fileSize;
    int64_t present = 0;
    for (const EXTENT& extent : extents) {
        const int64_t held =
            std::max<int64_t>(0, std::min(extent.length, fileSize - extent.offset));
        present += held;
        if (held < extent.length) break;
    }
    return present;
}

int64_t OPEN_FILE::ReadAt(int64_t offset, char* buffer, size_t length) const {
    size_t done = 0;
    while (done < length) {
        const EXTENT run = LocateInFile(extents, offset + static_cast<int64_t>(done));
        if (run.length == 0) break;  // past the member's end
        const size_t chunk = static_cast<size_t>(std::min<int64_t>(length - done, run.length));
        const int64_t got = ::ReadAt(descriptor, run.offset, buffer + done, chunk);
        if (got < 0) return -1;
        done += static_cast<size_t>(got);
        if (static_cast<size_t>(got) != chunk) break;
    }
    return static_cast<int64_t>(done);
}

bool OPEN_FILE::InCache(int64_t offset, size_t length) const {
    for (size_t done = 0; done < length;) {
        const EXTENT run = LocateInFile(extents, offset + static_cast<int64_t>(done));
        if (run.length == 0) return false;  // past the member's end
        const size_t chunk = static_cast<size_t>(std::min<int64_t>(length - done, run.length));
        if (!::InCache(descriptor, run.offset, chunk)) return false;
        done += chunk;
    }
    return true;
}

namespace {

// Reads up to `length` bytes at `offset` of `file`, across its extents, with `read` (ReadUpTo,
// or ReadIntoCache).
int64_t ReadAcross(const OPEN_FILE& file, int64_t offset, char* buffer, size_t length, bool& failed,
                   int64_t (*read)(int, int64_t, char*, size_t, bool&)) {
    failed = false;
    size_t done = 0;
    while (done < length) {
        const EXTENT run = LocateInFile(file.extents, offset + static_cast<int64_t>(done));
        if (run.length == 0) break;  // past the member's end
        const size_t chunk = static_cast<size_t>(std::min<int64_t>(length - done, run.length));
        const int64_t got = read(file.descriptor, run.offset, buffer + done, chunk, failed);
        done += static_cast<size_t>(got);
        if (failed || static_cast<size_t>(got) != chunk) break;
    }
    return static_cast<int64_t>(done);
}

}  // namespace

int64_t OPEN_FILE::ReadIntoCache(int64_t offset, char* buffer, size_t length, bool& failed) const {
    return ReadAcross(*this, offset, buffer, length, failed, ::ReadIntoCache);
}

int64_t OPEN_FILE::ReadUpTo(int64_t offset, char* buffer, size_t length, bool& failed) const {
    return ReadAcross(*this, offset, buffer, length, failed, ::ReadUpTo);
}

COPY_RESULT OPEN_FILE::CopyTo(int64_t offset, int64_t length, OPEN_FILE& out, char* buffer,
                              size_t bufferSize) const {
    for (int64_t done = 0; done < length;) {
        const EXTENT run = LocateInFile(extents, offset + done);
        if (run.length == 0) return COPY_RESULT::readError;  // past the member's end
        const int64_t chunk = std::min<int64_t>(length - done, run.length);
        const COPY_RESULT result =
            CopyRun(descriptor, run.offset, chunk, out.descriptor, buffer, bufferSize);
        if (result != COPY_RESULT::whole) return result;
        done += chunk;
    }
    return COPY_RESULT::whole;
}

bool OPEN_FILE::Write(const char* data, size_t length) {
    return WriteAll(descriptor, data, length);
}

bool OPEN_FILE::Close() {
    return CloseRaw(std::exchange(descriptor, kNoFile));
}

OPEN_FILE OpenInput(const std::string& native, bool sequential, std::vector<EXTENT> extents) {
    return OPEN_FILE(OpenRaw(native, sequential), std::move(extents));
}

std::string ShownChildPath(const std::string& folder, const std::string& name) {
    return ChildPath(FS_PATH{"", folder}, FS_PATH{"", name}).native;
}
