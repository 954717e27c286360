// Several workers make the files, one thread writes the lines: every run gives the lines,
// log.txt, files and status that one worker gives, also where records collide on one file
// (the later record's bytes stay, whichever worker comes first) and on any table.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <random>

#include "support/archive_writer.h"
#include "support/e2e.h"
#include "support/run_program.h"
#include "support/runs.h"

namespace {

void ExpectSameRun(const UNPACK_RESULT& one, const UNPACK_RESULT& many) {
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(many.err, one.err);
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.log, one.log);
    EXPECT_EQ(many.tree, one.tree);
}

// Names that come five times each, with other bytes each time, in an image order that
// mixes them: a run with sixteen workers, again and again, gives the lines and bytes of one.
TEST(Workers, KeepTheLaterRecordsBytesHoweverTheyMeet) {
    std::mt19937 random(7);
    std::vector<NODE> files;
    std::vector<uint32_t> keys(250);
    for (uint32_t k = 0; k < keys.size(); ++k) keys[k] = k + 1;
    std::shuffle(keys.begin(), keys.end(), random);
    for (size_t i = 0; i < keys.size(); ++i) {
        files.push_back(File("name" + std::to_string(i % 50), Bytes(1000 + i * 37, i), keys[i]));
    }
    const ARCHIVE archive = BuildArchive({Folder("d", files)});
    const UNPACK_RESULT one = Unpack(archive, {"disc", "out", "-j1"});
    ASSERT_EQ(one.status, 2);  // every name but its first record replaced another
    ASSERT_EQ(one.tree.size(), 51u);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        ExpectSameRun(one, Unpack(archive, {"disc", "out", "-j16"}));
        if (HasFailure()) break;
    }
}

// A process that may hold only 100 descriptors, more than one worker needs and fewer than
// sixteen do, on a tree of more folders than a worker keeps open, taken in an order that
// goes from folder to folder: fewer workers make the files, and every file is made as with
// one.
TEST(Workers, GiveWhatOneWorkerGivesWhereFewDescriptorsMayBeOpen) {
    std::mt19937 random(11);
    std::vector<uint32_t> keys(180);
    for (uint32_t k = 0; k < keys.size(); ++k) keys[k] = k + 1;
    std::shuffle(keys.begin(), keys.end(), random);
    std::vector<NODE> folders;
    for (size_t f = 0; f < 60; ++f) {
        std::vector<NODE> files;
        for (size_t i = f * 3; i < f * 3 + 3; ++i) {
            files.push_back(File("f" + std::to_string(i), Bytes(100 + i, i), keys[i]));
        }
        folders.push_back(Folder("d" + std::to_string(f), {Folder("e", files)}));
    }
    const ARCHIVE archive = BuildArchive(folders);
    const UNPACK_RESULT one = Unpack(archive, {"disc", "out", "-j1"});
    ASSERT_EQ(one.status, 0);
    ASSERT_EQ(one.tree.size(), 300u);  // 120 folders, 180 files
    for (const char* workers : {"-j1", "-j16", "-j256"}) {
        SCOPED_TRACE(workers);
        ExpectSameRun(one,
                      Unpack(archive, {"disc", "out", workers}, UnderLimit(RLIMIT_NOFILE, 100)));
    }
}

// A process that may hold only 20 descriptors, on a chain of 40 folders each with a file:
// every folder and file is made, on one worker and on many, as without the limit.
TEST(Workers, MakeEveryFileOfADeepChainWithFewDescriptors) {
    NODE chain = File("f40", "deepest", 40);
    for (int depth = 39; depth >= 0; --depth) {
        chain = Folder("d" + std::to_string(depth),
                       {chain, File("f" + std::to_string(depth), Bytes(10 + depth, depth),
                                    static_cast<uint32_t>(depth + 1))});
    }
    const ARCHIVE archive = BuildArchive({chain});
    const UNPACK_RESULT unlimited = Unpack(archive, {"disc", "out", "-j1"});
    ASSERT_EQ(unlimited.status, 0);
    ASSERT_EQ(unlimited.tree.size(), 81u);  // 40 folders, 41 files
    for (const char* workers : {"-j1", "-j16"}) {
        SCOPED_TRACE(workers);
        ExpectSameRun(unlimited,
                      Unpack(archive, {"disc", "out", workers}, UnderLimit(RLIMIT_NOFILE, 20)));
    }
}

// Thousands of records of one name in one folder: each replaces the one before and says so,
// the last one's bytes stay, on one worker and on many.
TEST(Workers, SettleThousandsOfRecordsOfOneName) {
    const int kRecords = 8000;
    std::vector<NODE> files;
    for (int i = 0; i < kRecords; ++i) {
        files.push_back(File("same.bin", std::to_string(i), static_cast<uint32_t>(i + 1)));
    }
    const ARCHIVE archive = BuildArchive({Folder("d", files)});
    std::string lines;
    for (int i = 0; i < kRecords; ++i) {
        const std::string line =
            "out\\d\\same.bin(" + std::to_string(std::to_string(i).size()) + ")";
        lines += line + " - OK\n";
        if (i > 0) {
            lines += "out\\d\\same.bin(" + std::to_string(std::to_string(i - 1).size()) +
                     ") - REPLACED BY out\\d\\same.bin\n";
        }
        if ((i + 1) % 100 == 0) lines += "[" + std::to_string(i + 1) + "/8000]\n";
    }
    for (const char* workers : {"-j1", "-j16"}) {
        SCOPED_TRACE(workers);
        const UNPACK_RESULT run = Unpack(archive, {"disc", "out", workers});
        EXPECT_EQ(run.out, lines + "[8000/8000]\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.tree, (TREE{{"d/", ""}, {"d/same.bin", "7999"}}));
    }
}

// For every table of the fuzzer's corpus and past findings, unpacked from an image of a
// pattern that some of them read past: the same with one worker and with four.
TEST(Workers, GiveWhatOneWorkerGivesOnEveryTableOfTheCorpus) {
    const std::string image = Bytes(64 * 1024, 3);
    const std::vector<std::string> tables = FuzzTables();
    for (const std::string& path : tables) {
        SCOPED_TRACE(path);
        const ARCHIVE archive{ReadFile(path), image};
        ExpectSameRun(Unpack(archive, {"disc", "out", "-j1"}),
                      Unpack(archive, {"disc", "out", "-j4"}));
    }
    EXPECT_FALSE(tables.empty());
}

}  // namespace
