// The POSIX form of the platform: indrive names a folder, native paths join with '/',
// names are read in code page 932 whatever the locale says.
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <malloc.h>
#include <pthread.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>  // FICLONE
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace {

// Set by the thread that takes the interrupts (or the handler), read by every thread.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the flag must be safe in a handler");
// A plain int is enough here: SetUpProcess stores it before it installs the handler, so the
// handler finds it set on its first run.
int g_interruptedStatus = 1;

// How long a second interrupt waits for the streams to be written out before the process
// ends without them: a stream may be held by a write to a terminal that takes nothing.
const unsigned kFlushSeconds = 2;

void* EndAfterFlushTime(void*) {
    sleep(kFlushSeconds);
    _exit(g_interruptedStatus);
}

// The thread that takes SIGINT, SIGTERM and SIGHUP, which every other thread blocks: out of
// any handler, it may write the streams out before it ends the process.
void* TakeInterrupts(void* signals) {
    for (;;) {
        int signal = 0;
        if (sigwait(static_cast<const sigset_t*>(signals), &signal) != 0) continue;
        if (g_interrupted.exchange(1) == 0) continue;
        pthread_t timer;
        if (pthread_create(&timer, nullptr, EndAfterFlushTime, nullptr) == 0) {
            fflush(nullptr);
        }
        _exit(g_interruptedStatus);
    }
}

// How many descriptors the table holds from the start: a run of a few thousand folders holds
// as many open.
const int kEarlyDescriptors = 4096;

// Grows the process's table of descriptors to kEarlyDescriptors (or the limit), while this
// thread is the only one. Once threads share the table, each growth of it waits until the
// kernel knows no thread reads the old one (a grace period, milliseconds each), and the run
// opens its folders with the workers there.
void GrowDescriptorTable() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max && limit.rlim_cur < rlim_t{kEarlyDescriptors}) {
        struct rlimit raised = limit;
        raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, kEarlyDescriptors);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // A descriptor put there for a moment makes the table that large; one open there already
    // (given by the parent) says it is.
    const int top = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, kEarlyDescriptors)) - 1;
    if (top < 0 || fcntl(top, F_GETFD) != -1) return;
    const int any = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (any < 0) return;
    if (top > any && dup2(any, top) == top) close(top);
    close(any);
}

// Where no such thread can be had: a handler, which may only end the process.
void OnInterrupt(int) {
    if (g_interrupted.exchange(1) != 0) _exit(g_interruptedStatus);
}

}  // namespace

void SetUpProcess(int interruptedStatus) {
    g_interruptedStatus = interruptedStatus;
    signal(SIGPIPE, SIG_IGN);
#ifdef M_ARENA_MAX
    // Under a limit on the address space, threads share the heap: the C library would give each
    // a heap of its own, and each takes 64 MiB of the space, used or not.
    struct rlimit space;
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        mallopt(M_ARENA_MAX, 1);
    }
#endif
    pthread_attr_t small;
    if (pthread_attr_init(&small) == 0) {
        if (pthread_attr_setstacksize(&small, kThreadStackBytes) == 0) {
            pthread_setattr_default_np(&small);
        }
        pthread_attr_destroy(&small);
    }
    GrowDescriptorTable();
    static sigset_t signals;
    sigemptyset(&signals);
    for (const int taken : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, taken);
    sigset_t before;
    pthread_t taker;
    if (pthread_sigmask(SIG_BLOCK, &signals, &before) == 0) {
        if (pthread_create(&taker, nullptr, TakeInterrupts, &signals) == 0) {
            pthread_detach(taker);
            return;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;  // a write to a stream is not cut by the interrupt
    sigemptyset(&action.sa_mask);
    for (const int taken : {SIGINT, SIGTERM, SIGHUP}) sigaction(taken, &action, nullptr);
}

bool Interrupted() {
    return g_interrupted != 0;
}

void RunEnds() {}

void EndProcess(int status) {
    fflush(nullptr);
    _exit(status);
}

// The two forms part ways here: with indrive "disc" and fileName "A.BIN", shown becomes
// "disc:\A.BIN" for the output and native becomes "disc/A.BIN" for the system calls.
FS_PATH DriveFilePath(const FS_PATH& indrive, const char* fileName) {
    return FS_PATH{indrive.shown + ":\\" + fileName, indrive.native + "/" + fileName};
}

// Both forms hold the argument's bytes unchanged, and argv[0], the program's own name, stays at
// index 0.
std::vector<FS_PATH> ProgramArguments(int argc, char** argv) {
    std::vector<FS_PATH> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(FS_PATH{argv[i], argv[i]});
    return arguments;
}

// A bare name is relative, so the system resolves it against the current directory at the time of
// the call that uses it.
FS_PATH CurrentDirFilePath(const char* fileName) {
    return FS_PATH{fileName, fileName};
}

// stat follows symbolic links, so a link to an image or to a block device counts as well. A
// folder, a missing path and a path that cannot be examined all give false.
bool NamesDiscImage(const std::string& indrive) {
    struct stat info;
    return stat(indrive.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
}

// The shown and native forms may differ in length, so each is reserved by its own sizes; the 1 is
// the separator.
FS_PATH ChildPath(const FS_PATH& parent, const FS_PATH& name) {
    FS_PATH child;
    child.shown.reserve(parent.shown.size() + 1 + name.shown.size());
    child.shown.append(parent.shown).append(1, '\\').append(name.shown);
    child.native.reserve(parent.native.size() + 1 + name.native.size());
    child.native.append(parent.native).append(1, '/').append(name.native);
    return child;
}

namespace {

// `text` converted by `converter` into `converted`; false when some of it does not convert.
bool Convert(iconv_t converter, const std::string& text, std::string& converted) {
    // iconv_open reports failure as -1 cast to its handle type. The callers keep that value in a
    // static, so an unsupported conversion fails here on each call.
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);  // a new start
    // Three bytes out for each byte in, plus 4 spare: a half-width katakana is one byte in CP932
    // and three in UTF-8, and an ASCII byte becomes two in UTF-16. A text of 10 bytes gets a
    // buffer of 34.
    converted.assign(text.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* out = &converted[0];
    size_t outLeft = converted.size();
    // The first call converts the text; the second, with no input, writes out whatever closing
    // sequence the target encoding needs. Both must succeed.
    if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) ||
        iconv(converter, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1)) {
        // Here `converted` still has its padded size and perhaps half a text, so a caller may use
        // it only after true.
        return false;
    }
    // outLeft counts the bytes that were not filled. With a buffer of 34 and 22 left over, the
    // result is cut to 12.
    converted.resize(converted.size() - outLeft);
    return true;
}

}  // namespace

// setlocale has to come first: nl_langinfo reports the codeset of the locale in force, which is
// "C" until the environment's is taken up. Two spellings of UTF-8 are accepted in either case, and
// any other codeset means names are handled as plain bytes.
NAME_SYSTEM SelectLocale() {
    setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    const bool utf8 = codeset != nullptr &&
                      (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
    return utf8 ? NAME_SYSTEM::utf8 : NAME_SYSTEM::bytes;
}

// The converter is opened on the first call and kept for the life of the process. iconv stores
// conversion state in it, so two calls must not run at the same time; the same holds for the two
// functions below that keep one.
bool Cp932ToUtf8(const std::string& bytes, std::string& utf8) {
    static const iconv_t converter = iconv_open("UTF-8", "CP932");
    return Convert(converter, bytes, utf8);
}

bool Utf8ToCp932(const std::string& utf8, std::string& bytes) {
    static const iconv_t converter = iconv_open("CP932", "UTF-8");
    return Convert(converter, utf8, bytes);
}

// The test is a trial decoding whose result is thrown away: iconv stops with an error at a
// malformed or cut-off sequence. Empty text passes as long as the converter could be opened.
bool IsUtf8Text(const std::string& text) {
    static const iconv_t converter = iconv_open("UTF-16LE", "UTF-8");
    std::string utf16;
    return Convert(converter, text, utf16);
}

// The name comes back unchanged, in step with NamesDropTrailingDotsAndSpaces() being false here.
std::string AsTheSystemMakesIt(const std::string& native) {
    return native;
}

const char* ProgramSuffix() {
    return "";
}

// Tries 256 bytes, then 512, 1024 and so on while getcwd says ERANGE, that is, the buffer is too
// small. Any other error gives false and leaves `dir` as it was.
bool GetCurrentDir(FS_PATH& dir) {
    std::string path(256, '\0');
    for (;;) {
        if (getcwd(&path[0], path.size()) != nullptr) {
            // getcwd ends the path with a NUL; the padding from there on must go, or it would
            // count as part of the string.
            path.resize(path.find('\0'));
            dir = FS_PATH{path, path};
            return true;
        }
        if (errno != ERANGE) return false;
        path.resize(path.size() * 2);
    }
}

// The bytes go out as they are, with no conversion even when the stream is a terminal.
void WriteText(FILE* stream, const char* data, size_t length) {
    fwrite(data, 1, length, stream);
}

bool IsTerminal(FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

bool IsPipe(FILE* stream) {
    struct stat info;
    return fstat(fileno(stream), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

int TerminalColumns(FILE* stream) {
    struct winsize size {};
    return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool ConsoleIsOwn() {
    return false;  // a terminal stays when its program ends
}

void WaitForKey() {}

FAULT LastFault() {
    const int code = errno;
    FAULT fault{FAULT_KIND::other, code};
    switch (code) {
        case 0:
            fault.kind = FAULT_KIND::none;
            break;
        case ENOENT:
        case ENOTDIR:
            fault.kind = FAULT_KIND::missing;
            break;
        case EACCES:
        case EPERM:
            fault.kind = FAULT_KIND::denied;
            break;
        case ENOSPC:
            fault.kind = FAULT_KIND::noSpace;
            break;
#ifdef EDQUOT
        case EDQUOT:
            fault.kind = FAULT_KIND::quota;
            break;
#endif
        case EROFS:
            fault.kind = FAULT_KIND::readOnly;
            break;
        case ENOMEDIUM:
            fault.kind = FAULT_KIND::notReady;
            break;
        case EISDIR:
            fault.kind = FAULT_KIND::folder;
            break;
        case ENXIO:
        case ENODEV:
            fault.kind = FAULT_KIND::notAFile;
            break;
        case EILSEQ:
        case EINVAL:
            fault.kind = FAULT_KIND::badName;
            break;
        default:
            break;
    }
    return fault;
}

std::string SystemMessage(int code) {
    return strerror(code);
}

namespace {

// `file`, just opened without waiting, where it is a regular file or a block device, made to
// wait again as reads do; kNoFile (and closed) otherwise.
int ReadableFile(int file, bool sequential) {
    if (file < 0) return kNoFile;
    struct stat info {};
    if (fstat(file, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) ||
        fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK) != 0) {
        const int fault = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
        close(file);
        errno = fault;  // what LastFault tells of it
        return kNoFile;
    }
    if (sequential) posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

}  // namespace

int OpenRaw(const std::string& native, bool sequential) {
    // Without waiting: a FIFO would wait in open() for a writer.
    return ReadableFile(open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), sequential);
}

int OpenChildRaw(const FOLDER_HANDLE& parent, const std::string& name, bool sequential) {
    return ReadableFile(
        openat(parent.descriptor, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW),
        sequential);
}

// pread takes its own offset, so the descriptor's position is neither used nor moved and several
// threads can read one file at once. A short count with `failed` false means the end of the file:
// asked for 10000 bytes with 6000 remaining, it gets 6000, then 0, and returns 6000. On an error
// `failed` is true and the count still tells how many bytes arrived before it.
int64_t ReadUpTo(int file, int64_t offset, char* buffer, size_t length, bool& failed) {
    failed = false;
    size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(file, buffer + done, length - done, offset + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

void ReadAheadAgain(int file) {
    posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// Unlike ReadUpTo, this gives up the partial count: an error anywhere in the range returns -1,
// while the end of the file still gives a short count.
int64_t ReadAt(int file, int64_t offset, char* buffer, size_t length) {
    bool failed = false;
    const int64_t got = ReadUpTo(file, offset, buffer, length, failed);
    return failed ? -1 : got;
}

namespace {

// A pipe of the calling thread's, the file's pages go through on their way to nowhere.
struct DRAIN {
    int in = -1;   // where the pages are put
    int out = -1;  // where they are taken out again
    int null = -1;
    // True only when both the pipe and /dev/null were opened; ReadIntoCache checks it before it
    // uses the descriptors.
    bool open = false;
    DRAIN() {
        int ends[2];
        // On failure the descriptors keep -1 and `open` stays false, so the destructor has nothing
        // to close.
        if (pipe2(ends, O_CLOEXEC) != 0) return;
        out = ends[0];
        in = ends[1];
        // Asks for a pipe of 1048576 bytes so that more moves per call. If the system refuses, the
        // pipe keeps its size and the work merely takes more rounds.
        fcntl(in, F_SETPIPE_SZ, 1 << 20);
        null = open_null();
        open = null >= 0;
    }
    // Runs when the thread ends. Descriptors are tested one by one because the pipe may exist
    // while /dev/null could not be opened.
    ~DRAIN() {
        for (const int fd : {in, out, null}) {
            if (fd >= 0) close(fd);
        }
    }
    static int open_null() {
        // The leading :: is needed, since the member named `open` hides the system call inside
        // this struct.
        return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
};

}  // namespace

// Brings a range of the file into the page cache by splicing it through a pipe to /dev/null, which
// spares copying it to the process. `buffer` is filled only when ReadUpTo takes over, so callers
// must not count on its contents. The count and `failed` mean the same as in ReadUpTo.
int64_t ReadIntoCache(int file, int64_t offset, char* buffer, size_t length, bool& failed) {
#ifdef SPLICE_F_MOVE
    // One pipe per thread, made on its first call: threads sharing a pipe would drain each other's
    // pages.
    static thread_local DRAIN drain;
    if (drain.open) {
        failed = false;
        size_t done = 0;
        while (done < length) {
            // splice advances this copy and not the descriptor's own position, so the position
            // stays free for others.
            loff_t at = offset + static_cast<loff_t>(done);
            const ssize_t got = splice(file, &at, drain.in, nullptr, length - done, SPLICE_F_MOVE);
            if (got < 0 && errno == EINTR) continue;
            // A refusal on the very first piece means this file cannot be spliced, and plain
            // reading does the job instead. After some bytes have moved, the same errors count as
            // read failures.
            if (got < 0 && (errno == EINVAL || errno == ENOSYS) && done == 0) {
                return ReadUpTo(file, offset, buffer, length, failed);  // no splicing here
            }
            if (got < 0) {
                failed = true;
                break;
            }
            if (got == 0) break;
            // Emptied into nowhere: the pages stay in the system's cache.
            for (ssize_t left = got; left > 0;) {
                // The pipe must be emptied before the next piece goes in; splicing into a full
                // pipe would wait for a reader, and this same thread is the reader.
                const ssize_t drained = splice(drain.out, nullptr, drain.null, nullptr,
                                               static_cast<size_t>(left), SPLICE_F_MOVE);
                if (drained < 0 && errno == EINTR) continue;
                // Reads the whole range again from its start, so the returned count does not
                // depend on how far the splicing got.
                if (drained <= 0) return ReadUpTo(file, offset, buffer, length, failed);
                left -= drained;
            }
            done += static_cast<size_t>(got);
        }
        return static_cast<int64_t>(done);
    }
#endif
    return ReadUpTo(file, offset, buffer, length, failed);
}

bool InCache(int file, int64_t offset, size_t length) {
    static const int64_t page = sysconf(_SC_PAGESIZE);
    if (length == 0 || offset < 0 || page <= 0) return false;
    const int64_t first = offset / page * page;
    const size_t span = static_cast<size_t>(offset - first) + length;
    // A mapping that no one touches: its pages are the cache's, and mincore counts only
    // those read whole (not those a failed read left behind).
    void* mapped = mmap(nullptr, span, PROT_READ, MAP_SHARED, file, static_cast<off_t>(first));
    if (mapped == MAP_FAILED) return false;
    // Asked a few pages at a time, so that nothing is taken from the heap.
    unsigned char resident[256];
    const size_t pageSize = static_cast<size_t>(page);
    bool all = true;
    for (size_t at = 0; all && at < span; at += sizeof resident * pageSize) {
        const size_t part = std::min(span - at, sizeof resident * pageSize);
        all = mincore(static_cast<char*>(mapped) + at, part, resident) == 0;
        for (size_t i = 0; all && i < (part + pageSize - 1) / pageSize; ++i) {
            all = (resident[i] & 1) != 0;
        }
    }
    munmap(mapped, span);
    return all;
}

// write may accept less than it was given, so the loop goes on from where it stopped. On false,
// part of the data may already be in the file.
bool WriteAll(int file, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t put = write(file, data, length);
        if (put < 0 && errno == EINTR) continue;
        // Zero counts as failure too; otherwise a write that makes no progress would loop forever.
        if (put <= 0) return false;
        data += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

// As WriteAll, but at an explicit offset that moves along with the data and leaves the
// descriptor's position alone.
bool WriteAllAt(int file, int64_t offset, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t put = pwrite(file, data, length, offset);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        offset += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

// The sign test is not redundant: lseek reports failure as -1, which would equal an offset of -1
// and pass for success.
bool SeekRaw(int file, int64_t offset) {
    return offset >= 0 && lseek(file, offset, SEEK_SET) == offset;
}

int64_t RawPosition(int file) {
    const off_t at = lseek(file, 0, SEEK_CUR);
    return at < 0 ? -1 : at;
}

namespace {

// The pairs of file systems (by device) that the system has said it cannot copy between, each
// asked once: a copy between two others still goes by the system.
struct REFUSED_COPIES {
    std::atomic<bool> any{false};
    std::mutex lock;
    std::vector<std::pair<dev_t, dev_t>> pairs;
};
REFUSED_COPIES g_refusedCopies;

bool DevicesOf(int from, int to, std::pair<dev_t, dev_t>& pair) {
    struct stat fromInfo, toInfo;
    if (fstat(from, &fromInfo) != 0 || fstat(to, &toInfo) != 0) return false;
    pair = {fromInfo.st_dev, toInfo.st_dev};
    return true;
}

// True where the copy from `from` to `to` is one the system refused before. Costs no call
// until it refused one.
bool CopyRefused(int from, int to) {
    if (!g_refusedCopies.any) return false;
    std::pair<dev_t, dev_t> pair;
    if (!DevicesOf(from, to, pair)) return true;
    const std::lock_guard<std::mutex> held(g_refusedCopies.lock);
    const auto& pairs = g_refusedCopies.pairs;
    return std::find(pairs.begin(), pairs.end(), pair) != pairs.end();
}

void RefuseCopies(int from, int to) {
    std::pair<dev_t, dev_t> pair;
    if (!DevicesOf(from, to, pair)) return;
    const std::lock_guard<std::mutex> held(g_refusedCopies.lock);
    try {
        g_refusedCopies.pairs.push_back(pair);
        g_refusedCopies.any = true;
    } catch (const std::bad_alloc&) {
        // Asked again next time: it refuses again.
    }
}

}  // namespace

int64_t CopyAt(int from, int64_t offset, int to, size_t length) {
    // Once the system has said it cannot copy between two file systems, it is not asked again
    // for them.
    if (CopyRefused(from, to)) return 0;
    loff_t at = offset;
    for (;;) {
        const ssize_t copied = copy_file_range(from, &at, to, nullptr, length, 0);
        if (copied >= 0) return copied;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            RefuseCopies(from, to);
        }
        return 0;
    }
}

bool CloneWholeFile(int from, int to) {
#ifdef FICLONE
    return ioctl(to, FICLONE, from) == 0;
#else
    (void)from;
    (void)to;
    return false;
#endif
}

bool SetFileLength(int file, int64_t length) {
    return length >= 0 && ftruncate(file, static_cast<off_t>(length)) == 0;
}

// st_size means nothing for a block device, so its length is found by seeking. That leaves the
// descriptor at the end: use SeekRaw before any read or write that relies on the position.
int64_t RawFileSize(int file) {
    struct stat info;
    if (fstat(file, &info) != 0) return -1;
    if (S_ISREG(info.st_mode)) return info.st_size;
    if (!S_ISBLK(info.st_mode)) return -1;
    const off_t end = lseek(file, 0, SEEK_END);  // a device's length is where it ends
    return end < 0 ? -1 : end;
}

bool StampFile(int file, FILE_STAMP& stamp) {
    struct stat info;
    if (fstat(file, &info) != 0) return false;
    stamp.size = RawFileSize(file);
    stamp.written = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.changed = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return true;
}

bool CloseRaw(int file) {
    return close(file) == 0;
}

namespace {

// Lists `dir` into `items` as ListFolder does, and closes it.
bool ListOpenFolder(DIR* dir, std::vector<FOLDER_ITEM>& items) {
    if (dir == nullptr) return false;
    items.clear();
    bool whole = true;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            whole = errno == 0;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info;
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            whole = false;
            break;
        }
        FOLDER_ITEM item{
            name, ITEM_KIND::other, 0,
            FILE_ID{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)}};
        if (S_ISREG(info.st_mode)) {
            item.kind = ITEM_KIND::file;
            item.size = info.st_size;
        } else if (S_ISDIR(info.st_mode)) {
            item.kind = ITEM_KIND::folder;
        } else if (S_ISLNK(info.st_mode)) {
            item.kind = ITEM_KIND::link;
        }
        items.push_back(std::move(item));
    }
    closedir(dir);
    return whole;
}

}  // namespace

bool ListFolder(const std::string& native, std::vector<FOLDER_ITEM>& items) {
    return ListOpenFolder(opendir(native.c_str()), items);
}

bool ListFolderOf(const FOLDER_HANDLE& folder, std::vector<FOLDER_ITEM>& items) {
    const int descriptor = openat(folder.descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = descriptor < 0 ? nullptr : fdopendir(descriptor);
    if (dir == nullptr && descriptor >= 0) close(descriptor);
    return ListOpenFolder(dir, items);
}

bool ListChildren(const FOLDER_HANDLE& folder, std::vector<std::string>& names) {
    // Opening "." gives a separate descriptor with its own reading position. closedir can then
    // close it while the handle stays usable, and a second listing starts at the beginning again.
    const int descriptor = openat(folder.descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = descriptor < 0 ? nullptr : fdopendir(descriptor);
    if (dir == nullptr) {
        // fdopendir takes the descriptor over only on success; after a failure it must be closed
        // here.
        if (descriptor >= 0) close(descriptor);
        return false;
    }
    names.clear();
    bool whole = true;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            whole = errno == 0;
            break;
        }
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    return whole;
}

// Looks at errno, so it has to be asked right after the call that failed, before another one
// changes it. EMFILE is the limit of the process, ENFILE that of the system.
bool OutOfDescriptors() {
    return errno == EMFILE || errno == ENFILE;
}

// Device and inode together name a file, so two hard links to it give the same id.
bool IdentifyFile(int file, FILE_ID& id) {
    struct stat info;
    if (fstat(file, &info) != 0) return false;
    id = FILE_ID{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}

// Once this succeeds the stream owns the descriptor: fclose closes it and CloseRaw must not. On
// null the descriptor still belongs to the caller.
FILE* StreamOver(int file, const char* mode) {
    return fdopen(file, mode);
}

// The source gives its descriptor up, or both destructors would close the same number.
FOLDER_HANDLE::FOLDER_HANDLE(FOLDER_HANDLE&& other) noexcept
    : open(other.open), descriptor(other.descriptor) {
    other.open = false;
    other.descriptor = kNoFile;
}

// The folder held so far is closed first. Without the test for self-assignment, that would close
// the very descriptor being kept.
FOLDER_HANDLE& FOLDER_HANDLE::operator=(FOLDER_HANDLE&& other) noexcept {
    if (this != &other) {
        if (descriptor != kNoFile) close(descriptor);
        open = other.open;
        descriptor = other.descriptor;
        other.open = false;
        other.descriptor = kNoFile;
    }
    return *this;
}

FOLDER_HANDLE::~FOLDER_HANDLE() {
    if (descriptor != kNoFile) close(descriptor);
}

namespace {

FOLDER_HANDLE FolderFrom(int descriptor) {
    FOLDER_HANDLE folder;
    folder.open = descriptor >= 0;
    folder.descriptor = descriptor >= 0 ? descriptor : kNoFile;
    return folder;
}

}  // namespace

// Makes each missing level from the outside in: "a/b/c" tries "a", "a/b" and "a/b/c". The search
// starts at 1 so that a leading '/' yields no empty prefix. `made` receives just the folders
// created here, outermost first, so undoing them means going backwards.
bool MakeFolders(const std::string& native, std::vector<std::string>& made) {
    for (size_t end = native.find('/', 1);; end = native.find('/', end + 1)) {
        std::string prefix = native.substr(0, end);
        // A failed mkdir is not an error in itself, as the level usually exists already; the final
        // stat decides.
        if (!prefix.empty() && mkdir(prefix.c_str(), 0777) == 0) made.push_back(std::move(prefix));
        if (end == std::string::npos) break;
    }
    struct stat info;
    return stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool RemoveFolder(const std::string& native) {
    return rmdir(native.c_str()) == 0;
}

// A link to a folder is followed here, unlike in OpenChildFolder, where O_NOFOLLOW makes a link
// fail.
FOLDER_HANDLE OpenFolder(const std::string& native) {
    return FolderFrom(open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FOLDER_HANDLE OpenChildFolder(const FOLDER_HANDLE& parent, const std::string& name) {
    return FolderFrom(
        openat(parent.descriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Describes the entry itself: a link to a folder is `other`, not `folder`. Any failure to examine
// it gives `none` and leaves `id` untouched.
ENTRY_KIND InspectChild(const FOLDER_HANDLE& parent, const std::string& name, FILE_ID& id) {
    struct stat info;
    if (fstatat(parent.descriptor, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return ENTRY_KIND::none;
    }
    id = FILE_ID{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return S_ISDIR(info.st_mode) ? ENTRY_KIND::folder : ENTRY_KIND::other;
}

bool MakeChildFolder(const FOLDER_HANDLE& parent, const std::string& name) {
    return mkdirat(parent.descriptor, name.c_str(), 0777) == 0;
}

// Without AT_REMOVEDIR this removes files and links, not folders; a link goes and its target
// stays.
bool RemoveChild(const FOLDER_HANDLE& parent, const std::string& name) {
    return unlinkat(parent.descriptor, name.c_str(), 0) == 0;
}

// O_PATH refers to the entry without opening its contents, and with O_NOFOLLOW a link is held
// itself. While the descriptor is open the inode number cannot be given to a new file, so an id
// taken from it stays unique. CloseRaw lets go of it.
int HoldChild(const FOLDER_HANDLE& parent, const std::string& name) {
#ifdef O_PATH
    const int held = openat(parent.descriptor, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    return held < 0 ? kNoFile : held;
#else
    return kNoFile;
#endif
}

// O_EXCL makes the check and the creation one step: an entry already there, even a dangling link,
// is never opened or emptied. `exists` separates a taken name from other failures.
int CreateChildFile(const FOLDER_HANDLE& parent, const std::string& name, bool& exists) {
    const int file = openat(parent.descriptor, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    exists = file < 0 && errno == EEXIST;
    return file < 0 ? kNoFile : file;
}

// Both names lie in the same folder, and an existing file at `to` is replaced in one step, so a
// reader sees the old file or the new one.
bool RenameChild(const FOLDER_HANDLE& folder, const std::string& from, const std::string& to) {
    return renameat(folder.descriptor, from.c_str(), folder.descriptor, to.c_str()) == 0;
}

void RemoveChildFile(const FOLDER_HANDLE& folder, const std::string& name) {
    unlinkat(folder.descriptor, name.c_str(), 0);
}

bool MemoryFor(size_t bytes) {
    void* reserved =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return false;
    munmap(reserved, bytes);
    return true;
}

int ProcessorCount() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

// Raises the process's soft limit as far as the hard limit allows, up to 1048576, and returns what
// then holds. A soft limit of 1024 under a hard one of 4096 becomes 4096.
size_t OpenFileLimit() {
    // Past this many nothing here could use more.
    const rlim_t kEnough = 1 << 20;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;  // what every system gives
    if (limit.rlim_cur < limit.rlim_max && limit.rlim_cur < kEnough) {
        struct rlimit raised = limit;
        raised.rlim_cur = std::min(limit.rlim_max, kEnough);
        // If the system refuses, `limit` keeps the old value, so the answer stays true.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<size_t>(std::min(limit.rlim_cur, kEnough));
}

bool BackslashSeparates() {
    return false;
}

bool SlashBeginsOptions() {
    return false;
}

bool NamesCanReachDevices() {
    return false;
}

bool NamesIgnoreCase() {
    return false;
}

bool NamesDropTrailingDotsAndSpaces() {
    return false;
}

bool FlushFile(int file) {
    return fsync(file) == 0;
}

// Begins writing the whole file out without waiting, so that a later FlushFile has less left to
// do. It does not replace FlushFile, which alone waits and reports errors.
void StartFlushing(int file) {
#ifdef SYNC_FILE_RANGE_WRITE
    sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
#endif
}

// Only ENOENT proves that the name is free; any other error gives false. Links are not followed,
// so even a link to a regular file gives false.
bool HoldsFileOrNothing(const FOLDER_HANDLE& parent, const std::string& name) {
    struct stat info;
    if (fstatat(parent.descriptor, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    return S_ISREG(info.st_mode);
}

// Creating, renaming and removing change the folder, so FlushFile on the file alone need not make
// its name last.
bool FlushFolder(const FOLDER_HANDLE& folder) {
    // Some file systems cannot sync a folder at all; they say so with EINVAL.
    return fsync(folder.descriptor) == 0 || errno == EINVAL;
}

std::string ShownNativeName(const std::string& native) {
    return native;
}

ENTRY_KIND ProbePath(const std::string& native, FAULT& fault) {
    struct stat info;
    if (stat(native.c_str(), &info) != 0) {
        fault = LastFault();
        return ENTRY_KIND::none;
    }
    return S_ISDIR(info.st_mode) ? ENTRY_KIND::folder : ENTRY_KIND::other;
}

// stat follows links, so a link to a folder gives the id of its target, whereas InspectChild gives
// that of the link.
bool IdentifyFolder(const std::string& native, FILE_ID& id) {
    struct stat info;
    if (stat(native.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    id = FILE_ID{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}
