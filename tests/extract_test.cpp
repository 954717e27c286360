// Copying a file's range out of the image where the image is extents of a larger file (a
// disc image): the range is followed across extents, and what lies past the last one is
// a read fault, with the bytes before it kept.
#include "extract/extract.h"

#include <gtest/gtest.h>

#include "support/e2e.h"
#include "support/run_program.h"

namespace {

TEST(CopyRange, FollowsTheImageAcrossItsExtents) {
    SCRATCH_DIR dir;
    const std::string image = Bytes(6144 + 5000, 1);
    std::string container(30000, 'x');
    container.replace(4096, 6144, image, 0, 6144);
    container.replace(20480, 5000, image, 6144, 5000);
    WriteFile(dir.path + "/disc.iso", container);
    const std::vector<EXTENT> extents = {{4096, 6144}, {20480, 5000}};
    std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);

    const struct {
        int64_t start;
        int32_t size;
        COPY_RESULT result;
        std::string bytes;
    } cases[] = {
        {0, 100, COPY_RESULT::whole, image.substr(0, 100)},
        {6000, 3000, COPY_RESULT::whole, image.substr(6000, 3000)},
        {6144, 5000, COPY_RESULT::whole, image.substr(6144, 5000)},
        {10000, 2000, COPY_RESULT::readError, image.substr(10000)},
        {20000, 10, COPY_RESULT::readError, ""},
    };
    const int from = OpenRaw(dir.path + "/disc.iso", true);
    ASSERT_NE(from, kNoFile);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        const int out = CreateRaw(dir.path + "/out");
        ASSERT_NE(out, kNoFile);
        EXPECT_EQ(CopyRange(from, extents, c.start, c.size, out, buffer.get()), c.result);
        CloseRaw(out);
        EXPECT_EQ(ReadFile(dir.path + "/out"), c.bytes);
    }
    CloseRaw(from);
}

}  // namespace
