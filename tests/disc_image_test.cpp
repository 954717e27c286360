// indrive as an ISO 9660 disc image file (made here with xorriso): a run from the image
// prints, logs and writes exactly what a run from a folder holding the same two files
// does, and an image that is no disc, or holds no archive, is a table that cannot be
// opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "io/archive.h"
#include "support/archive_writer.h"
#include "support/e2e.h"
#include "support/run_program.h"
#include "support/runs.h"
#include "support/skips.h"
#include "support/table_bytes.h"

namespace fs = std::filesystem;

namespace {

// An ISO image at `iso` of the folder `folder` as a PS2 disc has it: no Rock Ridge names,
// only ISO 9660 level 1 ones ("DDS3.DDT;1"), in lower case as written where `lowerCase`
// is set ("dds3.ddt;1").
void MakeIso(const std::string& folder, const std::string& iso, bool lowerCase = false) {
    std::vector<std::string> args = {"-as", "mkisofs", "-quiet", "--norock", "-o", iso};
    if (lowerCase) args.push_back("-allow-lowercase");
    args.push_back(folder);
    const PROGRAM_RESULT made = RunProgram("xorriso", args, "/");
    ASSERT_EQ(made.status, 0) << made.err;
}

class DiscImage : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOLS("xorriso");
    }
};

// The same archive from a folder and from an image: every byte of output the same, and the
// image file untouched.
TEST_F(DiscImage, UnpacksAsFromAFolder) {
    const struct {
        const char* what;
        ARCHIVE archive;
        bool lowerCase;
    } cases[] = {
        {"the main tree", BuildArchive(MainTree(), '\xA5'), false},
        {"names in lower case", BuildArchive(MainTree()), true},
        {"refused names and deep folders",
         BuildArchive({Folder("..", {File("x", Bytes(3000, 1))}), File("keep", Bytes(70, 2)),
                       Folder("a", {Folder("b", {Folder("c", {File("d", Bytes(5000, 3))})})})}),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RUN_DIR dir;
        WriteArchive(dir.Disc(), c.archive);
        if (c.lowerCase) {
            fs::rename(dir.path + "/disc/DDS3.DDT", dir.path + "/disc/dds3.ddt");
            fs::rename(dir.path + "/disc/DDS3.IMG", dir.path + "/disc/dds3.img");
        }
        MakeIso(dir.Disc(), dir.path + "/disc.iso", c.lowerCase);
        const std::string isoBefore = ReadFile(dir.path + "/disc.iso");
        if (c.lowerCase) {
            fs::rename(dir.path + "/disc/dds3.ddt", dir.path + "/disc/DDS3.DDT");
            fs::rename(dir.path + "/disc/dds3.img", dir.path + "/disc/DDS3.IMG");
        }

        RUN_DIR fromFolder, fromImage;
        const UNPACK_RESULT folder = Unpack(fromFolder, {dir.Disc(), "out"});
        const UNPACK_RESULT image = Unpack(fromImage, {dir.path + "/disc.iso", "out"});
        EXPECT_EQ(image.out, folder.out);
        EXPECT_EQ(image.err, folder.err);
        EXPECT_EQ(image.status, folder.status);
        EXPECT_EQ(image.log, folder.log);
        EXPECT_EQ(image.tree, folder.tree);
        EXPECT_NE(folder.out, "");
        EXPECT_EQ(ReadFile(dir.path + "/disc.iso"), isoBefore);
    }
}

// A disc in its drive, or an image attached to a loop device, is a block device that holds
// the same image: it unpacks and lists as the image file does. Attaching takes root and
// loop devices; elsewhere the test is skipped.
TEST_F(DiscImage, ReadsABlockDeviceAsTheImageItHolds) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive(MainTree(), '\xA5'));
    MakeIso(dir.Disc(), dir.path + "/disc.iso");
    const PROGRAM_RESULT attached =
        RunProgram("losetup", {"--find", "--show", "--read-only", dir.path + "/disc.iso"}, "/");
    SKIP_WHERE_UNABLE(attached.status != 0 || attached.out.empty(),
                      "cannot attach a loop device here: " + attached.err);
    const std::string device = attached.out.substr(0, attached.out.find('\n'));

    RUN_DIR fromFile, fromDevice;
    const UNPACK_RESULT file = Unpack(fromFile, {dir.path + "/disc.iso", "out"});
    const UNPACK_RESULT onDevice = Unpack(fromDevice, {device, "out"});
    const PROGRAM_RESULT listed = RunVarnpack(dir.path, {"list", device});
    const PROGRAM_RESULT listedFile = RunVarnpack(dir.path, {"list", "disc.iso"});
    RunProgram("losetup", {"--detach", device}, "/");

    EXPECT_EQ(onDevice.status, 0);
    EXPECT_EQ(onDevice.out, file.out);
    EXPECT_EQ(onDevice.log, file.log);
    EXPECT_EQ(onDevice.tree, file.tree);
    EXPECT_EQ(onDevice.tree, TreeOf(MainTree()));
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, listedFile.out);
}

TEST_F(DiscImage, ListsTheArchiveInsideAnImage) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive(MainTree()));
    MakeIso(dir.Disc(), dir.path + "/disc.iso");
    const PROGRAM_RESULT folder = RunVarnpack(dir.path, {"list", "disc"});
    const PROGRAM_RESULT image = RunVarnpack(dir.path, {"list", "disc.iso"});
    EXPECT_EQ(image.out, folder.out);
    EXPECT_EQ(image.status, 0);
}

// Images that hold no readable archive stop the run as a missing file does; one cut short
// inside the image's files gives the READ ERROR lines of a short image.
TEST_F(DiscImage, HandlesImagesWithoutAnArchive) {
    RUN_DIR dir;
    fs::create_directories(dir.path + "/other");
    fs::create_directories(dir.path + "/halfway");
    WriteArchive(dir.Disc(), BuildArchive(MainTree()));
    WriteFile(dir.path + "/other/README.TXT", "no archive here");
    MakeIso(dir.Disc(), dir.path + "/disc.iso");
    MakeIso(dir.path + "/other", dir.path + "/other.iso");
    WriteFile(dir.path + "/halfway/DDS3.DDT", BuildArchive(MainTree()).table);
    MakeIso(dir.path + "/halfway", dir.path + "/table-only.iso");
    WriteFile(dir.path + "/text.iso", std::string(70000, 't'));
    const std::string whole = ReadFile(dir.path + "/disc.iso");
    WriteFile(dir.path + "/head.iso", whole.substr(0, 16 * 2048));  // no volume descriptor
    // Cut 100 bytes into first.bin, the image's second file.
    const size_t firstBin = whole.find(Bytes(3000, 1));
    ASSERT_NE(firstBin, std::string::npos);
    WriteFile(dir.path + "/cut.iso", whole.substr(0, firstBin + 100));

    // Each says why: no disc image at all, or one that lacks a file.
    const struct {
        const char* iso;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {"text.iso", "text.iso:\\DDS3.DDT - CANNOT OPEN\n",
         "text.iso - NOT AN ISO 9660 DISC IMAGE\n", 1},
        {"head.iso", "head.iso:\\DDS3.DDT - CANNOT OPEN\n",
         "head.iso - NOT AN ISO 9660 DISC IMAGE\n", 1},
        {"other.iso", "other.iso:\\DDS3.DDT - CANNOT OPEN\n",
         "other.iso - A DISC IMAGE WITHOUT DDS3.DDT IN ITS ROOT FOLDER\n", 1},
        {"table-only.iso", "table-only.iso:\\DDS3.IMG - CANNOT OPEN\n",
         "table-only.iso - A DISC IMAGE WITHOUT DDS3.IMG IN ITS ROOT FOLDER\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iso);
        WriteFile(dir.path + "/log.txt", "old");
        const PROGRAM_RESULT result = RunVarnlake(dir.path, {c.iso, "out"});
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
    }
    // The folder that holds disc images, given for one of them, names the first.
    const PROGRAM_RESULT folder = RunVarnlake(dir.path, {".", "out"});
    EXPECT_EQ(folder.out, ".:\\DDS3.DDT - CANNOT OPEN\n");
    EXPECT_EQ(folder.err, ". - NO DDS3.DDT IN THIS FOLDER; IT HOLDS THE DISC IMAGE ./cut.iso\n");
    EXPECT_EQ(folder.status, 1);

    const PROGRAM_RESULT cut = RunVarnlake(dir.path, {"cut.iso", "out"});
    EXPECT_EQ(cut.out,
              "out\\data\\deep\\z.bin(0) - OK\n"
              "out\\data\\a.bin(10) - OK\n"
              "out\\first.bin(3000) - OK\n"
              "out\\first.bin(3000) - READ ERROR\n"
              "out\\data\\b.bin(2048) - OK\n"
              "out\\data\\b.bin(2048) - READ ERROR\n"
              "out\\last.bin(2049) - OK\n"
              "out\\last.bin(2049) - READ ERROR\n"
              "[5/5]\n");
    EXPECT_EQ(cut.status, 2);
    EXPECT_EQ(ReadFile(dir.Out() + "/first.bin"), Bytes(3000, 1).substr(0, 100));
}

// Two files in an image that could each be the archive's image (or table), by Rock Ridge,
// Joliet or lower-case ISO 9660 names, are none: which is meant cannot be told, and read as
// one image of two extents they would give every file wrong. varnlake, list and pack --like
// alike say that the file cannot be opened.
TEST_F(DiscImage, TakesNoFileOfTwoThatCouldBeTheArchives) {
    const ARCHIVE archive = BuildArchive(MainTree(), '\xA5');
    const struct {
        const char* what;
        std::vector<std::string> options;  // for xorriso -as mkisofs
        const char* second;                // beside the two files of the archive
        std::string contents;
        std::string line;
    } cases[] = {
        {"Rock Ridge names",
         {"-R"},
         "dds3.img",
         archive.image,
         "disc.iso:\\DDS3.IMG - CANNOT OPEN\n"},
        {"lower-case ISO 9660 names",
         {"--norock", "-allow-lowercase"},
         "dds3.img",
         archive.image,
         "disc.iso:\\DDS3.IMG - CANNOT OPEN\n"},
        {"Joliet names",
         {"--norock", "-J"},
         "dds3.img",
         archive.image,
         "disc.iso:\\DDS3.IMG - CANNOT OPEN\n"},
        {"two tables, Rock Ridge names",
         {"-R"},
         "dds3.ddt",
         archive.table,
         "disc.iso:\\DDS3.DDT - CANNOT OPEN\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SCRATCH_DIR dir;
        fs::create_directories(dir.path + "/disc");
        fs::create_directories(dir.path + "/tree");
        WriteArchive(dir.path + "/disc", archive);
        WriteFile(dir.path + "/disc/" + c.second, c.contents);
        std::vector<std::string> args = {"-as", "mkisofs", "-quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-o", "disc.iso", "disc"});
        const PROGRAM_RESULT made = RunProgram("xorriso", args, dir.path);
        ASSERT_EQ(made.status, 0) << made.err;
        const std::vector<std::vector<std::string>> runs = {
            {VARNLAKE_BINARY, "disc.iso", "out"},
            {VARNPACK_BINARY, "list", "disc.iso"},
            {VARNPACK_BINARY, "pack", "tree", "new", "--like", "disc.iso"},
        };
        for (const std::vector<std::string>& run : runs) {
            SCOPED_TRACE(run[1]);
            const PROGRAM_RESULT result =
                RunProgram(run[0], std::vector<std::string>(run.begin() + 1, run.end()), dir.path);
            EXPECT_EQ(result.out, c.line);
            // Said of the disc image (which of the two names libiso9660 gives depends on the
            // tree it reads).
            EXPECT_EQ(result.err.compare(0, 28, "disc.iso - A DISC IMAGE WITH"), 0) << result.err;
            EXPECT_EQ(result.status, 1);
        }
        EXPECT_FALSE(fs::exists(dir.path + "/out"));
        EXPECT_FALSE(fs::exists(dir.path + "/new"));
    }
}

// An image whose trees name two files DDS3.IMG (ISO 9660 names one, Rock Ridge's or UDF's
// the other) is read by one system as the one and by another as the other: every job
// refuses it with one line, before anything is made or written.
TEST_F(DiscImage, RefusesAnImageWhoseTreesNameOtherFiles) {
    const ARCHIVE archive = BuildArchive(MainTree(), '\xA5');
    const struct {
        const char* what;
        std::vector<std::string> make;  // the program and its options before -o
        std::string prefix;             // what stands before each name in the tree changed
    } cases[] = {
        {"Rock Ridge",
         {"xorriso", "-as", "mkisofs", "-quiet", "-R"},
         std::string("NM\x0D\x01\x00", 5)},
        {"UDF", {"genisoimage", "-quiet", "-udf"}, "\x08"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SCRATCH_DIR dir;
        fs::create_directories(dir.path + "/disc");
        fs::create_directories(dir.path + "/tree");
        WriteArchive(dir.path + "/disc", archive);
        WriteFile(dir.path + "/disc/DDS3.BAK", Bytes(archive.image.size(), 9));
        std::vector<std::string> args(c.make.begin() + 1, c.make.end());
        args.insert(args.end(), {"-o", "disc.iso", "disc"});
        const PROGRAM_RESULT made = RunProgram(c.make[0], args, dir.path);
        ASSERT_EQ(made.status, 0) << made.err;
        std::string image = ReadFile(dir.path + "/disc.iso");
        const size_t a = image.find(c.prefix + "DDS3.IMG");
        const size_t b = image.find(c.prefix + "DDS3.BAK");
        ASSERT_NE(a, std::string::npos);
        ASSERT_NE(b, std::string::npos);
        image.replace(a + c.prefix.size(), 8, "DDS3.BAK");
        image.replace(b + c.prefix.size(), 8, "DDS3.IMG");
        WriteFile(dir.path + "/disc.iso", image);
        const std::vector<std::vector<std::string>> runs = {
            {VARNLAKE_BINARY, "disc.iso", "out"},
            {VARNPACK_BINARY, "list", "disc.iso"},
            {VARNPACK_BINARY, "list", "--sums", "disc.iso"},
            {VARNPACK_BINARY, "pack", "tree", "new", "--like", "disc.iso"},
            {VARNPACK_BINARY, "patch", "disc.iso", "tree", "new.iso"},
        };
        for (const std::vector<std::string>& run : runs) {
            SCOPED_TRACE(run[1]);
            const PROGRAM_RESULT result =
                RunProgram(run[0], std::vector<std::string>(run.begin() + 1, run.end()), dir.path);
            EXPECT_EQ(result.out, "disc.iso - TREES DISAGREE ON DDS3.IMG\n");
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.status, 1);
        }
        EXPECT_FALSE(fs::exists(dir.path + "/out"));
        EXPECT_FALSE(fs::exists(dir.path + "/new"));
        EXPECT_FALSE(fs::exists(dir.path + "/new.iso"));
        EXPECT_FALSE(fs::exists(dir.path + "/log.txt"));
    }
}

// A disc that keeps a copy of the archive in a folder below the root (an author's backup) is
// the root's archive to every job: patching it puts the tree's files into the root's two
// files, and the copies stay as they were.
TEST_F(DiscImage, TakesOnlyTheRootsArchiveWhereAFolderHoldsACopy) {
    const ARCHIVE archive = BuildArchive(MainTree());
    const struct {
        const char* what;
        std::vector<std::string> make;  // the program and its options before -o
    } cases[] = {
        {"ISO 9660 and Rock Ridge", {"xorriso", "-as", "mkisofs", "-quiet", "-R"}},
        {"ISO 9660 and UDF", {"genisoimage", "-quiet", "-udf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SCRATCH_DIR dir;
        fs::create_directories(dir.path + "/disc/BACKUP");
        WriteArchive(dir.path + "/disc", archive);
        WriteArchive(dir.path + "/disc/BACKUP", archive);
        std::vector<std::string> args(c.make.begin() + 1, c.make.end());
        args.insert(args.end(), {"-o", "disc.iso", "disc"});
        const PROGRAM_RESULT made = RunProgram(c.make[0], args, dir.path);
        ASSERT_EQ(made.status, 0) << made.err;
        const PROGRAM_RESULT unpacked = RunProgram(VARNLAKE_BINARY, {"disc.iso", "tree"}, dir.path);
        ASSERT_EQ(unpacked.status, 0) << unpacked.out << unpacked.err;
        const PROGRAM_RESULT patched =
            RunProgram(VARNPACK_BINARY, {"patch", "disc.iso", "tree", "new.iso"}, dir.path);
        EXPECT_EQ(patched.status, 0) << patched.out << patched.err;
        const PROGRAM_RESULT again = RunProgram(VARNLAKE_BINARY, {"new.iso", "again"}, dir.path);
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_EQ(ListTree(dir.path + "/again"), ListTree(dir.path + "/tree"));
    }
}

// A DDS3.IMG over 4 GiB, which an image holds as one file of two extents, is read across
// them: a file that crosses from the first extent into the second comes out whole, and so
// does one in the second. The image file is sparse, and so is the disc image made of it.
TEST_F(DiscImage, ReadsAnImageOfTwoExtentsAsOne) {
    RUN_DIR dir;
    // a and b fill the first 4 GiB but for a sector; c crosses the end of the first extent
    // (4 GiB - 2048, where xorriso ends it), d is in the second.
    const int64_t cStart = 4294963200, dStart = 4294969344;
    std::string table;
    PutRecord(table, 0, 0, 0, -4);
    PutRecord(table, 12, 60, 1, 2147483647);
    PutRecord(table, 24, 62, 2, 2147479552);
    PutRecord(table, 36, 64, 3, 5000);
    PutRecord(table, 48, 66, 4, 100);
    PutName(table, 60, "a");
    PutName(table, 62, "b");
    PutName(table, 64, "c");
    PutName(table, 66, "d");
    WriteFile(dir.Disc() + "/DDS3.DDT", table);
    const std::string c = Bytes(5000, 3), d = Bytes(100, 4);
    const int fd = open((dir.Disc() + "/DDS3.IMG").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, c.data(), c.size(), cStart), static_cast<ssize_t>(c.size()));
    EXPECT_EQ(pwrite(fd, d.data(), d.size(), dStart), static_cast<ssize_t>(d.size()));
    close(fd);
    const PROGRAM_RESULT made = RunProgram(
        "sh",
        {"-c",
         "xorriso -file_size_limit off -- -as mkisofs -quiet --norock -iso-level 3 -o - disc | "
         "dd of=disc.iso bs=1M iflag=fullblock conv=sparse status=none"},
        dir.path);
    ASSERT_EQ(made.status, 0) << made.err;

    const PROGRAM_RESULT listed = RunVarnpack(dir.path, {"list", "disc.iso"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find(" bytes of image, DDS3.IMG has 4294969444\n"), std::string::npos)
        << listed.out;
    const UNPACK_RESULT unpacked = Unpack(dir, {"disc.iso", "out", "c", "d"});
    EXPECT_EQ(unpacked.out, "out\\c(5000) - OK\nout\\d(100) - OK\n[2/2]\n");
    EXPECT_EQ(unpacked.status, 0);
    EXPECT_EQ(unpacked.tree, (TREE{{"c", c}, {"d", d}}));
}

}  // namespace

// The README's loop for a changed file: unpack the disc image, change a file, pack over the
// image, put the two new files into a copy of the image with xorriso, and unpack that copy:
// the disc's tree with the one file changed, the disc's other files kept. Packed over the
// image with nothing changed, the two files are the disc's own.
TEST_F(DiscImage, TakesAChangedFileBackIntoACopyOfTheImage) {
    RUN_DIR dir;
    fs::create_directories(dir.path + "/empty");
    WriteArchive(dir.Disc(), BuildArchive(MainTree(), '\xA5'));
    const std::string config = "BOOT2 = cdrom0:\\SLUS_000.00;1\n";
    WriteFile(dir.Disc() + "/SYSTEM.CNF", config);
    MakeIso(dir.Disc(), dir.path + "/disc.iso");

    PROGRAM_RESULT run = RunVarnpack(dir.path, {"pack", "empty", "same", "--like", "disc.iso"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(dir.path + "/same/DDS3.DDT"), ReadFile(dir.Disc() + "/DDS3.DDT"));
    EXPECT_EQ(ReadFile(dir.path + "/same/DDS3.IMG"), ReadFile(dir.Disc() + "/DDS3.IMG"));

    ASSERT_EQ(RunVarnlake(dir.path, {"disc.iso", "tree"}).status, 0);
    WriteFile(dir.path + "/tree/data/b.bin", Bytes(5000, 7));
    run = RunVarnpack(dir.path, {"pack", "tree", "new", "--like", "disc.iso"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "5 files, 2 folders, 10059 bytes; 5 from the tree, 0 from the original\n");
    EXPECT_EQ(run.status, 0);
    run = RunProgram("xorriso",
                     {"-rockridge", "off", "-indev", "disc.iso", "-outdev", "new.iso",
                      "-compliance", "no_emul_toc", "-boot_image", "any", "keep", "-update",
                      "new/DDS3.DDT", "/DDS3.DDT", "-update", "new/DDS3.IMG", "/DDS3.IMG"},
                     dir.path);
    ASSERT_EQ(run.status, 0) << run.err;

    const UNPACK_RESULT unpacked = Unpack(dir, {"new.iso", "out"});
    EXPECT_EQ(unpacked.status, 0);
    TREE changed = TreeOf(MainTree());
    for (auto& item : changed) {
        if (item.first == "data/b.bin") item.second = Bytes(5000, 7);
    }
    EXPECT_EQ(unpacked.tree, changed);
    run = RunProgram("xorriso",
                     {"-osirrox", "on", "-indev", "new.iso", "-extract", "/SYSTEM.CNF", "cnf"},
                     dir.path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(dir.path + "/cnf"), config);
}
