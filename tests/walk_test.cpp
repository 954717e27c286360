// The folder walk, against a recording stand-in for folder creation: which folders it
// would create, in which order, and which entries it collects.
#include "table/walk.h"

#include <gtest/gtest.h>

#include "support/archive_writer.h"
#include "support/recording_walk.h"
#include "support/table_bytes.h"
#include "table/table_check.h"

namespace {

struct WALKED {
    RECORDED_WALK recorded;
    std::vector<std::string> created;  // native paths below the output folder
    std::vector<FOLDER_HEADER> entries;
    std::vector<std::string> refused;
    TABLE_WALK result;

    // The native path of each file, below the output folder; "" for a refused one.
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const FOLDER_HEADER& entry : entries) {
            paths.push_back(entry.refused ? "" : recorded.NativePath(entry));
        }
        return paths;
    }
};

WALKED Walk(const std::string& bytes) {
    WALKED walked;
    const TABLE_BUFFER table = TableFrom(bytes);
    walked.result = WalkTable(table, walked.recorded.Effects());
    walked.created = walked.recorded.folders;
    walked.entries = walked.result.entries;
    walked.refused = walked.recorded.refused;
    return walked;
}

TEST(WalkFolder, CreatesFoldersBeforeTheirFilesAndCollectsFilesInWalkOrder) {
    const WALKED walked = Walk(ExampleTable());
    EXPECT_EQ(walked.created, std::vector<std::string>{"data"});
    ASSERT_EQ(walked.entries.size(), 2u);
    const FOLDER_HEADER& a = walked.entries[0];
    EXPECT_EQ(a.name, "a.bin");
    EXPECT_EQ(a.folder, 0);
    EXPECT_EQ(a.key, 200u);
    EXPECT_EQ(a.size, 10);
    EXPECT_EQ(a.record, 36u);  // the child of data
    EXPECT_FALSE(a.refused);
    EXPECT_EQ(walked.Paths(), (std::vector<std::string>{"data/a.bin", "b.bin"}));
    EXPECT_EQ(walked.entries[1].folder, kWalkRoot);
    EXPECT_EQ(walked.entries[1].key, 300u);
    EXPECT_EQ(walked.entries[1].size, 700);
    EXPECT_EQ(walked.result.totalFiles, 2);
    EXPECT_EQ(walked.result.recordsWalked, 3u);
    EXPECT_EQ(walked.result.folders, 1);
    EXPECT_TRUE(walked.refused.empty());
}

TEST(WalkFolder, KeepsShiftJisNamesWholeInBothPathForms) {
    // 表 is 0x95 0x5C: its second byte is the byte of a backslash.
    const WALKED walked = Walk(BuildArchive({Folder("\x95\x5C", {File("a", "x")})}).table);
    EXPECT_EQ(walked.created, std::vector<std::string>{"\x95\x5C"});
    EXPECT_EQ(walked.Paths(), std::vector<std::string>{"\x95\x5C/a"});
}

// A refused record keeps its files' places in the image but creates and counts nothing.
TEST(WalkFolder, RefusedRecordsKeepTheirFilesInTheLayoutOnly) {
    const WALKED walked =
        Walk(BuildArchive({
                              Folder("..", {File("x", "1", 5), Folder("y", {File("z", "2", 6)})}),
                              File("ok", "3", 7),
                              File("a/b", "4", 8),
                              Folder("sub\x1B[2J", {File("w", "5", 9)}),
                          })
                 .table);
    EXPECT_EQ(walked.created, std::vector<std::string>{});
    ASSERT_EQ(walked.entries.size(), 5u);
    const bool refused[] = {true, true, false, true, true};
    const uint32_t keys[] = {5, 6, 7, 8, 9};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(walked.entries[i].refused, refused[i]) << i;
        EXPECT_EQ(walked.entries[i].key, keys[i]) << i;
        EXPECT_EQ(walked.entries[i].size, 1) << i;
    }
    EXPECT_EQ(walked.entries[2].name, "ok");
    EXPECT_EQ(walked.result.totalFiles, 1);
    EXPECT_EQ(walked.result.refusedRecords, 3);
    EXPECT_EQ(walked.refused, (std::vector<std::string>{"..", "a/b", "sub\x1B[2J"}));
    EXPECT_EQ(walked.result.recordsWalked, 8u);  // below the refused folders too
}

TEST(WalkFolder, HandlesCountsAndDuplicatesAsTheTableGivesThem) {
    // A folder of -2147483648 gets its folder and no children; a positive root count
    // walks like a negative one; two records of one name give two entries.
    const WALKED walked = Walk(CountsTable());
    EXPECT_EQ(walked.created, std::vector<std::string>{"big"});
    EXPECT_EQ(walked.Paths(), (std::vector<std::string>{"f", "f"}));
    EXPECT_EQ(walked.entries[1].size, 0);
    EXPECT_EQ(walked.result.totalFiles, 2);
}

TEST(WalkFolder, WalksTheDeepestNestingThatTheCheckAllows) {
    const WALKED walked = Walk(ChainTable(2048));
    ASSERT_EQ(walked.created.size(), 2048u);
    EXPECT_EQ(walked.created.back().size(), 2 * 2048 - 1);
    EXPECT_EQ(walked.Paths(), std::vector<std::string>{walked.created.back() + "/d"});
}

// The hardest tables the check passes keep the walk within the bounds the check sets: no
// more records than the table holds, no more path bytes than its budget.
TEST(WalkFolder, StaysWithinTheCheckedBoundsOnTheHardestTables) {
    const size_t size = 256 * 1024;
    for (const std::string& bytes :
         {FlatTable(size), DeepWideTable(size), SharedLevelsTable(size)}) {
        std::string reason;
        ASSERT_TRUE(CheckTable(TableFrom(bytes), reason)) << reason;
        const WALKED walked = Walk(bytes);
        EXPECT_LE(walked.result.recordsWalked, MaxRecordVisits(size));
        EXPECT_GT(walked.result.recordsWalked, MaxRecordVisits(size) / 16);
        uint64_t pathBytes = 0;
        for (const std::string& folder : walked.created) pathBytes += folder.size() + 1;
        for (const std::string& path : walked.Paths()) pathBytes += path.size() + 1;
        EXPECT_LE(pathBytes, MaxPathBytes(size));
    }
}

TEST(WalkFolder, WalksNothingForAnEmptyRoot) {
    std::string table;
    PutRecord(table, 0, 77, 99, 0);
    const WALKED walked = Walk(table);
    EXPECT_TRUE(walked.created.empty());
    EXPECT_TRUE(walked.entries.empty());
    EXPECT_EQ(walked.result.totalFiles, 0);
}

}  // namespace
