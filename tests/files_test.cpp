// An input that is extents of a larger file (a member of a disc image): reads and copies
// follow the member across its extents, and what lies past the last one is a read fault,
// with the bytes before it kept.
#include "io/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "io/output.h"
#include "support/e2e.h"
#include "support/run_program.h"
#include "support/skips.h"

namespace {

TEST(OpenFile, FollowsAMemberAcrossItsExtents) {
    SCRATCH_DIR dir;
    const std::string member = Bytes(6144 + 5000, 1);
    std::string container(30000, 'x');
    container.replace(4096, 6144, member, 0, 6144);
    container.replace(20480, 5000, member, 6144, 5000);
    WriteFile(dir.path + "/disc.iso", container);
    const OPEN_FILE from = OpenInput(dir.path + "/disc.iso", true, {{4096, 6144}, {20480, 5000}});
    ASSERT_TRUE(from.IsOpen());
    EXPECT_EQ(from.Length(), 6144 + 5000);
    EXPECT_EQ(from.BytesPresent(), 6144 + 5000);
    const size_t bufferSize = 4096;  // smaller than some copies, so that they take chunks
    std::unique_ptr<char[]> buffer(new char[bufferSize]);

    const struct {
        int64_t start;
        int64_t size;
        COPY_RESULT result;
        std::string bytes;
    } cases[] = {
        {0, 100, COPY_RESULT::whole, member.substr(0, 100)},
        {6000, 3000, COPY_RESULT::whole, member.substr(6000, 3000)},
        {6144, 5000, COPY_RESULT::whole, member.substr(6144, 5000)},
        {10000, 2000, COPY_RESULT::readError, member.substr(10000)},
        {20000, 10, COPY_RESULT::readError, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        OPEN_FILE out = CreateNewFile(OpenFolder(dir.path), "out");
        ASSERT_TRUE(out.IsOpen());
        EXPECT_EQ(from.CopyTo(c.start, c.size, out, buffer.get(), bufferSize), c.result);
        EXPECT_TRUE(out.Close());
        EXPECT_EQ(ReadFile(dir.path + "/out"), c.bytes);

        std::string read(static_cast<size_t>(c.size), '\0');
        const int64_t got = from.ReadAt(c.start, &read[0], read.size());
        EXPECT_EQ(read.substr(0, static_cast<size_t>(got)), c.bytes);
    }
}

// A disc image cut inside a member's second extent holds only part of the member.
TEST(OpenFile, CountsTheBytesACutImageStillHolds) {
    SCRATCH_DIR dir;
    WriteFile(dir.path + "/cut.iso", std::string(20480 + 100, 'x'));
    const OPEN_FILE member = OpenInput(dir.path + "/cut.iso", false, {{4096, 6144}, {20480, 5000}});
    EXPECT_EQ(member.Length(), 11144);
    EXPECT_EQ(member.BytesPresent(), 6244);
    const OPEN_FILE whole = OpenInput(dir.path + "/cut.iso", false);
    EXPECT_EQ(whole.Length(), 20580);
    EXPECT_FALSE(OpenInput(dir.path, false).IsOpen());  // a folder is no file to read
}

// The system's copy that one pair of file systems refuses (a copy between kinds of file system
// the kernel will not copy across) is still asked for between others: the image on a tmpfs
// and the tree on the disk leave the copies within the disk as they were.
TEST(CopyAt, GivesUpOnlyThePairOfFileSystemsThatRefused) {
    SCRATCH_DIR disk;
    const std::string shmPath = "/dev/shm/varnlake-copy-" + std::to_string(getpid());
    WriteFile(shmPath, Bytes(8192, 3));
    WriteFile(disk.path + "/from", Bytes(8192, 4));
    struct stat shm, here;
    const bool twoDevices = stat(shmPath.c_str(), &shm) == 0 &&
                            stat(disk.path.c_str(), &here) == 0 && shm.st_dev != here.st_dev;
    const int fromShm = open(shmPath.c_str(), O_RDONLY);
    const int fromDisk = open((disk.path + "/from").c_str(), O_RDONLY);
    const int to = open((disk.path + "/to").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    unlink(shmPath.c_str());
    const int64_t across = CopyAt(fromShm, 0, to, 4096);
    const int64_t within = CopyAt(fromDisk, 0, to, 4096);
    const int64_t acrossAgain = CopyAt(fromShm, 4096, to, 4096);
    for (const int file : {fromShm, fromDisk, to}) close(file);
    SKIP_WHERE_UNABLE(!twoDevices, "/dev/shm is on the scratch folder's file system");
    if (across == 0) {
        EXPECT_EQ(acrossAgain, 0);  // refused once: not asked again
    }
    // Whether or not the kernel copies across, the copy within one file system goes on.
    EXPECT_EQ(within, 4096);
}

}  // namespace
