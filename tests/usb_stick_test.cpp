// Unpacking onto a USB stick's file system (exFAT, FAT, through their FUSE drivers), which
// takes names in another case for one and gives every name an inode number of its own: two
// records that come to one file, or one folder, are seen and reported, and the run's own
// files are never written, though no identity tells them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/archive_writer.h"
#include "support/e2e.h"
#include "support/run_program.h"
#include "support/runs.h"
#include "support/stick_disk.h"

namespace fs = std::filesystem;

namespace {

class UsbStick : public testing::TestWithParam<STICK_FORMAT> {};

// Records whose names differ in case only come to one file: the later one's bytes stay, and
// a line says what it replaced; likewise files in folders whose names differ in case. The
// same on one worker and on many.
TEST_P(UsbStick, ReportsNamesThatTheFileSystemMerges) {
    const ARCHIVE archive = BuildArchive({
        File("A.BIN", "first", 1),
        File("a.bin", "second", 2),
        Folder("Dir", {File("x.bin", "upper", 3)}),
        Folder("dir", {File("x.bin", "lower", 4), File("y.bin", "only", 5)}),
    });
    const std::string lines =
        "out\\A.BIN(5) - OK\n"
        "out\\a.bin(6) - OK\n"
        "out\\A.BIN(5) - REPLACED BY out\\a.bin\n"
        "out\\Dir\\x.bin(5) - OK\n"
        "out\\dir\\x.bin(5) - OK\n"
        "out\\Dir\\x.bin(5) - REPLACED BY out\\dir\\x.bin\n"
        "out\\dir\\y.bin(4) - OK\n";
    for (const char* workers : {"-j1", "-j8"}) {
        SCOPED_TRACE(workers);
        SCRATCH_DIR scratch;
        STICK_DISK stick(GetParam(), scratch.path);
        SKIP_UNLESS_STICK_MOUNTED(stick);
        WriteArchive(scratch.path, archive);
        const PROGRAM_RESULT result = RunVarnlake(stick.mountPath, {scratch.path, "out", workers});
        EXPECT_EQ(result.out, lines + "[5/5]\n");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(ReadFile(stick.mountPath + "/log.txt"), lines);
        // One file of each name, under the name of the record that made it last; one folder.
        EXPECT_EQ(
            ListTree(stick.mountPath + "/out"),
            (TREE{
                {"Dir/", ""}, {"Dir/x.bin", "lower"}, {"Dir/y.bin", "only"}, {"a.bin", "second"}}));
    }
}

// Unpacked into the archive's own folder, which is the current one: records named like the
// table, the image and log.txt in another case are the run's own files, left whole.
TEST_P(UsbStick, NeverWritesTheRunsOwnFilesUnderAnotherCase) {
    SCRATCH_DIR scratch;
    STICK_DISK stick(GetParam(), scratch.path);
    SKIP_UNLESS_STICK_MOUNTED(stick);
    const ARCHIVE archive =
        BuildArchive({File("dds3.img", "member image", 1), File("Dds3.Ddt", "member table", 2),
                      File("LOG.TXT", "member log", 3), File("ok", "k", 4)});
    WriteArchive(stick.mountPath, archive);
    const PROGRAM_RESULT result = RunVarnlake(stick.mountPath, {});
    const std::string root = fs::canonical(stick.mountPath).string();
    const std::string lines = root + "\\dds3.img(12) - SAME FILE AS DDS3.IMG\n" + root +
                              "\\Dds3.Ddt(12) - SAME FILE AS DDS3.DDT\n" + root +
                              "\\LOG.TXT(10) - SAME FILE AS log.txt\n" + root + "\\ok(1) - OK\n";
    EXPECT_EQ(result.out, lines + "[4/4]\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(ReadFile(stick.mountPath + "/DDS3.IMG"), archive.image);
    EXPECT_EQ(ReadFile(stick.mountPath + "/DDS3.DDT"), archive.table);
    EXPECT_EQ(ReadFile(stick.mountPath + "/log.txt"), lines);
}

// The run's own files reached through a folder named in another case, which these drivers
// number apart: members that come to them, to log.txt or to the folder of either are
// SAME FILE AS, the archive and log.txt left whole, however the output folder or a table
// folder reaches them.
TEST_P(UsbStick, NeverWritesTheRunsOwnFilesThroughAFolderInAnotherCase) {
    const ARCHIVE members =
        BuildArchive({File("DDS3.IMG", "member image", 1), File("DDS3.DDT", "member table", 2),
                      Folder("sub", {File("LOG.TXT", "member log", 3)}), File("ok", "k", 4)});
    const ARCHIVE nested =
        BuildArchive({Folder("game", {File("DDS3.IMG", "member image", 1), File("x", "x", 2)})});
    const struct {
        const char* what;
        const ARCHIVE& archive;
        const char* cwd;  // below the stick, made
        std::vector<std::string> args;
        std::string lines;
    } cases[] = {
        {"into the archive's folder in another case",
         members,
         "SUB",
         {"../GAME", "../game"},
         "../game\\DDS3.IMG(12) - SAME FILE AS ../GAME:\\DDS3.IMG\n"
         "../game\\DDS3.DDT(12) - SAME FILE AS ../GAME:\\DDS3.DDT\n"
         "../game\\sub\\LOG.TXT(10) - OK\n"
         "../game\\ok(1) - OK\n"},
        {"into the folder above, a table folder in another case",
         nested,
         "SUB",
         {"../GAME", ".."},
         "..\\game\\DDS3.IMG(12) - SAME FILE AS ../GAME:\\DDS3.IMG\n"
         "..\\game\\x(1) - OK\n"},
        {"log.txt through a table folder in another case",
         members,
         "SUB",
         {"../GAME", ".."},
         "..\\DDS3.IMG(12) - OK\n"
         "..\\DDS3.DDT(12) - OK\n"
         "..\\sub\\LOG.TXT(10) - SAME FILE AS log.txt\n"
         "..\\ok(1) - OK\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* workers : {"-j1", "-j8"}) {
            SCOPED_TRACE(workers);
            SCRATCH_DIR scratch;
            STICK_DISK stick(GetParam(), scratch.path);
            SKIP_UNLESS_STICK_MOUNTED(stick);
            fs::create_directories(stick.mountPath + "/GAME");
            fs::create_directories(stick.mountPath + "/" + c.cwd);
            WriteArchive(stick.mountPath + "/GAME", c.archive);
            std::vector<std::string> args = c.args;
            args.push_back(workers);
            const PROGRAM_RESULT result = RunVarnlake(stick.mountPath + "/" + c.cwd, args);
            const size_t files =
                static_cast<size_t>(std::count(c.lines.begin(), c.lines.end(), '\n'));
            EXPECT_EQ(result.out,
                      c.lines + "[" + std::to_string(files) + "/" + std::to_string(files) + "]\n");
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(ReadFile(stick.mountPath + "/GAME/DDS3.IMG"), c.archive.image);
            EXPECT_EQ(ReadFile(stick.mountPath + "/GAME/DDS3.DDT"), c.archive.table);
            EXPECT_EQ(ReadFile(stick.mountPath + "/" + c.cwd + "/log.txt"), c.lines);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, UsbStick,
                         testing::Values(STICK_FORMAT::exfat, STICK_FORMAT::fat),
                         [](const testing::TestParamInfo<STICK_FORMAT>& info) {
                             return std::string(FormatName(info.param));
                         });

}  // namespace
