// What the run writes into an output folder that is not empty: an entry in the way of the
// tree (a link of either kind, a file, a FIFO) is replaced, never followed or opened, so
// nothing outside the output folder changes; the run's own table, image and log are never
// written; and outpaths that name no folder yet, or none at all, are handled before
// anything is made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/archive_writer.h"
#include "support/e2e.h"
#include "support/run_program.h"
#include "support/runs.h"

namespace fs = std::filesystem;

namespace {

// A run folder with, beside the disc and the output folder, a folder `elsewhere` that
// holds a user's file, which no run may touch.
struct SAFETY_DIR : RUN_DIR {
    SAFETY_DIR() {
        fs::create_directory(Elsewhere());
        WriteFile(Elsewhere() + "/notes", "mine");
    }
    std::string Elsewhere() const {
        return path + "/elsewhere";
    }
};

bool IsRegularFile(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// Whatever stands in the way of the tree in the output folder is replaced: the tree comes
// out whole, in real folders and files of its own, and the user's file elsewhere is as it
// was.
TEST(OutputSafety, ReplacesWhatStandsInTheWayAndFollowsNothing) {
    const struct {
        const char* what;
        std::function<void(const SAFETY_DIR&)> inTheWay;
    } cases[] = {
        {"a link to a folder where a folder goes",
         [](const SAFETY_DIR& d) {
             fs::create_directory_symlink("../elsewhere", d.Out() + "/data");
         }},
        {"a link to a file where a file goes",
         [](const SAFETY_DIR& d) { fs::create_symlink("../elsewhere/notes", d.Out() + "/a.bin"); }},
        {"a link to nothing where a file goes",
         [](const SAFETY_DIR& d) { fs::create_symlink("../elsewhere/none", d.Out() + "/a.bin"); }},
        {"a hard link where a file goes",
         [](const SAFETY_DIR& d) {
             fs::create_hard_link(d.Elsewhere() + "/notes", d.Out() + "/a.bin");
         }},
        {"a FIFO where a file goes",
         [](const SAFETY_DIR& d) { ASSERT_EQ(mkfifo((d.Out() + "/a.bin").c_str(), 0644), 0); }},
        {"a file where a folder goes",
         [](const SAFETY_DIR& d) { WriteFile(d.Out() + "/data", "old file"); }},
        {"a link to a file where a folder goes",
         [](const SAFETY_DIR& d) { fs::create_symlink("../elsewhere/notes", d.Out() + "/data"); }},
    };
    const std::vector<NODE> tree = {File("a.bin", "tree bytes"),
                                    Folder("data", {File("inside.bin", "inside")})};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SAFETY_DIR dir;
        WriteArchive(dir.Disc(), BuildArchive(tree));
        c.inTheWay(dir);
        const UNPACK_RESULT result = Unpack(dir);
        EXPECT_EQ(result.out, "out\\a.bin(10) - OK\nout\\data\\inside.bin(6) - OK\n[2/2]\n");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.tree, TreeOf(tree));
        EXPECT_TRUE(IsRegularFile(dir.Out() + "/a.bin"));
        EXPECT_FALSE(fs::is_symlink(dir.Out() + "/data"));
        EXPECT_EQ(ListTree(dir.Elsewhere()), (TREE{{"notes", "mine"}}));
    }
}

// A member whose place is the run's own table, image or log is left untouched and named;
// the rest of the run goes on, and the status says that not everything came out.
TEST(OutputSafety, NeverWritesTheRunsOwnFiles) {
    // Unpacked into the disc folder itself: members named like the archive's two files.
    {
        SAFETY_DIR dir;
        const ARCHIVE archive = BuildArchive(
            {File("DDS3.IMG", "member image"), File("DDS3.DDT", "member table"), File("ok", "k")});
        WriteArchive(dir.Disc(), archive);
        const PROGRAM_RESULT result = RunVarnlake(dir.path, {"disc", "disc"});
        const std::string lines =
            "disc\\DDS3.IMG(12) - SAME FILE AS disc:\\DDS3.IMG\n"
            "disc\\DDS3.DDT(12) - SAME FILE AS disc:\\DDS3.DDT\n"
            "disc\\ok(1) - OK\n";
        EXPECT_EQ(result.out, lines + "[3/3]\n");
        EXPECT_EQ(dir.Log(), lines);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(ReadFile(dir.Disc() + "/DDS3.IMG"), archive.image);
        EXPECT_EQ(ReadFile(dir.Disc() + "/DDS3.DDT"), archive.table);
    }
    // Unpacked into the current directory: a member log.txt at the root is the run's log.
    {
        SAFETY_DIR dir;
        WriteArchive(dir.Disc(), BuildArchive({File("log.txt", "member log"), File("ok", "k")}));
        const std::string cwd = fs::canonical(dir.path).string();
        const PROGRAM_RESULT result = RunVarnlake(dir.path, {"disc"});
        const std::string lines =
            cwd + "\\log.txt(10) - SAME FILE AS log.txt\n" + cwd + "\\ok(1) - OK\n";
        EXPECT_EQ(result.out, lines + "[2/2]\n");
        EXPECT_EQ(dir.Log(), lines);
        EXPECT_EQ(result.status, 2);
    }
    // A hard link in the output folder to the image is the image too.
    {
        SAFETY_DIR dir;
        const ARCHIVE archive = BuildArchive({File("x.bin", "member x")});
        WriteArchive(dir.Disc(), archive);
        fs::create_hard_link(dir.Disc() + "/DDS3.IMG", dir.Out() + "/x.bin");
        const PROGRAM_RESULT result = RunVarnlake(dir.path, {"disc", "out"});
        EXPECT_EQ(result.out, "out\\x.bin(8) - SAME FILE AS disc:\\DDS3.IMG\n[1/1]\n");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(ReadFile(dir.Disc() + "/DDS3.IMG"), archive.image);
    }
    // log.txt that is the image under another name stops the run before anything is made.
    {
        SAFETY_DIR dir;
        const ARCHIVE archive = BuildArchive({Folder("sub", {File("a", "a")})});
        WriteArchive(dir.Disc(), archive);
        fs::create_hard_link(dir.Disc() + "/DDS3.IMG", dir.path + "/log.txt");
        const UNPACK_RESULT result = Unpack(dir);
        EXPECT_EQ(result.out, "log.txt - SAME FILE AS disc:\\DDS3.IMG\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(ReadFile(dir.Disc() + "/DDS3.IMG"), archive.image);
        EXPECT_EQ(result.tree, TREE{});
    }
    // log.txt that is a link is replaced, not written through.
    {
        SAFETY_DIR dir;
        WriteArchive(dir.Disc(), BuildArchive({File("a", "a")}));
        fs::create_symlink("elsewhere/notes", dir.path + "/log.txt");
        const PROGRAM_RESULT result = RunVarnlake(dir.path, {"disc", "out"});
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(IsRegularFile(dir.path + "/log.txt"));
        EXPECT_EQ(dir.Log(), "out\\a(1) - OK\n");
        EXPECT_EQ(ListTree(dir.Elsewhere()), (TREE{{"notes", "mine"}}));
    }
}

// Outpaths that name no folder yet are made, parents and all; one that cannot be made, or
// an empty one, stops the run before anything is made. A backslash at the end of an
// outpath is a byte of its name here, and only the lines leave it out.
TEST(OutputSafety, MakesAMissingOutpathAndRefusesAnEmptyOne) {
    const struct {
        const char* outpath;
        std::string out;
        int status;
        const char* madeFile;  // where the file lands, or null
    } cases[] = {
        {"new/deeper/out", "new/deeper/out\\a(1) - OK\n[1/1]\n", 0, "new/deeper/out/a"},
        {"disc/DDS3.DDT/out", "disc/DDS3.DDT/out - CANNOT OPEN\n", 1, nullptr},
        {"", "empty outpath - REFUSED\n", 1, nullptr},
        {"back\\", "back\\a(1) - OK\n[1/1]\n", 0, "back\\/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outpath);
        SAFETY_DIR dir;
        WriteArchive(dir.Disc(), BuildArchive({File("a", "a")}));
        WriteFile(dir.path + "/log.txt", "old\n");
        const PROGRAM_RESULT result = RunVarnlake(dir.path, {"disc", c.outpath});
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.status, c.status);
        if (c.madeFile != nullptr) {
            EXPECT_EQ(ReadFile(dir.path + "/" + c.madeFile), "a");
        } else {
            EXPECT_EQ(ListTree(dir.Out()), TREE{});
            EXPECT_FALSE(fs::exists(dir.path + "/disc/DDS3.DDT/out"));
        }
    }
}

}  // namespace
