// A drive with one head, as a read-only FUSE file system for the benchmark and the tests: the
// regular files of a folder, served at a mount point with their names and sizes, lie end to
// end on the modelled medium in the byte order of their names (a folder that holds one disc
// image file is that disc), and every read costs the time such a drive takes for it, slept
// before the read returns the files' real bytes.
//
//   drive_model --profile=hdd|optical [--seek-ms=MS] [--mbps=MB] [--eio=START-END]...
//               [--slow=START-END:MS]... [--direct-io] [--stats=FILE] [FUSE OPTION...]
//               FOLDER MOUNTPOINT
//
//   --profile   hdd: 8 ms a seek, 100 MB/s; optical: 100 ms a seek, 20 MB/s
//   --seek-ms, --mbps
//               the access time in milliseconds and the transfer rate in MB/s (10^6 bytes),
//               in place of the profile's (both, where there is no --profile)
//   --eio       the medium's bytes from START up to END (END itself not) read as EIO; a
//               read that touches them fails whole. Byte offsets on the medium, decimal or
//               0x hex; as many ranges as wanted
//   --slow      a read that touches the medium's bytes from START up to END takes MS
//               milliseconds more, as a drive that retries a scratched place does
//   --direct-io the kernel keeps nothing of what it read: every read comes to the drive, as
//               on a network or card-reader file system that bypasses the page cache; each
//               request carries 128 KiB at most and gives 100,000 bytes of them at most, a
//               short read short of the end, as such file systems may
//   --stats     where the counts go when the drive is unmounted, one "name value" a line:
//               seeks, reads, bytes, failed (reads that got EIO), drive_seconds
//
// It runs in the foreground, one request at a time, until the mount point is unmounted
// (fusermount3 -u MOUNTPOINT, or umount as root); then it says on standard error what it
// served. The kernel's page cache and read-ahead stay in front of it, so what a program reads
// twice is read from the drive once per mount. bench/drive.sh mounts it for one command and
// prints the seconds and seeks; tests/support/drive_model.h mounts it for a test.
//
// The drive keeps its head (where the last read ended) and its buffer, the last 2 MiB it
// read without a seek. A read that lies in the buffer costs its bytes at 4 times the rate;
// one that starts in the buffer or at most 2 MiB past the head reads on from the head to its
// end at the rate (a gap is read too); any other costs a seek, then its bytes at the rate.
// The first read of a mount always seeks.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

const uint64_t kBufferBytes = 2 << 20;  // the drive's buffer, and how far past the head it reads on
const double kBufferSpeedUp = 4;        // a read from the buffer against one from the medium

// One served file and where it lies on the medium.
struct MEDIUM_FILE {
    std::string name;
    uint64_t start;
    uint64_t size;
    struct timespec modified;
};

// Bytes [start, end) of the medium.
struct MEDIUM_RANGE {
    uint64_t start;
    uint64_t end;
};

struct DRIVE {
    double seekSeconds;
    double bytesPerSecond;
    bool headPlaced;       // false until the first read
    uint64_t head;         // where the last read ended
    uint64_t bufferStart;  // the buffer holds [bufferStart, head)
    uint64_t seeks;
    uint64_t reads;
    uint64_t bytes;  // given back by reads that did not fail
    uint64_t failedReads;
    double driveSeconds;  // the cost of every read, summed
};

// What the command line asks for.
struct DRIVE_OPTIONS {
    std::string folder;
    std::string statsPath;
    bool directIo = false;
    double seekMs = -1;
    double megabytesPerSecond = -1;
    bool folderTaken = false;
    bool wrong = false;  // a line was already printed
};

std::string g_folder;                              // the real folder, whole
std::vector<MEDIUM_FILE> g_files;                  // in name order, as on the medium
std::unordered_map<std::string, size_t> g_byPath;  // "/NAME" to its place in g_files
std::vector<MEDIUM_RANGE> g_failingRanges;
// Ranges whose reads take longer, and how many seconds more.
std::vector<std::pair<MEDIUM_RANGE, double>> g_slowRanges;
bool g_served = false;   // the kernel came to the mount: the counts mean something
std::mutex g_driveLock;  // held for the whole of a read: one request at a time
DRIVE g_drive;           // guarded by g_driveLock

enum { kKeyProfile, kKeySeekMs, kKeyMbps, kKeyEio, kKeySlow, kKeyDirectIo, kKeyStats };

const struct fuse_opt kOptions[] = {
    FUSE_OPT_KEY("--profile=", kKeyProfile), FUSE_OPT_KEY("--seek-ms=", kKeySeekMs),
    FUSE_OPT_KEY("--mbps=", kKeyMbps),       FUSE_OPT_KEY("--eio=", kKeyEio),
    FUSE_OPT_KEY("--slow=", kKeySlow),       FUSE_OPT_KEY("--direct-io", kKeyDirectIo),
    FUSE_OPT_KEY("--stats=", kKeyStats),     FUSE_OPT_END,
};

// Gives the number `text` spells, whole (decimal or 0x hex), or false.
bool ParseOffset(const char* text, uint64_t& value) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    value = strtoull(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

// Reads "START-END" of the medium into `range`; false where it is no such range.
bool ParseRange(const std::string& text, MEDIUM_RANGE& range) {
    const size_t dash = text.find('-');
    return dash != std::string::npos && ParseOffset(text.substr(0, dash).c_str(), range.start) &&
           ParseOffset(text.substr(dash + 1).c_str(), range.end) && range.start < range.end;
}

// Gives the number `text` spells, whole, where it is at least `least`, or false.
bool ParseAtLeast(const char* text, double least, double& value) {
    char* end = nullptr;
    value = strtod(text, &end);
    return end != text && *end == '\0' && value >= least && value < 1e12;
}

// Takes one of the model's options or the folder out of the command line; the rest stays for
// libfuse. Prints the line of an option it cannot take and marks the options wrong.
int TakeOption(void* data, const char* arg, int key, struct fuse_args*) {
    DRIVE_OPTIONS& options = *static_cast<DRIVE_OPTIONS*>(data);
    const char* value = strchr(arg, '=') == nullptr ? arg : strchr(arg, '=') + 1;
    bool taken = true;
    switch (key) {
        case FUSE_OPT_KEY_NONOPT:
            if (options.folderTaken) return 1;  // the mount point, for libfuse
            options.folder = arg;
            options.folderTaken = true;
            return 0;
        case kKeyProfile:
            if (strcmp(value, "hdd") == 0) {
                if (options.seekMs < 0) options.seekMs = 8;
                if (options.megabytesPerSecond < 0) options.megabytesPerSecond = 100;
            } else if (strcmp(value, "optical") == 0) {
                if (options.seekMs < 0) options.seekMs = 100;
                if (options.megabytesPerSecond < 0) options.megabytesPerSecond = 20;
            } else {
                taken = false;
            }
            break;
        case kKeySeekMs:
            taken = ParseAtLeast(value, 0, options.seekMs);
            break;
        case kKeyMbps:
            taken = ParseAtLeast(value, 1e-3, options.megabytesPerSecond);
            break;
        case kKeyEio: {
            MEDIUM_RANGE range{};
            taken = ParseRange(value, range);
            if (taken) g_failingRanges.push_back(range);
            break;
        }
        case kKeySlow: {
            const char* colon = strchr(value, ':');
            MEDIUM_RANGE range{};
            double ms = 0;
            taken = colon != nullptr && ParseRange(std::string(value, colon), range) &&
                    ParseAtLeast(colon + 1, 0, ms);
            if (taken) g_slowRanges.push_back({range, ms / 1000});
            break;
        }
        case kKeyDirectIo:
            options.directIo = true;
            break;
        case kKeyStats:
            options.statsPath = value;
            taken = !options.statsPath.empty();
            break;
        default:
            return 1;
    }
    if (!taken) {
        fprintf(stderr, "%s - NOT AN OPTION OF THE DRIVE\n", arg);
        options.wrong = true;
    }
    return 0;
}

// Fills g_files and g_byPath with the folder's regular files in the byte order of their
// names, laid end to end. Prints the folder's line and gives false where it cannot be listed.
bool LayOutFolder(const std::string& folder) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        fprintf(stderr, "%s - CANNOT LIST THE FOLDER\n", folder.c_str());
        return false;
    }
    while (const struct dirent* entry = readdir(listing)) {
        struct stat status {};
        const std::string path = folder + "/" + entry->d_name;
        if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        g_files.push_back(
            MEDIUM_FILE{entry->d_name, 0, static_cast<uint64_t>(status.st_size), status.st_mtim});
    }
    closedir(listing);
    std::sort(g_files.begin(), g_files.end(),
              [](const MEDIUM_FILE& a, const MEDIUM_FILE& b) { return a.name < b.name; });
    uint64_t next = 0;
    for (size_t i = 0; i < g_files.size(); ++i) {
        g_files[i].start = next;
        next += g_files[i].size;
        g_byPath["/" + g_files[i].name] = i;
    }
    return true;
}

// Gives the seconds the drive takes for the medium's bytes [start, end), and moves its head
// and buffer as the read leaves them; counts the seek where it takes one.
double CostOfRead(DRIVE& drive, uint64_t start, uint64_t end) {
    const double bufferRate = drive.bytesPerSecond * kBufferSpeedUp;
    if (drive.headPlaced && start >= drive.bufferStart && end <= drive.head) {
        return (end - start) / bufferRate;
    }
    double seconds = 0;
    if (drive.headPlaced && start >= drive.bufferStart && start <= drive.head + kBufferBytes) {
        if (start < drive.head) seconds += (drive.head - start) / bufferRate;
        seconds += (end - drive.head) / drive.bytesPerSecond;
    } else {
        ++drive.seeks;
        seconds += drive.seekSeconds + (end - start) / drive.bytesPerSecond;
        drive.headPlaced = true;
        drive.bufferStart = start;
    }
    drive.head = end;
    if (drive.head - drive.bufferStart > kBufferBytes)
        drive.bufferStart = drive.head - kBufferBytes;
    return seconds;
}

bool TouchesFailingRange(uint64_t start, uint64_t end) {
    for (const MEDIUM_RANGE& range : g_failingRanges) {
        if (start < range.end && range.start < end) return true;
    }
    return false;
}

// Sleeps until `seconds` after `from` on the monotonic clock.
void SleepUntil(const struct timespec& from, double seconds) {
    struct timespec until = from;
    const double whole = static_cast<double>(static_cast<int64_t>(seconds));
    until.tv_sec += static_cast<time_t>(whole);
    until.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

bool g_directIo = false;                      // the kernel keeps none of what it reads
const unsigned kDirectReadBytes = 128 << 10;  // one request's bytes at most, then
const size_t kDirectShortBytes = 100000;      // and what it gives of them at most

void* StartDrive(struct fuse_conn_info* connection, struct fuse_config* config) {
    g_served = true;
    if (g_directIo) {
        config->direct_io = 1;
        connection->max_read = kDirectReadBytes;  // as the mount option says
    }
    // The files do not change while they are served: the kernel may keep what it read.
    config->kernel_cache = g_directIo ? 0 : 1;
    config->entry_timeout = 3600;
    config->attr_timeout = 3600;
    config->negative_timeout = 3600;
    return nullptr;
}

int GetAttributes(const char* path, struct stat* status, struct fuse_file_info*) {
    memset(status, 0, sizeof *status);
    if (strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0555;
        status->st_nlink = 2;
        return 0;
    }
    const auto found = g_byPath.find(path);
    if (found == g_byPath.end()) return -ENOENT;
    const MEDIUM_FILE& file = g_files[found->second];
    status->st_mode = S_IFREG | 0444;
    status->st_nlink = 1;
    status->st_size = static_cast<off_t>(file.size);
    status->st_blocks = static_cast<blkcnt_t>((file.size + 511) / 512);
    status->st_mtim = file.modified;
    status->st_atim = file.modified;
    status->st_ctim = file.modified;
    return 0;
}

int ListFolder(const char* path, void* listing, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
               enum fuse_readdir_flags) {
    if (strcmp(path, "/") != 0) return -ENOTDIR;
    fill(listing, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(listing, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const MEDIUM_FILE& file : g_files) {
        fill(listing, file.name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

// Opens the real file behind `path`, its descriptor kept in the handle.
int OpenFile(const char* path, struct fuse_file_info* handle) {
    if (g_byPath.count(path) == 0) return -ENOENT;
    if ((handle->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    const int descriptor = open((g_folder + path).c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return -errno;
    handle->fh = static_cast<uint64_t>(descriptor);
    handle->keep_cache = g_directIo ? 0 : 1;
    handle->direct_io = g_directIo ? 1 : 0;
    return 0;
}

int ReleaseFile(const char*, struct fuse_file_info* handle) {
    close(static_cast<int>(handle->fh));
    return 0;
}

// Serves one read: costs it on the drive, reads the real bytes, and returns once the drive
// would have read them; -EIO where it touches a failing range.
int ReadFile(const char* path, char* buffer, size_t size, off_t offset,
             struct fuse_file_info* handle) {
    const auto found = g_byPath.find(path);
    if (found == g_byPath.end()) return -ENOENT;
    const MEDIUM_FILE& file = g_files[found->second];
    const uint64_t at = static_cast<uint64_t>(offset);
    if (at >= file.size || size == 0) return 0;
    size_t length = static_cast<size_t>(std::min<uint64_t>(size, file.size - at));
    // Such a source gives less than it was asked for now and then, short of the file's end:
    // the reader asks again for the rest.
    if (g_directIo && length > kDirectShortBytes) length = kDirectShortBytes;
    const uint64_t start = file.start + at;

    std::lock_guard<std::mutex> hold(g_driveLock);
    struct timespec begun {};
    clock_gettime(CLOCK_MONOTONIC, &begun);
    double seconds = CostOfRead(g_drive, start, start + length);
    for (const auto& slow : g_slowRanges) {
        if (start < slow.first.end && slow.first.start < start + length) seconds += slow.second;
    }
    ++g_drive.reads;
    g_drive.driveSeconds += seconds;
    int result = 0;
    if (TouchesFailingRange(start, start + length)) {
        ++g_drive.failedReads;
        result = -EIO;
    } else {
        size_t done = 0;
        while (done < length) {
            const ssize_t got = pread(static_cast<int>(handle->fh), buffer + done, length - done,
                                      offset + static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        g_drive.bytes += done;
        result = static_cast<int>(done);
    }
    SleepUntil(begun, seconds);
    return result;
}

// Says what the drive served, on standard error and into `statsPath` where one is named;
// gives false where that file cannot be written.
bool ReportDrive(const std::string& statsPath) {
    std::lock_guard<std::mutex> hold(g_driveLock);
    fprintf(stderr, "drive_model: %llu seeks, %llu reads, %llu bytes, %llu failed, %.3f s\n",
            static_cast<unsigned long long>(g_drive.seeks),
            static_cast<unsigned long long>(g_drive.reads),
            static_cast<unsigned long long>(g_drive.bytes),
            static_cast<unsigned long long>(g_drive.failedReads), g_drive.driveSeconds);
    if (statsPath.empty()) return true;
    FILE* out = fopen(statsPath.c_str(), "w");
    if (out == nullptr) {
        fprintf(stderr, "%s - CANNOT BE WRITTEN\n", statsPath.c_str());
        return false;
    }
    fprintf(out, "seeks %llu\nreads %llu\nbytes %llu\nfailed %llu\ndrive_seconds %.6f\n",
            static_cast<unsigned long long>(g_drive.seeks),
            static_cast<unsigned long long>(g_drive.reads),
            static_cast<unsigned long long>(g_drive.bytes),
            static_cast<unsigned long long>(g_drive.failedReads), g_drive.driveSeconds);
    return fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
    DRIVE_OPTIONS options;
    if (fuse_opt_parse(&args, &options, kOptions, TakeOption) != 0 || options.wrong) return 1;
    if (!options.folderTaken || options.seekMs < 0 || options.megabytesPerSecond < 0) {
        fprintf(stderr,
                "usage: drive_model --profile=hdd|optical [--seek-ms=MS] [--mbps=MB] "
                "[--eio=START-END]... [--slow=START-END:MS]... [--direct-io] [--stats=FILE] "
                "[FUSE OPTION...] FOLDER MOUNTPOINT\n");
        return 1;
    }
    char* folder = realpath(options.folder.c_str(), nullptr);
    if (folder == nullptr) {
        fprintf(stderr, "%s - NO SUCH FOLDER\n", options.folder.c_str());
        return 1;
    }
    g_folder = folder;
    free(folder);
    // libfuse leaves the current folder for the root.
    if (!options.statsPath.empty() && options.statsPath[0] != '/') {
        char* here = getcwd(nullptr, 0);
        if (here != nullptr) options.statsPath = std::string(here) + "/" + options.statsPath;
        free(here);
    }
    if (!LayOutFolder(g_folder)) return 1;
    g_directIo = options.directIo;
    g_drive.seekSeconds = options.seekMs / 1000;
    g_drive.bytesPerSecond = options.megabytesPerSecond * 1e6;
    // Sleeps end when they are due, not up to 50 us later: a drive's reads come back to back.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    // In the foreground, so that the counts come when the mount ends; one request at a time.
    fuse_opt_add_arg(&args, "-f");
    fuse_opt_add_arg(&args, "-s");
    fuse_opt_add_arg(&args, "-oro,fsname=drive_model,subtype=drive_model");
    if (g_directIo) {
        fuse_opt_add_arg(&args, ("-omax_read=" + std::to_string(kDirectReadBytes)).c_str());
    }
    struct fuse_operations operations {};
    operations.init = StartDrive;
    operations.getattr = GetAttributes;
    operations.readdir = ListFolder;
    operations.open = OpenFile;
    operations.release = ReleaseFile;
    operations.read = ReadFile;
    const int status = fuse_main(args.argc, args.argv, &operations, nullptr);
    fuse_opt_free_args(&args);
    const bool reported = !g_served || ReportDrive(options.statsPath);
    return status != 0 ? status : reported ? 0 : 1;
}
