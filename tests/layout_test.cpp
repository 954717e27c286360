// The image layout: key order and 2048-byte rounding decide where each file's bytes lie,
// with offsets wide enough for images past 4 GiB.
#include "table/layout.h"

#include <gtest/gtest.h>

namespace {

FOLDER_HEADER Entry(uint32_t key, int32_t size) {
    FOLDER_HEADER entry{key, size, 0, kWalkRoot, std::to_string(key)};
    entry.start = -1;
    entry.refused = false;
    return entry;
}

struct LAID_OUT {
    uint32_t key;
    int64_t start;
    int64_t end;
};

// The layout of `entries`; where the image ends in `imageEnd`.
std::vector<LAID_OUT> Layout(std::vector<FOLDER_HEADER> entries, int64_t* imageEnd = nullptr) {
    TABLE_WALK walk;
    walk.entries = std::move(entries);
    LayOutImage(walk);
    if (imageEnd != nullptr) *imageEnd = walk.imageEnd;
    std::vector<LAID_OUT> laidOut;
    for (const FOLDER_HEADER& entry : walk.entries)
        laidOut.push_back({entry.key, entry.start, EntryEnd(entry)});
    return laidOut;
}

void ExpectLayout(const std::vector<LAID_OUT>& actual, const std::vector<LAID_OUT>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].key, expected[i].key) << i;
        EXPECT_EQ(actual[i].start, expected[i].start) << i;
        EXPECT_EQ(actual[i].end, expected[i].end) << i;
    }
}

TEST(Layout, PlacesFilesInKeyOrderEachFromAMultipleOf2048) {
    // Sizes 3000, 0, 2048 and 1 in key order; the walk met them in another order.
    int64_t end = -1;
    ExpectLayout(Layout({Entry(4, 1), Entry(2, 0), Entry(1, 3000), Entry(3, 2048)}, &end),
                 {{1, 0, 3000}, {2, 4096, 4096}, {3, 4096, 6144}, {4, 6144, 6145}});
    EXPECT_EQ(end, 8192);

    // Only the order of the keys counts, compared without sign.
    ExpectLayout(Layout({Entry(0xFFFFFFF0u, 10), Entry(70000, 10), Entry(7, 10), Entry(0x10, 10)}),
                 {{7, 0, 10}, {0x10, 2048, 2058}, {70000, 4096, 4106}, {0xFFFFFFF0u, 6144, 6154}});

    ExpectLayout(Layout({}, &end), {});
    EXPECT_EQ(end, 0);
}

TEST(Layout, EqualKeysEachGetARangeOfTheirOwn) {
    const std::vector<LAID_OUT> laidOut = Layout({Entry(5, 100), Entry(5, 100), Entry(5, 100)});
    ExpectLayout(laidOut, {{5, 0, 100}, {5, 2048, 2148}, {5, 4096, 4196}});
}

TEST(Layout, OffsetsGoPast2And4GiBWithoutWrapping) {
    const int32_t largest = INT32_MAX;  // rounds up to 2 GiB
    ExpectLayout(Layout({Entry(1, largest), Entry(2, largest), Entry(3, 5000), Entry(4, 1)}),
                 {{1, 0, largest},
                  {2, 0x80000000LL, 0x80000000LL + largest},
                  {3, 0x100000000LL, 0x100000000LL + 5000},
                  {4, 0x100000000LL + 6144, 0x100000000LL + 6145}});
}

}  // namespace
