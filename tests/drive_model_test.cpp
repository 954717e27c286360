// The drive model itself (bench/drive_model.cpp), as the benchmark counts on it: the files
// it serves, where they lie on its medium, when its head seeks and what a failing range
// reads as. A drive of 1 ms seeks and 200 MB/s keeps every test short.
#include "support/drive_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

const int64_t kMiB = 1 << 20;
const int64_t kKiB = 1 << 10;
const std::vector<std::string> kFastDrive = {"--seek-ms=1", "--mbps=200"};

// The folder the drive serves: four files of about 3 MiB, whose order on the medium is
// the byte order of their names (a.bin last), and a folder it does not serve. On the medium:
// A.BIN [0, 3 MiB), B.BIN [3 MiB, 6 MiB), C.BIN [6 MiB, 9 MiB + 1234), a.bin after it.
struct DRIVE_FOLDER {
    SCRATCH_DIR scratch;
    std::string folder = scratch.path + "/disc";
};

// Bytes that differ from file to file and from one 4 KiB page to the next.
std::string PatternBytes(int64_t size, uint64_t seed) {
    std::string bytes(static_cast<size_t>(size), '\0');
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (char& byte : bytes) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        byte = static_cast<char>(state);
    }
    return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    fclose(file);
}

const std::vector<std::pair<std::string, int64_t>> kFiles = {
    {"A.BIN", 3 * kMiB}, {"B.BIN", 3 * kMiB}, {"C.BIN", 3 * kMiB + 1234}, {"a.bin", 3 * kMiB}};

void MakeDriveFolder(const DRIVE_FOLDER& disc) {
    fs::create_directories(disc.folder + "/SUB");
    WriteBytes(disc.folder + "/SUB/X.BIN", "not served");
    for (size_t i = 0; i < kFiles.size(); ++i) {
        WriteBytes(disc.folder + "/" + kFiles[i].first, PatternBytes(kFiles[i].second, i + 1));
    }
}

// Reads `length` bytes at `offset` of the file at `path` as the drive gets them: each piece
// one request of its own, the file's pages dropped before it and no read-ahead. Gives the
// bytes, or errno as a negative number in `error`.
std::string ReadPieceUncached(const std::string& path, int64_t offset, int64_t length, int& error) {
    error = 0;
    const int descriptor = open(path.c_str(), O_RDONLY);
    if (descriptor < 0) {
        error = -errno;
        return "";
    }
    posix_fadvise(descriptor, 0, 0, POSIX_FADV_RANDOM);
    posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
    std::string bytes(static_cast<size_t>(length), '\0');
    const ssize_t got = pread(descriptor, &bytes[0], bytes.size(), offset);
    if (got < 0) error = -errno;
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
    close(descriptor);
    return bytes;
}

// A test of a fault: the drive serves the folder's regular files by their names and sizes,
// and lays them end to end in the byte order of their names (not in the order the folder
// lists them, nor in the locale's): reading every file whole in that order is one seek, at
// the drive's rate, and gives the real bytes.
TEST(DriveModel, FilesReadWholeInNameOrderAreOneSeek) {
    DRIVE_FOLDER disc;
    MakeDriveFolder(disc);
    MOUNTED_DRIVE drive(disc.folder, disc.scratch.path, kFastDrive);
    SKIP_UNLESS_DRIVE_MOUNTED(drive);

    std::vector<std::pair<std::string, int64_t>> served;
    for (const fs::directory_entry& entry : fs::directory_iterator(drive.mountPath)) {
        served.emplace_back(entry.path().filename().string(),
                            entry.is_regular_file() ? static_cast<int64_t>(entry.file_size()) : -1);
    }
    std::sort(served.begin(), served.end());
    EXPECT_EQ(served, kFiles);

    int64_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& file : kFiles) {
        EXPECT_TRUE(ReadFile(drive.mountPath + "/" + file.first) ==
                    ReadFile(disc.folder + "/" + file.first))
            << file.first;
        total += file.second;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(drive.Unmount()) << drive.problem;
    EXPECT_EQ(drive.seeks, 1);
    EXPECT_EQ(drive.bytes, total);
    EXPECT_GE(seconds, 0.001 + total / 200e6);  // the seek, then every byte at 200 MB/s
}

// A piece the drive is asked for: `length` bytes at `offset` of a served file.
struct DRIVE_READ {
    const char* file;
    int64_t offset;
    int64_t length;
};

struct HEAD_CASE {
    const char* what;
    std::vector<DRIVE_READ> reads;  // in turn, each one request
    long long seeks;
};

// A test of a fault in the head: where it reads on and where it seeks decide every figure
// of the benchmark. The head starts nowhere; after a read it is where the read ended, and
// its buffer holds up to the last 2 MiB read since the last seek.
TEST(DriveModel, HeadSeeksOnlyWhereItCannotReadOn) {
    const int64_t piece = 64 * kKiB;
    const std::vector<HEAD_CASE> cases = {
        {"one piece", {{"A.BIN", 0, piece}}, 1},
        {"pieces one after another", {{"A.BIN", 0, piece}, {"A.BIN", piece, piece}}, 1},
        {"from the end of one file on to the next",
         {{"A.BIN", 3 * kMiB - piece, piece}, {"B.BIN", 0, piece}},
         1},
        {"a gap of 2 MiB past the head is read through",
         {{"A.BIN", 0, piece}, {"A.BIN", piece + 2 * kMiB, piece}},
         1},
        {"a gap of 2 MiB and a page past the head seeks",
         {{"A.BIN", 0, piece}, {"A.BIN", piece + 2 * kMiB + 4 * kKiB, piece}},
         2},
        {"back to the start of the buffer",
         {{"A.BIN", 0, piece}, {"A.BIN", 2 * kMiB, piece}, {"A.BIN", piece, piece}},
         1},
        {"back to a page behind the buffer",
         {{"A.BIN", 0, piece}, {"A.BIN", 2 * kMiB, piece}, {"A.BIN", piece - 4 * kKiB, piece}},
         2},
        {"two files far apart in turn: a seek every time",
         {{"A.BIN", 0, piece},
          {"C.BIN", 0, piece},
          {"A.BIN", piece, piece},
          {"C.BIN", piece, piece},
          {"A.BIN", 2 * piece, piece},
          {"C.BIN", 2 * piece, piece}},
         6},
    };
    DRIVE_FOLDER disc;
    MakeDriveFolder(disc);
    for (const HEAD_CASE& test : cases) {
        SCOPED_TRACE(test.what);
        SCRATCH_DIR scratch;
        MOUNTED_DRIVE drive(disc.folder, scratch.path, kFastDrive);
        SKIP_UNLESS_DRIVE_MOUNTED(drive);
        for (const DRIVE_READ& read : test.reads) {
            int error = 0;
            const std::string got = ReadPieceUncached(drive.mountPath + "/" + read.file,
                                                      read.offset, read.length, error);
            ASSERT_EQ(error, 0) << read.file << " at " << read.offset;
            EXPECT_TRUE(got == ReadFile(disc.folder + "/" + read.file)
                                   .substr(static_cast<size_t>(read.offset),
                                           static_cast<size_t>(read.length)))
                << read.file << " at " << read.offset;
        }
        ASSERT_TRUE(drive.Unmount()) << drive.problem;
        EXPECT_EQ(drive.seeks, test.seeks);
    }
}

// A test of a fault: two files read in turn in small pieces as programs read them, the
// kernel's read-ahead in front of the drive, cost a seek at almost every turn where they lie
// far apart on the medium.
TEST(DriveModel, TwoFilesReadInTurnFarApartSeekAtEveryTurn) {
    DRIVE_FOLDER disc;
    MakeDriveFolder(disc);
    MOUNTED_DRIVE drive(disc.folder, disc.scratch.path, kFastDrive);
    SKIP_UNLESS_DRIVE_MOUNTED(drive);
    FILE* first = fopen((drive.mountPath + "/A.BIN").c_str(), "rb");
    FILE* second = fopen((drive.mountPath + "/C.BIN").c_str(), "rb");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::string firstBytes, secondBytes;
    char piece[16 * 1024];
    for (bool more = true; more;) {
        const size_t fromFirst = fread(piece, 1, sizeof piece, first);
        firstBytes.append(piece, fromFirst);
        const size_t fromSecond = fread(piece, 1, sizeof piece, second);
        secondBytes.append(piece, fromSecond);
        more = fromFirst > 0 || fromSecond > 0;
    }
    fclose(first);
    fclose(second);
    EXPECT_TRUE(firstBytes == ReadFile(disc.folder + "/A.BIN"));
    EXPECT_TRUE(secondBytes == ReadFile(disc.folder + "/C.BIN"));
    ASSERT_TRUE(drive.Unmount()) << drive.problem;
    // Read-ahead asks for up to a few hundred KiB at a time: 3 MiB takes a dozen or more.
    EXPECT_GE(drive.seeks, 10);
}

struct FAILING_CASE {
    const char* what;
    int64_t offset;  // in C.BIN
    bool fails;
};

// A test of a fault: the range --eio names is of the medium, from its start up to its end,
// the end itself not: a read touching it fails with EIO, and the pages around it read as
// they are. C.BIN starts 6 MiB into the medium; the range is its [1 MiB, 1 MiB + 64 KiB).
TEST(DriveModel, FailingRangeReadsAsEio) {
    const int64_t start = 6 * kMiB + kMiB;
    const std::string range =
        "--eio=" + std::to_string(start) + "-" + std::to_string(start + 64 * kKiB);
    const std::vector<FAILING_CASE> cases = {
        {"the start of the file", 0, false},
        {"the page before the range", kMiB - 4 * kKiB, false},
        {"the range's first page", kMiB, true},
        {"the range's last page", kMiB + 60 * kKiB, true},
        {"the page at the range's end", kMiB + 64 * kKiB, false},
        {"the end of the file", 3 * kMiB + 1234 - 4 * kKiB, false},
    };
    DRIVE_FOLDER disc;
    MakeDriveFolder(disc);
    MOUNTED_DRIVE drive(disc.folder, disc.scratch.path, {"--seek-ms=1", "--mbps=200", range});
    SKIP_UNLESS_DRIVE_MOUNTED(drive);
    const std::string real = ReadFile(disc.folder + "/C.BIN");
    for (const FAILING_CASE& test : cases) {
        SCOPED_TRACE(test.what);
        int error = 0;
        const std::string got =
            ReadPieceUncached(drive.mountPath + "/C.BIN", test.offset, 4 * kKiB, error);
        if (test.fails) {
            EXPECT_EQ(error, -EIO);
        } else {
            EXPECT_EQ(error, 0);
            EXPECT_TRUE(got == real.substr(static_cast<size_t>(test.offset), 4 * kKiB));
        }
    }
    // A file the range does not touch reads whole.
    EXPECT_TRUE(ReadFile(drive.mountPath + "/A.BIN") == ReadFile(disc.folder + "/A.BIN"));
    ASSERT_TRUE(drive.Unmount()) << drive.problem;
    EXPECT_GE(drive.failedReads, 2);
}

}  // namespace
