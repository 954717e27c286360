// How to fill many files from one image, to choose what a parallel extraction does. For
// each file size, a run creates N files in a fresh tree of 100 folders and fills file i
// from the image's i-th range (ascending, sector aligned) by one of
//   copy_file_range   the kernel copies
//   pread+write       through a 1 MiB buffer per thread
//   +fadvise          the same, on an image descriptor read SEQUENTIAL and with each range
//                     announced WILLNEED before it is read
//   mapped write      (files up to 64 KiB) one write per file straight from a mapping of
//                     the image whose pages were touched before the timing
// each file opened, filled and closed. N makes about 200 MB, but is at most 10,000 files (the
// sizes up to 4 KiB). The methods take turns over 5 rounds, on one thread, then on 8
// threads that share the files in order. The image is read whole first, so the figures are
// those of a warm cache; what a run wrote is written back and removed outside the timing.
//   fill DATA [IMAGE]    the tree in DATA/fill; IMAGE by default DATA/disc/archive/DDS3.IMG
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

enum class METHOD { copyRange, readWrite, readWriteAdvised, mappedWrite };
const METHOD kMethods[] = {METHOD::copyRange, METHOD::readWrite, METHOD::readWriteAdvised,
                           METHOD::mappedWrite};
const char* const kMethodNames[] = {"copy_file_range", "pread+write", "+fadvise", "mapped write"};
const uint64_t kSizes[] = {0, 512, 4 << 10, 64 << 10, 1 << 20, 16 << 20};
const uint64_t kMappedUpTo = 64 << 10;
const size_t kFolders = 100;
const int kRounds = 5;
const size_t kBufferSize = 1 << 20;
const uint64_t kSector = 2048;

// What every thread of one run shares.
struct FILL_RUN {
    METHOD method;
    uint64_t size;
    uint64_t stride;  // from one file's range to the next one's
    size_t files;
    std::string folder;
    int image;           // read as it comes
    int advisedImage;    // read SEQUENTIAL
    const char* mapped;  // the whole image
    uint64_t imageSize;
    std::atomic<size_t> next;
    std::atomic<bool> failed;
};

[[noreturn]] void Fail(const std::string& what) {
    fprintf(stderr, "fill: %s\n", what.c_str());
    exit(1);
}

std::string FilePath(const FILL_RUN& run, size_t index) {
    char name[32];
    snprintf(name, sizeof name, "/D%02zu/F%05zu", index % kFolders, index);
    return run.folder + name;
}

// Copies `size` bytes from the image at `offset` to `out` by the run's method; gives
// whether all of them arrived.
bool FillFile(const FILL_RUN& run, int out, uint64_t offset, char* buffer) {
    uint64_t left = run.size;
    if (run.method == METHOD::copyRange) {
        loff_t at = static_cast<loff_t>(offset);
        while (left > 0) {
            const ssize_t copied = copy_file_range(run.image, &at, out, nullptr, left, 0);
            if (copied <= 0) return false;
            left -= static_cast<uint64_t>(copied);
        }
        return true;
    }
    if (run.method == METHOD::mappedWrite) {
        const char* from = run.mapped + offset;
        while (left > 0) {
            const ssize_t written = write(out, from, left);
            if (written <= 0) return false;
            from += written;
            left -= static_cast<uint64_t>(written);
        }
        return true;
    }
    const bool advised = run.method == METHOD::readWriteAdvised;
    const int image = advised ? run.advisedImage : run.image;
    if (advised && left > 0) {
        posix_fadvise(image, static_cast<off_t>(offset), static_cast<off_t>(left),
                      POSIX_FADV_WILLNEED);
    }
    while (left > 0) {
        const size_t chunk = std::min<uint64_t>(left, kBufferSize);
        const ssize_t got = pread(image, buffer, chunk, static_cast<off_t>(offset));
        if (got <= 0) return false;
        for (ssize_t put = 0; put < got;) {
            const ssize_t written = write(out, buffer + put, static_cast<size_t>(got - put));
            if (written <= 0) return false;
            put += written;
        }
        offset += static_cast<uint64_t>(got);
        left -= static_cast<uint64_t>(got);
    }
    return true;
}

// Takes the next file in order until none is left: creates, fills and closes it.
void FillFiles(FILL_RUN* run) {
    std::vector<char> buffer(
        run->method == METHOD::readWrite || run->method == METHOD::readWriteAdvised ? kBufferSize
                                                                                    : 0);
    for (;;) {
        const size_t index = run->next.fetch_add(1);
        if (index >= run->files) return;
        const uint64_t offset = index * run->stride % (run->imageSize - run->size + 1);
        const int out =
            open(FilePath(*run, index).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out < 0) {
            run->failed = true;
            continue;
        }
        if (!FillFile(*run, out, offset / kSector * kSector, buffer.data())) run->failed = true;
        if (close(out) != 0) run->failed = true;
    }
}

// A fresh tree of empty folders with nothing left to write back.
void Prepare(const std::string& folder) {
    fs::remove_all(folder);
    for (size_t i = 0; i < kFolders; ++i) {
        char name[16];
        snprintf(name, sizeof name, "/D%02zu", i);
        fs::create_directories(folder + name);
    }
    sync();
}

double TimeFill(FILL_RUN& run, int threads) {
    run.next = 0;
    run.failed = false;
    const auto start = std::chrono::steady_clock::now();
    if (threads == 1) {
        FillFiles(&run);
    } else {
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i) workers.emplace_back(FillFiles, &run);
        for (std::thread& worker : workers) worker.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (run.failed) Fail("a file did not come out whole");
    return seconds;
}

// The first file's bytes against the image, once per method and size.
void CheckFirstFile(const FILL_RUN& run) {
    std::vector<char> made(run.size), expected(run.size);
    const int file = open(FilePath(run, 0).c_str(), O_RDONLY);
    const bool same = file >= 0 && read(file, made.data(), made.size()) == ssize_t(run.size) &&
                      pread(run.image, expected.data(), expected.size(), 0) == ssize_t(run.size) &&
                      made == expected;
    if (file >= 0) close(file);
    if (!same) Fail(std::string(kMethodNames[static_cast<int>(run.method)]) + " copied wrong");
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

size_t FileCount(uint64_t size) {
    if (size == 0) return 10000;
    return static_cast<size_t>(std::min<uint64_t>((200000000 + size - 1) / size, 10000));
}

std::string SizeName(uint64_t size) {
    if (size >= (1 << 20)) return std::to_string(size >> 20) + " MiB";
    if (size >= (1 << 10)) return std::to_string(size >> 10) + " KiB";
    return std::to_string(size) + " B";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fputs("usage: fill DATA [IMAGE]\n", stderr);
        return 2;
    }
    const std::string data = argv[1];
    const std::string imagePath = argc == 3 ? argv[2] : data + "/disc/archive/DDS3.IMG";
    const std::string folder = data + "/fill";

    const int image = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    const int advisedImage = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat about {};
    if (image < 0 || advisedImage < 0 || fstat(image, &about) != 0)
        Fail("cannot open " + imagePath);
    const uint64_t imageSize = static_cast<uint64_t>(about.st_size);
    if (imageSize < kSizes[std::size(kSizes) - 1]) Fail(imagePath + " is too small");
    posix_fadvise(advisedImage, 0, 0, POSIX_FADV_SEQUENTIAL);
    // The whole image in the cache and in the mapping's page tables.
    void* mapping = mmap(nullptr, imageSize, PROT_READ, MAP_PRIVATE | MAP_POPULATE, image, 0);
    if (mapping == MAP_FAILED) Fail("cannot map " + imagePath);

    printf("image %s, %.1f MB; cells: median ms of %d rounds\n", imagePath.c_str(), imageSize / 1e6,
           kRounds);
    for (int threads : {1, 8}) {
        printf("\n%-7s %-7s %6s %16s %16s %16s %16s  %s\n", "threads", "size", "files",
               kMethodNames[0], kMethodNames[1], kMethodNames[2], kMethodNames[3], "fastest");
        for (uint64_t size : kSizes) {
            const size_t methods = size <= kMappedUpTo ? 4 : 3;
            std::vector<std::vector<double>> seconds(methods);
            FILL_RUN run;
            run.size = size;
            run.stride = std::max<uint64_t>(kSector, (size + kSector - 1) / kSector * kSector);
            run.files = FileCount(size);
            run.folder = folder;
            run.image = image;
            run.advisedImage = advisedImage;
            run.mapped = static_cast<const char*>(mapping);
            run.imageSize = imageSize;
            for (size_t m = 0; m < methods; ++m) {  // checked once each, not timed
                run.method = kMethods[m];
                Prepare(folder);
                TimeFill(run, threads);
                CheckFirstFile(run);
            }
            for (int round = 0; round < kRounds; ++round) {
                for (size_t i = 0; i < methods; ++i) {
                    const size_t m = (i + static_cast<size_t>(round)) % methods;
                    run.method = kMethods[m];
                    Prepare(folder);
                    seconds[m].push_back(TimeFill(run, threads));
                }
            }
            size_t fastest = 0;
            printf("%-7d %-7s %6zu", threads, SizeName(size).c_str(), run.files);
            for (size_t m = 0; m < 4; ++m) {
                if (m >= methods) {
                    printf(" %16s", "-");
                    continue;
                }
                printf(" %16.1f", Median(seconds[m]) * 1000);
                if (Median(seconds[m]) < Median(seconds[fastest])) fastest = m;
            }
            double second = 0;  // the next fastest's median
            for (size_t m = 0; m < methods; ++m) {
                if (m != fastest && (second == 0 || Median(seconds[m]) < second)) {
                    second = Median(seconds[m]);
                }
            }
            printf("  %s by %.0f%%\n", kMethodNames[fastest],
                   (second / Median(seconds[fastest]) - 1) * 100);
            fflush(stdout);
        }
    }
    fs::remove_all(folder);
    sync();
    return 0;
}
