// varnpack end to end: trees packed and unpacked again by varnlake come back byte for byte;
// what the format cannot hold is refused without touching the destination; list reads an
// archive as varnlake would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "support/archive_writer.h"
#include "support/e2e.h"
#include "support/run_program.h"
#include "support/runs.h"
#include "support/skips.h"
#include "support/small_disk.h"

namespace fs = std::filesystem;

namespace {

// A tree written on disk from a seed: nested folders that are never empty, names with
// Shift-JIS characters whose second byte is 0x5C, sizes on and around 2048-byte
// boundaries; and the line that ends the pack of it.
struct TREE_SHAPE {
    const char* name;
    unsigned seed;
    int files;
    int maxDepth;
    std::string summary;
};

void WriteRandomTree(const std::string& dir, const TREE_SHAPE& shape) {
    std::mt19937 random(shape.seed);
    const std::vector<std::string> pieces = {"a",        "b",        "Z",        "0",
                                             "_",        "-",        ".",        "x.bin",
                                             "\x95\x5C", "\x83\x5C", "\x82\xA0", "long-name"};
    const std::vector<size_t> sizes = {0, 1, 2047, 2048, 2049, 4095, 4096, 4097, 100};
    auto name = [&] {
        std::string n = "n";  // never only dots
        for (int i = std::uniform_int_distribution<>(1, 3)(random); i > 0; --i) {
            n += pieces[random() % pieces.size()];
        }
        return n;
    };
    std::vector<std::string> folders = {dir};
    std::vector<int> depths = {0};
    for (int i = 0; i < shape.files; ++i) {
        size_t at = random() % folders.size();
        if (depths[at] < shape.maxDepth && random() % 3 == 0) {
            const std::string folder = folders[at] + "/" + name() + std::to_string(i);
            fs::create_directory(folder);
            folders.push_back(folder);
            depths.push_back(depths[at] + 1);
            at = folders.size() - 1;
        }
        size_t size = sizes[random() % sizes.size()];
        if (random() % 10 == 0) size = random() % 300000;
        WriteFile(folders[at] + "/" + name() + std::to_string(i), Bytes(size, i));
    }
}

class RoundTrip : public testing::TestWithParam<TREE_SHAPE> {};

// Packed, then unpacked by varnlake, a tree comes back whole: every folder, name and
// byte; packing it again, on one worker, gives the same archive.
TEST_P(RoundTrip, UnpacksToTheTreeThatWasPacked) {
    PACK_DIR dir;
    const std::string& src = dir.src;
    WriteRandomTree(src, GetParam());
    const TREE tree = ListTree(src);
    fs::create_directory(dir.path + "/again");

    const PROGRAM_RESULT packed = Pack(src, dir.dest);
    EXPECT_EQ(packed.err, "");
    EXPECT_EQ(packed.status, 0);
    const std::string& summary = GetParam().summary;
    EXPECT_TRUE(
        packed.out.size() >= summary.size() &&
        packed.out.compare(packed.out.size() - summary.size(), std::string::npos, summary) == 0)
        << packed.out;
    EXPECT_EQ(Pack(src, dir.path + "/again", {"-j1"}).status, 0);
    EXPECT_EQ(ListTree(dir.dest), ListTree(dir.path + "/again"));

    const UNPACK_RESULT unpacked = UnpackInto(dir.dest, dir.path + "/out");
    EXPECT_EQ(unpacked.err, "");
    EXPECT_EQ(unpacked.status, 0);
    EXPECT_EQ(unpacked.tree, tree);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, RoundTrip,
    testing::Values(TREE_SHAPE{"Mixed", 1, 60, 4, "60 files, 13 folders, 970255 bytes\n"},
                    TREE_SHAPE{"Deep", 2, 120, 60, "120 files, 29 folders, 1391278 bytes\n"},
                    TREE_SHAPE{"Thousands", 3, 3000, 5,
                               "3000 files, 621 folders, 50904372 bytes\n"},
                    TREE_SHAPE{"Flat", 4, 40, 0, "40 files, 0 folders, 1377834 bytes\n"}),
    [](const testing::TestParamInfo<TREE_SHAPE>& info) { return info.param.name; });

// A tree as deep as varnlake unpacks (2,000 folders, paths of 8,000 bytes, past what one
// path may hold) packs back: plainly, on one worker and on many, and over the original,
// which it gives again byte for byte; the packed archive holds what the original does.
TEST(Varnpack, PacksBackATreeDeeperThanOnePathHolds) {
    NODE bottom = Folder("abc", {File("last", "at the bottom")});
    for (int level = 1; level < 2000; ++level) {
        std::vector<NODE> children = {bottom};
        if (level == 1000) children.push_back(File("middle", "half way"));
        bottom = Folder("abc", children);
    }
    const ARCHIVE archive = BuildArchive({bottom, File("top", "at the top")});
    RUN_DIR dir;
    WriteArchive(dir.Disc(), archive);
    ASSERT_EQ(RunVarnlake(dir.path, {"disc", "out"}).status, 0);
    const PROGRAM_RESULT sums = RunVarnpack(dir.path, {"list", "--sums", "disc"});
    ASSERT_EQ(sums.status, 0);
    for (const char* workers : {"-j1", "-j8"}) {
        SCOPED_TRACE(workers);
        const std::string dest = dir.path + "/packed" + workers;
        const PROGRAM_RESULT packed = Pack(dir.Out(), dest, {workers});
        EXPECT_EQ(packed.err, "");
        EXPECT_EQ(packed.status, 0);
        EXPECT_EQ(RunVarnpack(dir.path, {"list", "--sums", dest}).out, sums.out);
        const std::string like = dir.path + "/like" + workers;
        const PROGRAM_RESULT packedLike = Pack(dir.Out(), like, {"--like", dir.Disc(), workers});
        EXPECT_EQ(packedLike.err, "");
        EXPECT_EQ(packedLike.status, 0);
        EXPECT_TRUE(ReadFile(like + "/DDS3.DDT") == archive.table);
        EXPECT_TRUE(ReadFile(like + "/DDS3.IMG") == archive.image);
    }
}

// The workers that read the tree ahead of the image's one writer change nothing: the
// archive and every line are those of one worker, for files on both sides of the size they
// read ahead and more bytes of them than they hold at once, and packed over an original;
// nor do the workers that hash the files of list --sums.
TEST(Varnpack, PacksTheSameOnAnyNumberOfWorkers) {
    PACK_DIR dir;
    const size_t kMiB = 1 << 20;
    const std::vector<size_t> sizes = {0, 1, 2048, 2049, kMiB - 2, kMiB - 1, kMiB, kMiB + 1, 70000};
    for (int i = 0; i < 7; ++i) fs::create_directory(dir.src + "/" + std::to_string(i));
    for (int i = 0; i < 300; ++i) {
        const size_t size = i < 45 ? kMiB - 1 - static_cast<size_t>(i) : sizes[i % sizes.size()];
        WriteFile(dir.src + "/" + std::to_string(i % 7) + "/f" + std::to_string(i), Bytes(size, i));
    }
    const std::string original = dir.path + "/one";
    const PROGRAM_RESULT one = Pack(dir.src, original, {"-j1"});
    ASSERT_EQ(one.status, 0) << one.err;
    const TREE archive = ListTree(original);
    // Its sums, hashed on workers, come in the same order as on one.
    const PROGRAM_RESULT sums = RunVarnpack("/", {"list", "--sums", original});
    EXPECT_EQ(sums.status, 0);
    EXPECT_EQ(RunVarnpack("/", {"list", "--sums", original, "-j1"}).out, sums.out);

    // Some files of the tree changed: longer, shorter, across the size read ahead.
    const std::string changed = dir.path + "/changed";
    for (const int i : {3, 10, 44, 200}) {
        const std::string folder = changed + "/" + std::to_string(i % 7);
        fs::create_directories(folder);
        WriteFile(folder + "/f" + std::to_string(i), Bytes(i == 44 ? kMiB + 7 : 5000, i + 1));
    }
    const PROGRAM_RESULT likeOne =
        Pack(changed, dir.path + "/like-one", {"-j1", "--like", original});
    ASSERT_EQ(likeOne.status, 0) << likeOne.err;

    for (const char* workers : {"-j2", "-j16"}) {
        SCOPED_TRACE(workers);
        const std::string dest = dir.path + "/many" + workers;
        const PROGRAM_RESULT many = Pack(dir.src, dest, {workers});
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
        EXPECT_EQ(many.status, one.status);
        EXPECT_TRUE(ListTree(dest) == archive);
        const std::string likeDest = dir.path + "/like" + workers;
        const PROGRAM_RESULT likeMany = Pack(changed, likeDest, {"--like", original, workers});
        EXPECT_EQ(likeMany.out, likeOne.out);
        EXPECT_EQ(likeMany.err, likeOne.err);
        EXPECT_EQ(likeMany.status, likeOne.status);
        EXPECT_TRUE(ListTree(likeDest) == ListTree(dir.path + "/like-one"));
    }
}

// An archive whose keys are out of walk order, unpacked and packed again, unpacks to the
// same tree.
TEST(Varnpack, RepacksAnArchiveWithKeysOutOfWalkOrder) {
    PACK_DIR dir;
    WriteArchive(dir.original, BuildArchive(MainTree(), '\xA5'));
    const UNPACK_RESULT first = UnpackInto(dir.original, dir.src);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(first.tree, TreeOf(MainTree()));

    EXPECT_EQ(Pack(dir.src, dir.dest).status, 0);
    const UNPACK_RESULT second = UnpackInto(dir.dest, dir.path + "/second");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.tree, TreeOf(MainTree()));
}

// The README's sample archive is what varnpack makes of the committed sample tree.
TEST(Varnpack, MakesTheCommittedSampleArchive) {
    SCRATCH_DIR dir;
    const std::string examples = std::string(VARNLAKE_SOURCE_DIR) + "/examples";
    EXPECT_EQ(Pack(examples + "/sample-tree", dir.path).status, 0);
    EXPECT_EQ(ListTree(dir.path), ListTree(examples + "/sample"))
        << "pack examples/sample-tree into examples/sample again";
}

// Folders that would end up empty and symbolic links are left out with a warning; the
// rest is packed and the status is 2.
TEST(Varnpack, LeavesOutEmptyFoldersAndLinks) {
    PACK_DIR dir;
    const std::string& src = dir.src;
    fs::create_directories(src + "/empty");
    fs::create_directories(src + "/outer/inner");
    WriteFile(src + "/kept.bin", "kept");
    fs::create_symlink("kept.bin", src + "/link");
    const PROGRAM_RESULT packed = Pack(src, dir.dest);
    EXPECT_EQ(packed.err, src + "/empty - EMPTY FOLDER, SKIPPED\n" + src +
                              "/link - SYMBOLIC LINK, SKIPPED\n" + src +
                              "/outer/inner - EMPTY FOLDER, SKIPPED\n" + src +
                              "/outer - EMPTY FOLDER, SKIPPED\n");
    EXPECT_EQ(packed.out, "1 files, 0 folders, 4 bytes\n");
    EXPECT_EQ(packed.status, 2);
    const UNPACK_RESULT unpacked = UnpackInto(dir.dest, dir.path + "/out");
    EXPECT_EQ(unpacked.status, 0);
    EXPECT_EQ(unpacked.tree, (TREE{{"kept.bin", "kept"}}));
    EXPECT_EQ(unpacked.log, dir.path + "/out\\kept.bin(4) - OK\n");
}

// What the format cannot hold stops the pack before anything is written, and an archive
// already in the destination stays as it was.
TEST(Varnpack, StopsOnWhatTheFormatCannotHoldAndKeepsTheDestination) {
    const struct {
        const char* what;
        std::function<void(const std::string& src)> make;
        std::string line;  // after the source folder's path
    } cases[] = {
        {"a control byte", [](const std::string& src) { WriteFile(src + "/a\x01", "x"); },
         "/a\\x01 - NAME THAT VARNLAKE REFUSES\n"},
        {"only dots", [](const std::string& src) { WriteFile(src + "/...", "x"); },
         "/... - NAME THAT VARNLAKE REFUSES\n"},
        {"a backslash", [](const std::string& src) { WriteFile(src + "/a\\b", "x"); },
         "/a\\b - NAME THAT VARNLAKE REFUSES\n"},
        {"a file of 2 GiB",
         [](const std::string& src) {
             const int fd = open((src + "/huge").c_str(), O_WRONLY | O_CREAT, 0644);
             EXPECT_EQ(ftruncate(fd, off_t{1} << 31), 0);  // sparse
             close(fd);
         },
         "/huge - 2 GiB OR LARGER\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PACK_DIR dir;
        const std::string& src = dir.src;
        const std::string& dest = dir.dest;
        WriteFile(src + "/fine.bin", "fine");
        c.make(src);
        WriteArchive(dest, ARCHIVE{"old table", "old image"});
        const TREE before = ListTree(dest);
        const PROGRAM_RESULT packed = Pack(src, dest);
        EXPECT_EQ(packed.err, src + c.line);
        EXPECT_EQ(packed.out, "");
        EXPECT_EQ(packed.status, 1);
        EXPECT_EQ(ListTree(dest), before);
    }
}

// A file that cannot be read stops the pack part-way through the image, after the
// progress lines of the files before it, on one worker as on many (which have read files
// past it); the partial files go and the archive already there stays. Root reads every
// file, so the pack runs as nobody, from a copy of the program in the scratch folder: the
// build folder may lie where nobody cannot reach (a home folder of mode 700).
TEST(Varnpack, StopsOnAFileItCannotReadAndKeepsTheDestination) {
    PACK_DIR dir;
    const std::string& src = dir.src;
    const std::string& dest = dir.dest;
    const std::string program = dir.path + "/varnpack";
    fs::copy_file(VARNPACK_BINARY, program);
    for (int i = 100; i < 350; ++i) WriteFile(src + "/a" + std::to_string(i), Bytes(i * 10, i));
    WriteFile(src + "/secret", "x");
    WriteFile(src + "/z.bin", Bytes(5000, 1));
    WriteArchive(dest, ARCHIVE{"old table", "old image"});
    chmod(program.c_str(), 0755);
    chmod(src.c_str(), 0755);
    chmod(dest.c_str(), 0777);
    chmod(dir.path.c_str(), 0755);
    chmod((src + "/secret").c_str(), 0);
    const TREE before = ListTree(dest);
    for (const char* workers : {"-j1", "-j16"}) {
        SCOPED_TRACE(workers);
        const PROGRAM_RESULT packed = RunProgram(program, {"pack", src, dest, workers}, "/", [] {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
        });
        EXPECT_EQ(packed.out, "[100/252]\n[200/252]\n");
        EXPECT_EQ(packed.err, src + "/secret - CANNOT OPEN\n");
        EXPECT_EQ(packed.status, 1);
        EXPECT_EQ(ListTree(dest), before);
    }
}

// A destination that is missing is made with its parents; one that cannot be made is named.
TEST(Varnpack, MakesAMissingDestinationOrSaysItCannot) {
    PACK_DIR dir;
    WriteFile(dir.src + "/a.bin", "abc");
    const std::string made = dir.path + "/new/deeper";
    PROGRAM_RESULT packed = Pack(dir.src, made);
    EXPECT_EQ(packed.err, "");
    EXPECT_EQ(packed.status, 0);
    const TREE archive = ListTree(made);
    ASSERT_EQ(archive.size(), 2u);
    EXPECT_EQ(archive[0].first, "DDS3.DDT");
    EXPECT_EQ(archive[1].first, "DDS3.IMG");

    WriteFile(dir.path + "/file", "a file, no folder");
    const std::string impossible = dir.path + "/file/archive";
    packed = Pack(dir.src, impossible);
    EXPECT_EQ(packed.err, impossible + " - WRITE ERROR\n");
    EXPECT_EQ(packed.out, "");
    EXPECT_EQ(packed.status, 1);
}

// A destination that fills up while the image is written keeps its old archive.
TEST(Varnpack, KeepsTheDestinationWhenItFillsUp) {
    PACK_DIR dir;
    const std::string& src = dir.src;
    const std::string& dest = dir.dest;
    WriteFile(src + "/big.bin", Bytes(300000, 1));
    SMALL_DISK disk(dest, 65536);
    SKIP_UNLESS_MOUNTED(disk);
    WriteArchive(dest, ARCHIVE{"old table", "old image"});
    for (const char* workers : {"-j1", "-j16"}) {
        SCOPED_TRACE(workers);
        const PROGRAM_RESULT packed = Pack(src, dest, {workers});
        const TREE after = ListTree(dest);
        EXPECT_EQ(packed.err, dest + "/DDS3.IMG.partial - WRITE ERROR\n");
        EXPECT_EQ(packed.status, 1);
        EXPECT_EQ(after, (TREE{{"DDS3.DDT", "old table"}, {"DDS3.IMG", "old image"}}));
    }
}

// Sets the immutable flag of `path` (chattr +i), or clears it. Gives 0, or the errno of the
// call that failed: a file system without the flag, or a user who may not set it.
int MakeImmutable(const std::string& path, bool immutable) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    int flags = 0;
    int error = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        error = errno;
    } else {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
    }
    close(fd);
    return error;
}

// A destination whose DDS3.DDT or DDS3.IMG cannot be replaced (a folder stands there, or a
// file that may not be renamed) keeps its old pair whole, byte for byte, and no partial
// file: the image was never replaced alone. The immutable files need root and a file system
// that has the flag (the tmpfs of SMALL_DISK); elsewhere that half is skipped, except under
// CI.
TEST(Varnpack, KeepsTheOldPairWhenItCannotBeReplaced) {
    const struct {
        const char* what;
        const char* folder;     // made where a file of the pair would be
        const char* immutable;  // a file of the pair that may not be renamed
    } cases[] = {
        {"a folder named DDS3.DDT", "DDS3.DDT", nullptr},
        {"a folder named DDS3.IMG", "DDS3.IMG", nullptr},
        {"DDS3.DDT immutable", nullptr, "DDS3.DDT"},
        {"DDS3.IMG immutable", nullptr, "DDS3.IMG"},
    };
    std::string cannotMark;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PACK_DIR dir;
        const std::string& dest = dir.dest;
        for (int i = 0; i < 3; ++i) WriteFile(dir.src + "/f" + std::to_string(i), Bytes(100, i));
        std::unique_ptr<SMALL_DISK> disk;
        if (c.immutable != nullptr) {
            disk.reset(new SMALL_DISK(dest, 1 << 20));
            if (!disk->mounted) {
                cannotMark = std::string("cannot mount a tmpfs: ") + strerror(disk->error);
                continue;
            }
        }
        WriteFile(dest + "/DDS3.DDT", "old table");
        WriteFile(dest + "/DDS3.IMG", "old image");
        if (c.folder != nullptr) {
            fs::remove(dest + "/" + c.folder);
            fs::create_directory(dest + "/" + c.folder);
            WriteFile(dest + "/" + c.folder + "/inside", "kept");
        }
        if (c.immutable != nullptr) {
            const int error = MakeImmutable(dest + "/" + c.immutable, true);
            if (error != 0) {
                cannotMark = std::string("cannot make a file immutable: ") + strerror(error);
                continue;
            }
        }
        const TREE before = ListTree(dest);
        for (const char* workers : {"-j1", "-j16"}) {
            SCOPED_TRACE(workers);
            const PROGRAM_RESULT packed = Pack(dir.src, dest, {workers});
            EXPECT_EQ(packed.err, dest + " - CANNOT REPLACE THE ARCHIVE\n");
            EXPECT_EQ(packed.out, "");
            EXPECT_EQ(packed.status, 1);
            EXPECT_EQ(ListTree(dest), before);
        }
        if (c.immutable != nullptr) MakeImmutable(dest + "/" + c.immutable, false);
    }
    SKIP_WHERE_MISSING(cannotMark.empty() ? "" : "the immutable files: " + cannotMark);
}

// A DEST_DIR that the tree holds (SRC_DIR itself, another spelling of it, a folder below it)
// has its own files left out, said once: packing again gives the archive of the tree alone,
// never one that holds the last, with pack --like too; DEST_DIR is no empty folder of the
// tree. What a pack leaves there for a while (.partial, .previous) is its own too.
TEST(Varnpack, LeavesOutTheArchiveItWrites) {
    const struct {
        const char* what;
        const char* dest;  // below the scratch folder
        const char* spelled;
        std::vector<std::string> leftOver;  // in the destination before the first pack
        bool like;
    } cases[] = {
        {"DEST_DIR is SRC_DIR", "/src", "/src", {}, false},
        {"another spelling of it", "/src", "/link/.", {}, false},
        {"a folder below it", "/src/archive", "/src/archive", {}, false},
        {"what a pack cut short left",
         "/src",
         "/src",
         {"DDS3.DDT.partial", "DDS3.IMG.previous"},
         false},
        {"over an original", "/src", "/src", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PACK_DIR dir;
        WriteFile(dir.src + "/a.bin", Bytes(3000, 1));
        fs::create_directories(dir.src + "/sub");
        WriteFile(dir.src + "/sub/b.bin", "b");
        fs::create_directory_symlink(dir.src, dir.path + "/link");
        ASSERT_EQ(Pack(dir.src, dir.dest).status, 0);
        const TREE archive = ListTree(dir.dest);
        fs::create_directories(dir.path + c.dest);
        for (const std::string& file : c.leftOver) WriteFile(dir.path + c.dest + "/" + file, "x");
        std::vector<std::string> options;
        if (c.like) options = {"--like", dir.dest};
        const std::string line = dir.path + c.spelled + " - THE ARCHIVE ITSELF, NOT PACKED\n";
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const PROGRAM_RESULT packed = Pack(dir.src, dir.path + c.spelled, options);
            EXPECT_EQ(packed.err, round == 0 && c.leftOver.empty() ? "" : line);
            EXPECT_EQ(packed.status, 0);
            EXPECT_EQ(ReadFile(dir.path + c.dest + "/DDS3.DDT"), archive[0].second);
            EXPECT_EQ(ReadFile(dir.path + c.dest + "/DDS3.IMG"), archive[1].second);
        }
    }
}

// --help and --version count anywhere on the line, help before the version; -h only
// alone. A wrong command or argument is named in the first line, before the usage, on
// standard error; a line without a command gets the usage alone. Status 1, nothing made.
TEST(Varnpack, ShowsTheUsageOrTheVersionForTheirOptionsAnywhere) {
    const std::string usage =
        "Usage: varnpack pack SRC_DIR DEST_DIR [--like ORIGINAL] [-j N]\n"
        "       varnpack patch DISC_IMAGE SRC_DIR NEW_IMAGE [-j N]\n"
        "       varnpack list [--sums] INDRIVE [PATTERN...] [-x PATTERN]... [-j N]\n"
        "       varnpack diff ORIGINAL TREE [-j N]\n"
        "       varnpack --help | --version\n"
        "  pack          pack the tree under SRC_DIR into DEST_DIR/DDS3.DDT and DDS3.IMG\n"
        "  --like ORIGINAL\n"
        "                with the table and layout of the archive on ORIGINAL, whose\n"
        "                files fill in what SRC_DIR lacks\n"
        "  patch         the same as pack --like DISC_IMAGE, written into NEW_IMAGE, a\n"
        "                copy of DISC_IMAGE in which every other file keeps its sectors\n"
        "  list          list the files of the archive on INDRIVE, or those the\n"
        "                patterns take, as varnlake takes them\n"
        "  --sums        the SHA-256 of each, in the lines of sha256sum\n"
        "  diff          name the files of TREE whose bytes differ from the archive's on\n"
        "                ORIGINAL, those it lacks and those it adds\n"
        "  -x PATTERN    leave out what the pattern takes; more than once\n"
        "  -j N          read or hash the files on N workers (also -jN; 1 to 256):\n"
        "                the same archive and lines whatever N is\n"
        "  --help        this usage (also -h, alone)\n"
        "  --version     the version line\n"
        "A command's options count anywhere after it, and \"--\" ends them; --help and\n"
        "--version count anywhere, and help is shown before the version.\n";
    for (size_t start = 0, end; (end = usage.find('\n', start)) != std::string::npos;
         start = end + 1) {
        EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);  // a terminal's width
    }
    const std::string version = "Varnpack ver 0.1a\n";
    const struct {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } cases[] = {
        {{"--help"}, usage, "", 0},
        {{"-h"}, usage, "", 0},
        {{"pack", "src", "--help"}, usage, "", 0},
        {{"list", "--help"}, usage, "", 0},
        {{"list", "nothing", "x", "--help"}, usage, "", 0},
        {{"lsit", "--help"}, usage, "", 0},
        {{"--version"}, version, "", 0},
        {{"pack", "src", "dest", "--version"}, version, "", 0},
        {{"--version", "--help"}, usage, "", 0},
        {{"--help", "--version"}, usage, "", 0},
        {{}, "", usage, 1},
        {{"-h", "pack"}, "", "-h - UNKNOWN COMMAND\n" + usage, 1},
        {{"lsit"}, "", "lsit - UNKNOWN COMMAND\n" + usage, 1},
        {{"unpack", "a", "b"}, "", "unpack - UNKNOWN COMMAND\n" + usage, 1},
        {{"--HELP"}, "", "--HELP - UNKNOWN OPTION\n" + usage, 1},
        {{"--version=1"}, "", "--version=1 - UNKNOWN OPTION\n" + usage, 1},
        {{"pack", "a", "b", "--like"}, "", "--like - ORIGINAL NEEDED\n" + usage, 1},
        {{"pack", "a", "b", "--LIKE", "c"}, "", "--LIKE - UNKNOWN OPTION\n" + usage, 1},
        {{"pack", "a", "b", "--sums"}, "", "--sums - UNKNOWN OPTION\n" + usage, 1},
        {{"pack", "a"}, "", "pack - SRC_DIR AND DEST_DIR NEEDED\n" + usage, 1},
        {{"pack", "-j4", "src"}, "", "pack - SRC_DIR AND DEST_DIR NEEDED\n" + usage, 1},
        {{"pack", "src", "dest", "-x", "a"}, "", "-x - UNEXPECTED ARGUMENT\n" + usage, 1},
        {{"patch", "disc.iso", "tree"},
         "",
         "patch - DISC_IMAGE, SRC_DIR AND NEW_IMAGE NEEDED\n" + usage,
         1},
        {{"patch", "disc.iso", "tree", "new.iso", "more"},
         "",
         "more - UNEXPECTED ARGUMENT\n" + usage,
         1},
        {{"patch", "disc.iso", "tree", "new.iso", "--like", "x"},
         "",
         "--like - UNKNOWN OPTION\n" + usage,
         1},
        {{"list"}, "", "list - INDRIVE NEEDED\n" + usage, 1},
        {{"list", "--sums"}, "", "list - INDRIVE NEEDED\n" + usage, 1},
        {{"list", "-x", "a"}, "", "list - INDRIVE NEEDED\n" + usage, 1},
        {{"list", "--sums", "-x", "a"}, "", "list - INDRIVE NEEDED\n" + usage, 1},
        {{"list", "E", "--like", "x"}, "", "--like - UNKNOWN OPTION\n" + usage, 1},
        {{"list", "E", "--jobs=4"}, "", "--jobs=4 - UNKNOWN OPTION\n" + usage, 1},
        {{"pack", "src", "-j", "0", "dest"}, "", "-j 0 - NOT A NUMBER OF WORKERS (1 TO 256)\n", 1},
        {{"list", "--sums", "-j300", "E"}, "", "-j300 - NOT A NUMBER OF WORKERS (1 TO 256)\n", 1},
    };
    SCRATCH_DIR dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const PROGRAM_RESULT result = RunVarnpack(dir.path, c.args);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(fs::is_empty(dir.path));
    }
}

// list reads the archive as varnlake would and prints each file where the image holds it.
TEST(Varnpack, ListsFilesInImageOrder) {
    SCRATCH_DIR dir;
    WriteArchive(dir.path, BuildArchive(MainTree()));
    const std::string lines =
        "           0          0         10  \\data\\deep\\z.bin\n"
        "           0         10         20  \\data\\a.bin\n"
        "        2048       3000         30  \\first.bin\n"
        "        6144       2048         40  \\data\\b.bin\n"
        "        8192       2049         50  \\last.bin\n";
    PROGRAM_RESULT listed = RunVarnpack(dir.path, {"list", "."});
    EXPECT_EQ(listed.out, lines +
                              "5 files, 2 folders, 7107 bytes; the table needs 10241 bytes of "
                              "image, DDS3.IMG has 12288\n");
    EXPECT_EQ(listed.status, 0);

    fs::resize_file(dir.path + "/DDS3.IMG", 7000);
    listed = RunVarnpack(dir.path, {"list", "."});
    EXPECT_EQ(listed.out, lines +
                              "5 files, 2 folders, 7107 bytes; the table needs 10241 bytes of "
                              "image, DDS3.IMG has 7000: 2 files cut short\n");
    EXPECT_EQ(listed.status, 2);
    // One file is one.
    fs::resize_file(dir.path + "/DDS3.IMG", 9000);
    listed = RunVarnpack(dir.path, {"list", "."});
    EXPECT_EQ(listed.out.substr(listed.out.rfind(':')), ": 1 file cut short\n");

    std::string corrupt = BuildArchive(MainTree()).table;
    PutRecord(corrupt, 12, 999999, 0, 1);
    WriteFile(dir.path + "/DDS3.DDT", corrupt);
    listed = RunVarnpack(dir.path, {"list", "."});
    EXPECT_EQ(listed.out, ".:\\DDS3.DDT - CORRUPT: name outside the table (record at 12)\n");
    EXPECT_EQ(listed.status, 1);

    listed = RunVarnpack(dir.path, {"list", "nothing"});
    EXPECT_EQ(listed.out, "nothing:\\DDS3.DDT - CANNOT OPEN\n");
    EXPECT_EQ(listed.status, 1);
}

// list takes varnlake's patterns: the lines and the summary are of the files taken, the
// folders that hold them and the image they need; a pattern that took nothing is named.
TEST(Varnpack, ListsTheFilesThatThePatternsTake) {
    SCRATCH_DIR dir;
    WriteArchive(dir.path, BuildArchive(MainTree()));
    const struct {
        std::vector<std::string> patterns;
        std::string out, err;
        int status;
    } cases[] = {
        {{"data", "-x", "data/deep"},
         "           0         10         20  \\data\\a.bin\n"
         "        6144       2048         40  \\data\\b.bin\n"
         "2 files, 1 folders, 2058 bytes; the table needs 8192 bytes of image, DDS3.IMG has "
         "12288\n",
         "",
         0},
        {{"-x", "*.bin", "**/z.bin"},
         "           0          0         10  \\data\\deep\\z.bin\n"
         "1 files, 2 folders, 0 bytes; the table needs 0 bytes of image, DDS3.IMG has 12288\n",
         "",
         0},
        {{"nope", "-x", "none", "last.bin", "data/??.bin", "data/a.*"},
         "           0         10         20  \\data\\a.bin\n"
         "        8192       2049         50  \\last.bin\n"
         "2 files, 1 folders, 2059 bytes; the table needs 10241 bytes of image, DDS3.IMG has "
         "12288\n",
         "nope - NOT IN THE ARCHIVE\ndata/??.bin - NOT IN THE ARCHIVE\n",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.patterns));
        std::vector<std::string> args = {"list", "."};
        args.insert(args.end(), c.patterns.begin(), c.patterns.end());
        const PROGRAM_RESULT listed = RunVarnpack(dir.path, args);
        EXPECT_EQ(listed.out, c.out);
        EXPECT_EQ(listed.err, c.err);
        EXPECT_EQ(listed.status, c.status);
    }
}

// Beside MainTree: names whose second byte is a backslash's, which sha256sum escapes; a
// file named "-", which sha256sum would take for its standard input; and two records of one
// path, of which the later in the image (the earlier in the table) keeps its bytes there,
// another file between them.
std::vector<NODE> SumsTree() {
    std::vector<NODE> tree = MainTree();
    tree.push_back(Folder("\x95\x5C", {File("\x83\x5C.bin", Bytes(5000, 6), 60)}));
    tree.push_back(File("\x95\x5C.txt", "hyou", 70));
    tree.push_back(File("twice.bin", "kept: the later in the image", 90));
    tree.push_back(File("-", "dash", 87));
    tree.push_back(File("twice.bin", "replaced", 85));
    return tree;
}

// The paths of SumsTree below the output folder in image order, as sha256sum names them:
// twice.bin once, at the place of the record whose bytes it keeps.
const std::vector<std::string> kSumsPaths = {
    "data/deep/z.bin",       "data/a.bin",   "first.bin", "data/b.bin", "last.bin",
    "\x95\x5C/\x83\x5C.bin", "\x95\x5C.txt", "./-",       "twice.bin",
};

// The sums are the lines sha256sum writes for the files varnlake unpacks, so sha256sum -c
// checks the unpacked tree with them; with patterns, of the files they take.
TEST(Varnpack, ListsTheSumsThatSha256sumChecksOnTheUnpackedTree) {
    RUN_DIR dir;
    const std::string disc = dir.Disc();
    const std::string out = dir.Out();
    WriteArchive(disc, BuildArchive(SumsTree()));
    ASSERT_EQ(UnpackInto(disc, out).status, 2);  // twice.bin was replaced, and said so
    EXPECT_EQ(ReadFile(out + "/twice.bin"), "kept: the later in the image");

    const PROGRAM_RESULT sums = RunVarnpack("/", {"list", "--sums", disc});
    EXPECT_EQ(sums.err, "");
    EXPECT_EQ(sums.status, 0);
    const PROGRAM_RESULT own = RunProgram("sha256sum", kSumsPaths, out);
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(sums.out, own.out);
    EXPECT_EQ(RunVarnpack("/", {"list", "--sums", disc, "-j1"}).out, own.out);

    WriteFile(dir.path + "/sums.txt", sums.out);
    const PROGRAM_RESULT checked = RunProgram("sha256sum", {"-c", dir.path + "/sums.txt"}, out);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    std::string oks;
    for (const std::string& path : kSumsPaths) oks += path + ": OK\n";
    EXPECT_EQ(checked.out, oks);

    // Options anywhere after list; a pattern that took nothing comes after the sums.
    const PROGRAM_RESULT some =
        RunVarnpack("/", {"list", disc, "data", "-x", "data/deep", "--sums", "no"});
    const PROGRAM_RESULT ownSome = RunProgram("sha256sum", {"data/a.bin", "data/b.bin"}, out);
    EXPECT_EQ(some.out, ownSome.out);
    EXPECT_EQ(some.err, "no - NOT IN THE ARCHIVE\n");
    EXPECT_EQ(some.status, 2);
}

// A file that the image cuts short gets no sum, only a line that says so; an empty file
// past the image's end is whole.
TEST(Varnpack, GivesNoSumForAFileTheImageCutsShort) {
    SCRATCH_DIR dir;
    ARCHIVE archive = BuildArchive({File("a", Bytes(100, 1), 1), File("b", Bytes(3000, 2), 2),
                                    File("c", Bytes(10, 3), 3), File("e", "", 4)});
    archive.image.resize(2048 + 1000);
    WriteArchive(dir.path, archive);
    WriteFile(dir.path + "/a.copy", Bytes(100, 1));
    WriteFile(dir.path + "/e.copy", "");
    const PROGRAM_RESULT own = RunProgram("sha256sum", {"a.copy", "e.copy"}, dir.path);
    ASSERT_EQ(own.status, 0);
    std::string expected = own.out;
    for (const char* file : {"a", "e"}) {
        const size_t at = expected.find(std::string(file) + ".copy");
        expected.replace(at, 6, file);
    }
    for (const char* workers : {"-j1", "-j16"}) {
        SCOPED_TRACE(workers);
        const PROGRAM_RESULT sums = RunVarnpack(dir.path, {"list", "--sums", ".", workers});
        EXPECT_EQ(sums.out, expected);
        EXPECT_EQ(sums.err, "b - CUT SHORT, NO SUM\nc - CUT SHORT, NO SUM\n");
        EXPECT_EQ(sums.status, 2);
    }
}

}  // namespace

namespace {

// varnpack diff names what a translator changed in an unpacked tree, in one pass over the
// original: a file whose bytes differ (the same size, or another), one the tree lacks, one
// it adds, in folders the original has and in one it has not; status 1 then, 0 for an
// unchanged tree, as diff gives them, on any number of workers.
TEST(Varnpack, DiffNamesTheFilesOfATreeThatDifferFromTheOriginal) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive(MainTree()));
    ASSERT_EQ(Unpack(dir).status, 0);
    for (const char* workers : {"-j1", "-j8"}) {
        SCOPED_TRACE(workers);
        const PROGRAM_RESULT same = RunVarnpack(dir.path, {"diff", "disc", "out", workers});
        EXPECT_EQ(same.out, "");
        EXPECT_EQ(same.err, "");
        EXPECT_EQ(same.status, 0);
    }
    std::string edited = Bytes(2048, 3);
    edited[1000] ^= 1;
    WriteFile(dir.Out() + "/data/b.bin", edited);        // the same size
    WriteFile(dir.Out() + "/first.bin", "shorter");      // another size
    fs::remove(dir.Out() + "/last.bin");                 // gone
    WriteFile(dir.Out() + "/data/deep/new.bin", "new");  // added beside a file
    fs::create_directories(dir.Out() + "/extra/more");
    WriteFile(dir.Out() + "/extra/more/x.bin", "x");  // added in a new folder
    for (const char* workers : {"-j1", "-j8"}) {
        SCOPED_TRACE(workers);
        const PROGRAM_RESULT changed = RunVarnpack(dir.path, {"diff", "disc", "out/", workers});
        EXPECT_EQ(changed.out,
                  "out/first.bin - DIFFERS\n"
                  "out/data/b.bin - DIFFERS\n"
                  "out/last.bin - NOT IN THE TREE\n"
                  "out/data/deep/new.bin - NOT IN THE ORIGINAL\n"
                  "out/extra/more/x.bin - NOT IN THE ORIGINAL\n");
        EXPECT_EQ(changed.err, "");
        EXPECT_EQ(changed.status, 1);
    }
    // What cannot be compared is trouble, status 2.
    const PROGRAM_RESULT noTree = RunVarnpack(dir.path, {"diff", "disc", "nothing"});
    EXPECT_EQ(noTree.out, "nothing - CANNOT OPEN\n");
    EXPECT_EQ(noTree.err, "nothing - NO SUCH FILE OR FOLDER\n");
    EXPECT_EQ(noTree.status, 2);
    const PROGRAM_RESULT noOriginal = RunVarnpack(dir.path, {"diff", "out", "out"});
    EXPECT_EQ(noOriginal.out, "out:\\DDS3.DDT - CANNOT OPEN\n");
    EXPECT_EQ(noOriginal.status, 2);
    const PROGRAM_RESULT line = RunVarnpack(dir.path, {"diff", "disc"});
    EXPECT_EQ(line.err.substr(0, line.err.find('\n')), "diff - ORIGINAL AND TREE NEEDED");
    EXPECT_EQ(line.status, 1);
}

}  // namespace
