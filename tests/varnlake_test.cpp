// varnlake end to end: the real program run on small archives that the tests write, with
// the exact bytes of standard output, standard error, log.txt and every file it writes,
// and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/archive_writer.h"
#include "support/run_program.h"
#include "support/sample_tree.h"

namespace fs = std::filesystem;

namespace {

using TREE = std::vector<std::pair<std::string, std::string>>;

std::string Bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xFF);
    return bytes;
}

// A scratch folder laid out as a user would have it: the archive in disc/, the output
// folder out/, and the folder itself as the current directory, where log.txt goes.
struct RUN_DIR : SCRATCH_DIR {
    RUN_DIR() {
        fs::create_directory(path + "/disc");
        fs::create_directory(path + "/out");
    }
    std::string Disc() const {
        return path + "/disc";
    }
    std::string Out() const {
        return path + "/out";
    }
    std::string Log() const {
        return ReadFile(path + "/log.txt");
    }
    bool HasLog() const {
        return fs::exists(path + "/log.txt");
    }

    // Runs varnlake in this folder with `args`, by default the disc and the output folder.
    PROGRAM_RESULT Run(const std::vector<std::string>& args = {"disc", "out"},
                       const std::function<void()>& inChild = nullptr) const {
        return RunProgram(VARNLAKE_BINARY, args, path, inChild);
    }
};

std::string ToShiftJis(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in = utf8;
    std::string out(utf8.size() * 2, '\0');
    char* inPtr = &in[0];
    char* outPtr = &out[0];
    size_t inLeft = in.size();
    size_t outLeft = out.size();
    EXPECT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// A tmpfs of `bytes` mounted over `dir` for the length of a test; needs root.
struct SMALL_DISK {
    SMALL_DISK(const std::string& dir, size_t bytes) : dir(dir) {
        const std::string options = "size=" + std::to_string(bytes);
        mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
        error = errno;
    }
    ~SMALL_DISK() {
        if (mounted) umount2(dir.c_str(), MNT_DETACH);
    }
    std::string dir;
    bool mounted;
    int error;
};

#define SKIP_UNLESS_MOUNTED(disk)                                                           \
    if (!(disk).mounted) {                                                                  \
        if ((disk).error == EPERM && geteuid() != 0) GTEST_SKIP() << "mounting needs root"; \
        FAIL() << "cannot mount a tmpfs: " << strerror((disk).error);                       \
    }

// Fills the file system that holds `dir` to the last byte.
void FillDisk(const std::string& dir) {
    const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
}

// What unpacking `nodes` must leave in the output folder, in the form ListTree gives.
void AddToTree(const std::vector<NODE>& nodes, const std::string& prefix, TREE& tree) {
    for (const NODE& node : nodes) {
        if (node.folder) {
            tree.emplace_back(prefix + node.name + "/", "");
            AddToTree(node.children, prefix + node.name + "/", tree);
        } else {
            tree.emplace_back(prefix + node.name, node.data);
        }
    }
}

TREE TreeOf(const std::vector<NODE>& nodes) {
    TREE tree;
    AddToTree(nodes, "", tree);
    std::sort(tree.begin(), tree.end());
    return tree;
}

// The archive the main cases unpack: nested folders, sizes around 2048, an empty file, and
// keys that put the image in another order than the table.
std::vector<NODE> MainTree() {
    return {
        File("first.bin", Bytes(3000, 1), 30),
        Folder("data", {File("a.bin", Bytes(10, 2), 20), Folder("deep", {File("z.bin", "", 10)}),
                        File("b.bin", Bytes(2048, 3), 40)}),
        File("last.bin", Bytes(2049, 4), 50),
    };
}

const char kMainOutput[] =
    "out\\data\\deep\\z.bin(0) - OK\n"
    "out\\data\\a.bin(10) - OK\n"
    "out\\first.bin(3000) - OK\n"
    "out\\data\\b.bin(2048) - OK\n"
    "out\\last.bin(2049) - OK\n";

const TREE kMainFiles = {
    {"data/", ""},
    {"data/a.bin", Bytes(10, 2)},
    {"data/b.bin", Bytes(2048, 3)},
    {"data/deep/", ""},
    {"data/deep/z.bin", ""},
    {"first.bin", Bytes(3000, 1)},
    {"last.bin", Bytes(2049, 4)},
};

TEST(Varnlake, UnpacksEveryFileInKeyOrderAndLogsEachLine) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive(MainTree(), '\xA5'));
    const PROGRAM_RESULT result = dir.Run();
    EXPECT_EQ(result.out, std::string(kMainOutput) + "[5/5]\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.Log(), kMainOutput);
    EXPECT_EQ(ListTree(dir.Out()), kMainFiles);
}

// The sample archive of the README is the one the table writer makes from the sample tree,
// and unpacks to that tree.
TEST(Varnlake, UnpacksTheCommittedSampleArchive) {
    const std::string sample = std::string(VARNLAKE_SOURCE_DIR) + "/examples/sample";
    const ARCHIVE expected = BuildArchive(SampleTree());
    EXPECT_EQ(ReadFile(sample + "/DDS3.DDT"), expected.table)
        << "write it again with build/write_sample examples/sample";
    EXPECT_EQ(ReadFile(sample + "/DDS3.IMG"), expected.image);
    RUN_DIR dir;
    const PROGRAM_RESULT result = dir.Run({sample, "out"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ListTree(dir.Out()), TreeOf(SampleTree()));
}

// A second run over the same tree passes its folders silently and replaces its files; an
// outpath with a trailing backslash is the same folder; two records of one path both
// come out, the file holding the later one's bytes.
TEST(Varnlake, RerunsReplaceFilesAndDuplicatePathsKeepTheLaterBytes) {
    RUN_DIR dir;
    std::vector<NODE> tree = MainTree();
    tree.push_back(File("twice.bin", "earlier", 60));
    tree.push_back(File("twice.bin", "later", 70));
    WriteArchive(dir.Disc(), BuildArchive(tree));
    WriteFile(dir.Out() + "/first.bin", std::string(9000, 'x'));

    const std::string expected = std::string(kMainOutput) +
                                 "out\\twice.bin(7) - OK\n"
                                 "out\\twice.bin(5) - OK\n";
    for (const char* outpath : {"out", "out\\"}) {
        SCOPED_TRACE(outpath);
        const PROGRAM_RESULT result = dir.Run({"disc", outpath});
        EXPECT_EQ(result.out, expected + "[7/7]\n");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(dir.Log(), expected);
        TREE files = kMainFiles;
        files.emplace_back("twice.bin", "later");
        EXPECT_EQ(ListTree(dir.Out()), files);
    }
}

TEST(Varnlake, WithNoArgumentsUsesTheCurrentDirectoryForEverything) {
    RUN_DIR dir;
    WriteArchive(dir.path, BuildArchive({Folder("sub", {File("f.txt", "hello")})}));
    const std::string cwd = fs::canonical(dir.path).string();
    const PROGRAM_RESULT result = dir.Run({});
    EXPECT_EQ(result.out, cwd + "\\sub\\f.txt(5) - OK\n[1/1]\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ReadFile(dir.path + "/sub/f.txt"), "hello");
}

// The current directory is taken whole whatever its length (here past 2000 bytes).
TEST(Varnlake, TakesALongCurrentDirectoryWhole) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive({File("f.txt", "hello")}));
    std::string deep = fs::canonical(dir.path).string();
    for (int i = 0; i < 20; ++i) deep += "/" + std::string(100, 'a' + i);
    fs::create_directories(deep);
    const PROGRAM_RESULT result = RunProgram(VARNLAKE_BINARY, {dir.Disc()}, deep);
    EXPECT_EQ(result.out, deep + "\\f.txt(5) - OK\n[1/1]\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ReadFile(deep + "/f.txt"), "hello");
}

TEST(Varnlake, AnEmptyTableStillOpensTheImage) {
    RUN_DIR dir;
    std::string table;
    PutRecord(table, 0, 0, 0, 0);
    WriteFile(dir.Disc() + "/DDS3.DDT", table);
    WriteFile(dir.path + "/log.txt", "old");

    PROGRAM_RESULT result = dir.Run();
    EXPECT_EQ(result.out, "disc:\\DDS3.IMG - CANNOT OPEN\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(dir.Log(), "");

    WriteFile(dir.Disc() + "/DDS3.IMG", "");
    result = dir.Run();
    EXPECT_EQ(result.out, "[0/0]\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.Log(), "");
}

TEST(Varnlake, HelpOptionsShowTheHelpTextAndTouchNothing) {
    const std::string help =
        "Varnlake ver 0.1a\n"
        "Usage: varnlake.exe [indrive] [outpath] [-H]\n" +
        ToShiftJis(
            "  [indrive]: PS2のディスクを挿入したドライブ名を指定します。必須です。\n"
            "  [outpath]: 出力先ディレクトリを指定します。\n"
            "           : 省略した場合は実行ファイルと同じディレクトリになります。\n"
            "  -H : ヘルプ画面\n");
    const std::vector<std::vector<std::string>> helpArgs = {
        {"-h"},         {"-H"},
        {"/h"},         {"/H"},
        {"disc", "-h"}, {"disc", "out", "-h"},
        {"-help"},      {"/Help"},
        {"-Hx"},        {"disc", "out", "x", "/H"},
    };
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive(MainTree()));
    WriteFile(dir.path + "/log.txt", "old");
    for (const std::vector<std::string>& args : helpArgs) {
        SCOPED_TRACE(testing::PrintToString(args));
        const PROGRAM_RESULT result = dir.Run(args);
        EXPECT_EQ(result.out, help);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
    EXPECT_EQ(dir.Log(), "old");
    EXPECT_EQ(ListTree(dir.Out()), TREE{});
}

// Arguments that are no help option are taken as indrive or outpath, whatever they hold.
TEST(Varnlake, OtherArgumentsAreTakenAsPaths) {
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--help"}, "--help:\\DDS3.DDT - CANNOT OPEN\n"},
        {{"-?"}, "-?:\\DDS3.DDT - CANNOT OPEN\n"},
        {{"/?"}, "/?:\\DDS3.DDT - CANNOT OPEN\n"},
        {{"-"}, "-:\\DDS3.DDT - CANNOT OPEN\n"},
        {{"h"}, "h:\\DDS3.DDT - CANNOT OPEN\n"},
        {{"E:"}, "E::\\DDS3.DDT - CANNOT OPEN\n"},
        {{"nodisc", "out"}, "nodisc:\\DDS3.DDT - CANNOT OPEN\n"},
        {{"disc", "-x", "/?"}, "-x\\data\\deep\\z.bin(0) - OK\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        RUN_DIR dir;
        WriteArchive(dir.Disc(),
                     BuildArchive({Folder("data", {Folder("deep", {File("z.bin", "")})})}));
        WriteFile(dir.path + "/log.txt", "old");
        fs::create_directory(dir.path + "/-x");
        const PROGRAM_RESULT result = dir.Run(c.args);
        if (c.out.find("CANNOT OPEN") != std::string::npos) {
            EXPECT_EQ(result.out, c.out);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(dir.Log(), "old");
        } else {
            EXPECT_EQ(result.out, c.out + "[1/1]\n");
            EXPECT_EQ(result.status, 0);
            EXPECT_TRUE(fs::exists(dir.path + "/-x/data/deep/z.bin"));
        }
    }
}

TEST(Varnlake, StopsWhenTheTableOrLogCannotBeOpened) {
    RUN_DIR dir;
    WriteFile(dir.path + "/log.txt", "old");
    fs::create_directory(dir.Disc() + "/DDS3.DDT");  // a folder is no table
    PROGRAM_RESULT result = dir.Run();
    EXPECT_EQ(result.out, "disc:\\DDS3.DDT - CANNOT OPEN\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(dir.Log(), "old");

    fs::remove(dir.Disc() + "/DDS3.DDT");
    WriteArchive(dir.Disc(), BuildArchive(MainTree()));
    fs::remove(dir.path + "/log.txt");
    fs::create_directory(dir.path + "/log.txt");
    result = dir.Run();
    EXPECT_EQ(result.out, "log.txt - CANNOT OPEN\n");
    EXPECT_EQ(result.status, 1);
    // The folders were made before the log was needed; no file was.
    EXPECT_EQ(ListTree(dir.Out()), (TREE{{"data/", ""}, {"data/deep/", ""}}));
}

TEST(Varnlake, StopsWhenTheCurrentDirectoryIsGone) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive(MainTree()));
    const std::string gone = dir.path + "/gone";
    fs::create_directory(gone);
    const std::string disc = dir.Disc();
    const PROGRAM_RESULT result =
        RunProgram(VARNLAKE_BINARY, {disc}, gone, [&] { rmdir(gone.c_str()); });
    EXPECT_EQ(result.out, "current directory - CANNOT OPEN\n");
    EXPECT_EQ(result.status, 1);
}

// Progress lines follow every hundredth created file and end the run; a file that cannot
// be created gets its line, counts, and makes the status 2.
TEST(Varnlake, CountsEveryFileAndShowsProgressPerHundred) {
    const struct {
        int files;
        int blocked;  // the number of the file that cannot be created, or 0
    } cases[] = {{100, 0}, {250, 200}, {250, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.files << " files, blocked " << c.blocked);
        RUN_DIR dir;
        std::vector<NODE> files;
        for (int i = 1; i <= c.files; ++i) {
            files.push_back(File("f" + std::to_string(1000 + i), std::to_string(i)));
        }
        WriteArchive(dir.Disc(), BuildArchive({Folder("many", files)}));
        fs::create_directories(dir.Out() + "/many/f" + std::to_string(1000 + c.blocked));

        std::string out;
        std::string log;
        for (int i = 1; i <= c.files; ++i) {
            const std::string size = std::to_string(std::to_string(i).size());
            const std::string path = "out\\many\\f" + std::to_string(1000 + i);
            const std::string line =
                path + "(" + size + ") - " + (i == c.blocked ? "CANNOT OPEN\n" : "OK\n");
            out += line;
            log += line;
            if (i % 100 == 0 && i != c.blocked) {
                out += "[" + std::to_string(i) + "/" + std::to_string(c.files) + "]\n";
            }
        }
        out += "[" + std::to_string(c.files) + "/" + std::to_string(c.files) + "]\n";

        const PROGRAM_RESULT result = dir.Run();
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(dir.Log(), log);
        EXPECT_EQ(result.status, c.blocked == 0 ? 0 : 2);
    }
}

// Names that would lead out of the output folder, or cannot be stored, are refused with a
// line on standard error; the files after them still get their own bytes.
TEST(Varnlake, RefusesDangerousNamesAndKeepsTheLayout) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive({
                                 Folder("..", {File("escape.bin", Bytes(3000, 5), 1)}),
                                 File("bell\x07"
                                      "a",
                                      Bytes(100, 6), 2),
                                 File("keep.bin", Bytes(50, 7), 3),
                                 File(". .", "x", 4),
                                 File("a/b", "y", 5),
                                 File("\x95\x5C.bin", Bytes(70, 8), 6),
                             }));
    const PROGRAM_RESULT result = dir.Run();
    EXPECT_EQ(result.err,
              "out\\.. - REFUSED\n"
              "out\\bell\\x07a - REFUSED\n"
              "out\\. . - REFUSED\n"
              "out\\a/b - REFUSED\n");
    EXPECT_EQ(result.out, "out\\keep.bin(50) - OK\nout\\\x95\x5C.bin(70) - OK\n[2/2]\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(ListTree(dir.path),
              (TREE{{"disc/", ""},
                    {"disc/DDS3.DDT", ReadFile(dir.Disc() + "/DDS3.DDT")},
                    {"disc/DDS3.IMG", ReadFile(dir.Disc() + "/DDS3.IMG")},
                    {"log.txt", "out\\keep.bin(50) - OK\nout\\\x95\x5C.bin(70) - OK\n"},
                    {"out/", ""},
                    {"out/keep.bin", Bytes(50, 7)},
                    {"out/\x95\x5C.bin", Bytes(70, 8)}}));
}

// A damaged table stops the run before any folder is made, and log.txt stays as it was.
TEST(Varnlake, RefusesCorruptTablesBeforeCreatingAnything) {
    // A good folder first, so that a check made only as the walk goes would create it.
    std::string good;
    PutRecord(good, 0, 0, 0, -2);
    PutRecord(good, 12, 60, 36, -1);
    PutRecord(good, 36, 60, 5, 1);
    PutName(good, 60, "made");
    auto withSecond = [&](uint32_t nameOffset, uint32_t location, int32_t sizeOrCount) {
        std::string table = good;
        PutRecord(table, 24, nameOffset, location, sizeOrCount);
        return table;
    };
    const struct {
        std::string table;
        std::string reason;
    } cases[] = {
        {std::string(5, '\0'), "shorter than 12 bytes"},
        {withSecond(9999, 1, 1), "name outside the table (record at 24)"},
        {withSecond(60, 56, -1), "child records outside the table (record at 24)"},
        {withSecond(60, 12, -2), "folder inside itself (record at 24)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        RUN_DIR dir;
        WriteFile(dir.Disc() + "/DDS3.DDT", c.table);
        WriteFile(dir.Disc() + "/DDS3.IMG", "abcdef");
        WriteFile(dir.path + "/log.txt", "old");
        const PROGRAM_RESULT result = dir.Run();
        EXPECT_EQ(result.out, "disc:\\DDS3.DDT - CORRUPT: " + c.reason + "\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(dir.Log(), "old");
        EXPECT_EQ(ListTree(dir.Out()), TREE{});
    }
}

TEST(Varnlake, RefusesATableOf2GiBWithoutReadingIt) {
    RUN_DIR dir;
    const int fd = open((dir.Disc() + "/DDS3.DDT").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{1} << 31), 0);  // sparse: takes no room
    close(fd);
    const PROGRAM_RESULT result = dir.Run();
    EXPECT_EQ(result.out, "disc:\\DDS3.DDT - CORRUPT: 2 GiB or larger\n");
    EXPECT_EQ(result.status, 1);
}

// A table that opens but cannot be read (here a pipe, which cannot be measured).
TEST(Varnlake, ReportsATableThatCannotBeRead) {
    RUN_DIR dir;
    const std::string fifo = dir.Disc() + "/DDS3.DDT";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // lets the open succeed
    ASSERT_GE(writer, 0);
    const PROGRAM_RESULT result = dir.Run();
    close(writer);
    EXPECT_EQ(result.out, "disc:\\DDS3.DDT - READ ERROR\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(dir.HasLog());
}

// An image shorter than the table says: the file cut short holds exactly the bytes there
// are, and each file that is not whole gets a second line.
TEST(Varnlake, ReportsFilesTheImageCannotFill) {
    RUN_DIR dir;
    ARCHIVE archive = BuildArchive({File("a", Bytes(100, 1)), File("b", Bytes(3000, 2)),
                                    File("c", Bytes(10, 3)), File("e", "")});
    archive.image.resize(2048 + 1000);
    WriteArchive(dir.Disc(), archive);
    const PROGRAM_RESULT result = dir.Run();
    const std::string lines =
        "out\\a(100) - OK\n"
        "out\\b(3000) - OK\n"
        "out\\b(3000) - READ ERROR\n"
        "out\\c(10) - OK\n"
        "out\\c(10) - READ ERROR\n"
        "out\\e(0) - OK\n";
    EXPECT_EQ(result.out, lines + "[4/4]\n");
    EXPECT_EQ(dir.Log(), lines);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(
        ListTree(dir.Out()),
        (TREE{{"a", Bytes(100, 1)}, {"b", Bytes(3000, 2).substr(0, 1000)}, {"c", ""}, {"e", ""}}));
}

// An image that cannot be positioned at all (a pipe): every file with bytes is a READ ERROR.
TEST(Varnlake, ReportsAnImageThatCannotBePositioned) {
    RUN_DIR dir;
    WriteFile(dir.Disc() + "/DDS3.DDT", BuildArchive({File("a", "abc"), File("e", "")}).table);
    const std::string fifo = dir.Disc() + "/DDS3.IMG";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const PROGRAM_RESULT result = dir.Run();
    close(writer);
    EXPECT_EQ(result.out, "out\\a(3) - OK\nout\\a(3) - READ ERROR\nout\\e(0) - OK\n[2/2]\n");
    EXPECT_EQ(result.status, 2);
}

TEST(Varnlake, ReportsFilesThatAFullDiskCutShort) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive({File("big", Bytes(300000, 1)), File("small", "s")}));
    SMALL_DISK disk(dir.Out(), 64 * 1024);
    SKIP_UNLESS_MOUNTED(disk);
    const PROGRAM_RESULT result = dir.Run();
    // The small file is caught when its buffered byte is written out at its close.
    const std::string lines =
        "out\\big(300000) - OK\n"
        "out\\big(300000) - WRITE ERROR\n"
        "out\\small(1) - OK\n"
        "out\\small(1) - WRITE ERROR\n";
    EXPECT_EQ(result.out, lines + "[2/2]\n");
    EXPECT_EQ(dir.Log(), lines);
    EXPECT_EQ(result.status, 2);
    const std::string big = ReadFile(dir.Out() + "/big");
    EXPECT_LT(big.size(), 300000u);
    EXPECT_EQ(big, Bytes(300000, 1).substr(0, big.size()));
}

TEST(Varnlake, ReportsALogThatCannotBeWrittenWhole) {
    RUN_DIR dir;
    const std::string work = dir.path + "/work";
    fs::create_directory(work);
    WriteArchive(dir.Disc(), BuildArchive(MainTree()));
    SMALL_DISK disk(work, 4096);
    SKIP_UNLESS_MOUNTED(disk);
    FillDisk(work);
    const PROGRAM_RESULT result = RunProgram(VARNLAKE_BINARY, {"../disc", "../out"}, work);
    EXPECT_EQ(result.err, "log.txt - WRITE ERROR\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.out.find("../out\\last.bin(2049) - OK\n[5/5]\n"), std::string::npos);
    EXPECT_EQ(ListTree(dir.Out()), kMainFiles);
}

// Offsets are 64-bit: files that start past 2 GiB and 4 GiB come from the right bytes. The
// two large files before them stand under a refused folder, so they take their place in
// the image without being written out; the image is sparse.
TEST(Varnlake, ReadsFilesPast2And4GiBOfImage) {
    RUN_DIR dir;
    std::string table;
    PutRecord(table, 0, 0, 0, -3);
    PutRecord(table, 12, 100, 48, -2);     // ".." holding the two large files
    PutRecord(table, 24, 103, 2, 0x2000);  // spans.bin, across the 2 GiB mark
    PutRecord(table, 36, 113, 4, 5000);    // high.bin, at 4 GiB
    PutRecord(table, 48, 122, 1, 0x7FFFF000);
    PutRecord(table, 60, 122, 3, 0x7FFFF000);
    PutName(table, 100, "..");
    PutName(table, 103, "spans.bin");
    PutName(table, 113, "high.bin");
    PutName(table, 122, "pad");
    WriteFile(dir.Disc() + "/DDS3.DDT", table);

    const std::string spans = Bytes(0x2000, 9);
    const std::string high = Bytes(5000, 10);
    const int fd = open((dir.Disc() + "/DDS3.IMG").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, spans.data(), spans.size(), 0x7FFFF000), ssize_t(spans.size()));
    ASSERT_EQ(pwrite(fd, high.data(), high.size(), 0x100000000), ssize_t(high.size()));
    close(fd);

    const PROGRAM_RESULT result = dir.Run();
    EXPECT_EQ(result.err, "out\\.. - REFUSED\n");
    EXPECT_EQ(result.out, "out\\spans.bin(8192) - OK\nout\\high.bin(5000) - OK\n[2/2]\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(ListTree(dir.Out()), (TREE{{"high.bin", high}, {"spans.bin", spans}}));
}

// Exhausted memory ends the run with its line and status 3, for the table buffer and for
// the copy buffer.
TEST(Varnlake, EndsWithStatus3WhenMemoryRunsOut) {
    const rlim_t limit = 48u << 20;  // below the copy buffer, above what the program needs
    auto lowerLimit = [limit] {
        const rlimit lim{limit, limit};
        setrlimit(RLIMIT_AS, &lim);
    };
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive(MainTree()));
    PROGRAM_RESULT result = dir.Run({"disc", "out"}, lowerLimit);
    EXPECT_EQ(result.err, "Abnormal program termination\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(dir.Log(), "");

    // A valid table (a root with no records and zeros behind it) too large for the limit.
    fs::remove(dir.path + "/log.txt");
    const int fd = open((dir.Disc() + "/DDS3.DDT").c_str(), O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
    close(fd);
    result = dir.Run({"disc", "out"}, lowerLimit);
    EXPECT_EQ(result.err, "Abnormal program termination\n");
    EXPECT_EQ(result.status, 3);
    EXPECT_FALSE(dir.HasLog());

    // The same archive under no limit runs through: the limit, not the table, stopped it.
    result = dir.Run();
    EXPECT_EQ(result.out, "[0/0]\n");
    EXPECT_EQ(result.status, 0);
}

}  // namespace
