// The Windows program under Wine: the shared end-to-end cases run against varnlake.exe with
// real drive letters, and what only Windows does (the ANSI code page, device names, drive
// roots). Each run maps E: to its disc folder and F: to its run folder in a private Wine
// prefix, so `varnlake.exe E F:\out` reads E:\DDS3.DDT exactly as on Windows.
#include <gtest/gtest.h>
#include <locale.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/e2e.h"
#include "support/runs.h"
#include "support/skips.h"
#include "support/small_disk.h"
#include "support/table_bytes.h"

namespace fs = std::filesystem;

namespace {

const char kWindowsExe[] = VARNLAKE_WINDOWS_EXE;
const char kPrefix[] = VARNLAKE_WINEPREFIX;
const char kJapanese[] = "ja_JP.UTF-8";  // ANSI code page 932
const char kWestern[] = "en_US.UTF-8";   // ANSI code page 1252

void SetWineEnvironment(const char* locale) {
    setenv("WINEPREFIX", kPrefix, 1);
    setenv("WINEARCH", "win64", 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    setenv("LC_ALL", locale, 1);
    unsetenv("DISPLAY");
}

// The prefix is made, and its one wineserver started, before the first Wine test and ended
// after the last, by CTest's fixture WinePrefix (tests/wine-prefix, with the variables of
// SetWineEnvironment), so that no test process starts or meets a wineserver that ends.
void ExpectPrefix() {
    ASSERT_TRUE(fs::exists(std::string(kPrefix) + "/.update-timestamp"))
        << kPrefix << " is not made: run the tests with ctest, or first `bash tests/wine-prefix "
        << "start " << kPrefix << "` (and `stop` at the end)";
}

void MapDrive(char letter, const std::string& target) {
    const std::string link = std::string(kPrefix) + "/dosdevices/" + letter + ":";
    fs::remove(link);
    fs::create_directory_symlink(fs::absolute(target), link);
}

// Gives the file or folder at `path` the DOS attributes `bits`, where Wine keeps them: in the
// user.DOSATTRIB extended attribute, as Samba does ("0x2" hidden, "0x4" system).
void SetDosAttributes(const std::string& path, const std::string& bits) {
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", bits.data(), bits.size(), 0), 0)
        << path << ": " << strerror(errno);
}

// varnpack.exe, built beside varnlake.exe.
std::string VarnpackExe() {
    return (fs::path(kWindowsExe).parent_path() / "varnpack.exe").string();
}

// Runs `exe` under Wine, on the prefix's wineserver that the fixture keeps running. Now and
// then, on a loaded machine, Wine ends before the program runs, with status 1 and nothing on
// either stream; the programs always say why they end with status 1, so such a run is tried
// again, twice at most.
PROGRAM_RESULT RunWine(const RUN_DIR& dir, const std::vector<std::string>& args, const char* locale,
                       const std::string& cwd = "", const std::string& exe = kWindowsExe) {
    MapDrive('e', dir.Disc());
    MapDrive('f', dir.path);
    std::vector<std::string> wineArgs{exe};
    wineArgs.insert(wineArgs.end(), args.begin(), args.end());
    PROGRAM_RESULT result;
    for (int tries = 0; tries < 3; ++tries) {
        result = RunProgram("wine", wineArgs, cwd.empty() ? dir.path : cwd,
                            [locale] { SetWineEnvironment(locale); });
        if (result.status != 1 || !result.out.empty() || !result.err.empty()) break;
    }
    return result;
}

// Names under Wine reach Linux in UTF-8; a Windows user sees them in the ANSI code page.
TREE ListTreeAsShiftJis(const std::string& dir) {
    TREE tree = ListTree(dir);
    for (auto& entry : tree) entry.first = ToShiftJis(entry.first);
    std::sort(tree.begin(), tree.end());
    return tree;
}

class WineTest : public testing::Test {
protected:
    void SetUp() override {
        SKIP_WHERE_UNABLE(kWindowsExe[0] == '\0',
                          "no Windows build: configure with -DVARNLAKE_WINDOWS_EXE=...");
        for (const char* locale : {kJapanese, kWestern}) {
            locale_t loc = newlocale(LC_ALL_MASK, locale, nullptr);
            ASSERT_NE(loc, nullptr) << "the locale " << locale << " is missing (localedef)";
            freelocale(loc);
        }
        ExpectPrefix();
    }
};

// Arguments reach Wine in UTF-8, which gives them to the program in the ANSI code page.
std::vector<std::string> AsUtf8(const std::vector<std::string>& args) {
    std::vector<std::string> utf8;
    for (const std::string& arg : args) utf8.push_back(FromShiftJis(arg));
    return utf8;
}

E2E_TARGET WineTarget(std::vector<std::string> after) {
    return E2E_TARGET{
        "E",
        "F:\\disc.iso",
        "F:\\out",
        ".exe",
        true,
        [after](const RUN_DIR& dir, const std::vector<std::string>& args) {
            std::vector<std::string> line = args;
            line.insert(line.end(), after.begin(), after.end());
            return RunWine(dir, AsUtf8(line), kJapanese);
        },
        ListTreeAsShiftJis,
    };
}

class WineProgram : public WineTest, public testing::WithParamInterface<E2E_CASE> {};

TEST_P(WineProgram, RunsAsTheCaseSays) {
    CheckCase(GetParam(), WineTarget({}));
}

TEST_P(WineProgram, RunsAsTheCaseSaysOnOneWorker) {
    CheckCase(GetParam(), WineTarget({"-j1"}));
}

INSTANTIATE_TEST_SUITE_P(Shared, WineProgram, testing::ValuesIn(SharedCases()),
                         [](const testing::TestParamInfo<E2E_CASE>& info) {
                             return info.param.name;
                         });

// Windows takes names that differ in case for one: patterns match ASCII letters in either
// case, but a double-byte character whose second byte is a letter only as it is (ア is
// 0x83 0x41, ヂ 0x83 0x61).
TEST_F(WineTest, MatchesPatternLettersInEitherCase) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(),
                 BuildArchive({Folder("EVENT", {File("E1.BIN", "1"), File("E2.BIN", "2")}),
                               File("\x83\x41", "a")}));
    const PROGRAM_RESULT result =
        RunWine(dir, AsUtf8({"E", "F:\\out", "event\\e1.bin", "\x83\x61"}), kJapanese);
    EXPECT_EQ(result.out, "F:\\out\\EVENT\\E1.BIN(1) - OK\r\n[1/1]\r\n");
    EXPECT_EQ(result.err, "\x83\x61 - NOT IN THE ARCHIVE\r\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(ListTree(dir.Out()), (TREE{{"EVENT/", ""}, {"EVENT/E1.BIN", "1"}}));
}

// A pattern reaches the program as it was given: nothing expands it against the current
// folder, which here holds a file it would match.
TEST_F(WineTest, TakesPatternsAsGiven) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive({File("a.txt", "a"), File("b.bin", "b")}));
    const std::string work = dir.path + "/work";
    fs::create_directory(work);
    WriteFile(work + "/c.txt", "c");
    const PROGRAM_RESULT result = RunWine(dir, {"E", "F:\\out", "*.txt"}, kJapanese, work);
    EXPECT_EQ(result.out, "F:\\out\\a.txt(1) - OK\r\n[1/1]\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// varnpack.exe gives the sums of the Linux program, from the system's own SHA-256, with
// Shift-JIS names as the ANSI code page has them; -x counts there too.
TEST_F(WineTest, ListsTheSumsOfTheLinuxProgram) {
    RUN_DIR dir;
    std::vector<NODE> tree = MainTree();
    tree.push_back(Folder("\x95\x5C", {File("\x83\x5C.bin", Bytes(5000, 6), 60)}));
    WriteArchive(dir.Disc(), BuildArchive(tree));
    const PROGRAM_RESULT onLinux =
        RunVarnpack(dir.path, {"list", "--sums", "disc", "-x", "last.bin"});
    ASSERT_EQ(onLinux.status, 0);
    std::string crlf;
    for (const char c : onLinux.out) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const PROGRAM_RESULT onWindows =
        RunWine(dir, {"list", "--sums", "E", "-x", "last.bin"}, kJapanese, "", VarnpackExe());
    EXPECT_EQ(onWindows.err, "");
    EXPECT_EQ(onWindows.status, 0);
    EXPECT_EQ(onWindows.out, crlf);
    // sha256sum's escapes: every backslash byte doubled, the line begun with one.
    EXPECT_NE(crlf.find("  \x95\\\\/\x83\\\\.bin\r\n"), std::string::npos) << crlf;
}

// In CR LF, as the console gives the lines.
std::string WithCrLf(const std::string& text) {
    std::string crlf;
    for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return crlf;
}

// A disc image file is an indrive on Windows as on Linux: varnpack.exe lists it, sums it,
// packs over it and patches it with the Linux program's lines, and writes the bytes the
// Linux program writes, on images as xorriso and genisoimage make them (ISO 9660 alone,
// Rock Ridge and Joliet, a UDF bridge).
TEST_F(WineTest, ListsSumsAndPatchesDiscImagesAsTheLinuxProgram) {
    const std::vector<std::vector<std::string>> makers = {
        {"xorriso", "-as", "mkisofs", "-quiet", "--norock"},
        {"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J"},
        {"genisoimage", "-quiet", "-udf", "-R", "-J"},
    };
    for (const std::vector<std::string>& maker : makers) {
        SCOPED_TRACE(maker[0] + " " + maker.back());
        RUN_DIR dir;
        WriteArchive(dir.Disc(), BuildArchive(MainTree(), '\xA5'));
        WriteFile(dir.Disc() + "/SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\n");
        std::vector<std::string> args(maker.begin() + 1, maker.end());
        args.insert(args.end(), {"-o", "disc.iso", "disc"});
        const PROGRAM_RESULT made = RunProgram(maker[0], args, dir.path);
        ASSERT_EQ(made.status, 0) << made.err;
        fs::create_directories(dir.path + "/changed/data");
        WriteFile(dir.path + "/changed/data/b.bin", Bytes(2048, 9));  // the same size
        WriteFile(dir.path + "/changed/last.bin", Bytes(9000, 8));    // grown
        fs::create_directories(dir.path + "/linux");
        fs::create_directories(dir.path + "/windows");

        const struct {
            std::vector<std::string> linux;
            std::vector<std::string> windows;
        } runs[] = {
            {{"list", "disc.iso"}, {"list", "F:\\disc.iso"}},
            {{"list", "--sums", "disc.iso"}, {"list", "--sums", "F:\\disc.iso"}},
            {{"pack", "changed", "linux/new", "--like", "disc.iso"},
             {"pack", "F:\\changed", "F:\\windows\\new", "--like", "F:\\disc.iso"}},
            {{"patch", "disc.iso", "changed", "linux/new.iso"},
             {"patch", "F:\\disc.iso", "F:\\changed", "F:\\windows\\new.iso"}},
        };
        for (const auto& run : runs) {
            SCOPED_TRACE(run.linux[0]);
            const PROGRAM_RESULT onLinux = RunVarnpack(dir.path, run.linux);
            ASSERT_EQ(onLinux.status, 0) << onLinux.err;
            const PROGRAM_RESULT onWindows =
                RunWine(dir, run.windows, kJapanese, "", VarnpackExe());
            EXPECT_EQ(onWindows.err, "");
            EXPECT_EQ(onWindows.status, 0);
            EXPECT_EQ(onWindows.out, WithCrLf(onLinux.out));
        }
        for (const char* file : {"new/DDS3.DDT", "new/DDS3.IMG", "new.iso"}) {
            SCOPED_TRACE(file);
            const std::string linux = ReadFile(dir.path + "/linux/" + file);
            EXPECT_FALSE(linux.empty());
            EXPECT_TRUE(ReadFile(dir.path + "/windows/" + file) == linux);
        }
        // varnlake.exe unpacks the patched image to the tree with the changed files.
        const PROGRAM_RESULT unpacked =
            RunWine(dir, {"F:\\windows\\new.iso", "F:\\out"}, kJapanese);
        EXPECT_EQ(unpacked.status, 0) << unpacked.out;
        EXPECT_EQ(ReadFile(dir.Out() + "/last.bin"), Bytes(9000, 8));
        EXPECT_EQ(ReadFile(dir.Out() + "/data/b.bin"), Bytes(2048, 9));
    }
}

// What varnpack.exe patch refuses it refuses as the Linux program does, naming the paths in
// their Windows forms: an image cut short in the file after the archive, one whose Rock
// Ridge names give DDS3.IMG to another record, a NEW_IMAGE in a folder that is not there.
TEST_F(WineTest, PatchRefusesAsTheLinuxProgram) {
    const struct {
        const char* what;
        std::vector<std::string> make;  // xorriso's options before -o
        std::string newImage;
        std::string out;
        std::string err;
    } cases[] = {
        {"cut short", {"--norock"}, "F:\\new.iso", "", "F:\\disc.iso - CUT SHORT\r\n"},
        {"trees disagree",
         {"-R"},
         "F:\\new.iso",
         "F:\\disc.iso - TREES DISAGREE ON DDS3.IMG\r\n",
         ""},
        {"no folder", {"--norock"}, "F:\\nodir\\new.iso", "", "F:\\nodir - NO SUCH FOLDER\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RUN_DIR dir;
        const ARCHIVE archive = BuildArchive(MainTree(), '\xA5');
        WriteArchive(dir.Disc(), archive);
        WriteFile(dir.Disc() + "/DDS3.BAK", Bytes(archive.image.size(), 9));
        WriteFile(dir.Disc() + "/ZMOVIE.PSS", Bytes(200000, 8));  // the last file
        std::vector<std::string> args = {"-as", "mkisofs", "-quiet", "-no-pad"};
        args.insert(args.end(), c.make.begin(), c.make.end());
        args.insert(args.end(), {"-o", "disc.iso", "disc"});
        const PROGRAM_RESULT made = RunProgram("xorriso", args, dir.path);
        ASSERT_EQ(made.status, 0) << made.err;
        std::string image = ReadFile(dir.path + "/disc.iso");
        if (std::string(c.what) == "cut short") image.resize(image.size() - 100000);
        if (std::string(c.what) == "trees disagree") {
            const std::string nm("NM\x0D\x01\x00", 5);
            const size_t a = image.find(nm + "DDS3.IMG"), b = image.find(nm + "DDS3.BAK");
            ASSERT_NE(a, std::string::npos);
            ASSERT_NE(b, std::string::npos);
            image.replace(a + nm.size(), 8, "DDS3.BAK");
            image.replace(b + nm.size(), 8, "DDS3.IMG");
        }
        WriteFile(dir.path + "/disc.iso", image);
        fs::create_directories(dir.path + "/changed");
        WriteFile(dir.path + "/changed/last.bin", Bytes(2049, 7));
        const PROGRAM_RESULT result =
            RunWine(dir, {"patch", "F:\\disc.iso", "F:\\changed", c.newImage}, kJapanese, "",
                    VarnpackExe());
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, 1);
        EXPECT_FALSE(fs::exists(dir.path + "/new.iso"));
        EXPECT_FALSE(fs::exists(dir.path + "/new.iso.partial"));
    }
}

// Names that Windows takes for one file (letters in another case, a trailing dot) get one
// sum, the later file's in the image, at its place: the bytes the unpacked tree holds there.
// A double-byte character whose second byte is a letter is no letter (ア is 0x83 0x41, ヂ
// 0x83 0x61): both get their sums.
TEST_F(WineTest, ListsOneSumForNamesThatTheFileSystemMerges) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive({File("a.bin", "first", 1), File("b.txt", "third", 2),
                                           File("A.BIN", "second", 3), File("b.txt.", "last", 4),
                                           File("\x83\x41", "a", 5), File("\x83\x61", "ya", 6)}));
    const PROGRAM_RESULT onLinux = RunVarnpack(dir.path, {"list", "--sums", "disc"});
    ASSERT_EQ(onLinux.status, 0);
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = onLinux.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(onLinux.out.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 6u);
    const std::string expected =
        lines[2] + "\r\n" + lines[3] + "\r\n" + lines[4] + "\r\n" + lines[5] + "\r\n";
    for (const char* workers : {"-j1", "-j8"}) {
        SCOPED_TRACE(workers);
        const PROGRAM_RESULT onWindows =
            RunWine(dir, {"list", "--sums", "E", workers}, kJapanese, "", VarnpackExe());
        EXPECT_EQ(onWindows.err, "");
        EXPECT_EQ(onWindows.status, 0);
        EXPECT_EQ(onWindows.out, expected);
    }
}

// F:\ as outpath loses its backslash, so that paths begin F:\ and not F:\\.
TEST_F(WineTest, UnpacksIntoADriveRoot) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive({Folder("sub", {File("f.txt", "hello")})}));
    const PROGRAM_RESULT result = RunWine(dir, {"E", "F:\\"}, kJapanese);
    EXPECT_EQ(result.out, "F:\\sub\\f.txt(5) - OK\r\n[1/1]\r\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ReadFile(dir.path + "/sub/f.txt"), "hello");
    EXPECT_EQ(dir.Log(), "F:\\sub\\f.txt(5) - OK\n");

    // A trailing backslash names the same folder.
    fs::create_directory(dir.Out());
    const PROGRAM_RESULT again = RunWine(dir, {"E", "F:\\out\\"}, kJapanese);
    EXPECT_EQ(again.out, "F:\\out\\sub\\f.txt(5) - OK\r\n[1/1]\r\n");
    EXPECT_EQ(ReadFile(dir.Out() + "/sub/f.txt"), "hello");
}

// With no arguments the archive is read from the current directory, here a drive's root,
// which the system gives as F:\ and the tree is written there.
TEST_F(WineTest, WithNoArgumentsUsesTheCurrentDirectory) {
    RUN_DIR dir;
    WriteArchive(dir.path, BuildArchive({Folder("sub", {File("f.txt", "hello")})}));
    PROGRAM_RESULT result = RunWine(dir, {}, kJapanese);
    EXPECT_EQ(result.out, "F:\\sub\\f.txt(5) - OK\r\n[1/1]\r\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ReadFile(dir.path + "/sub/f.txt"), "hello");

    fs::create_directory(dir.Out());
    fs::copy(dir.path + "/DDS3.DDT", dir.Out());
    fs::copy(dir.path + "/DDS3.IMG", dir.Out());
    result = RunWine(dir, {}, kJapanese, dir.Out());
    EXPECT_EQ(result.out, "F:\\out\\sub\\f.txt(5) - OK\r\n[1/1]\r\n");
    EXPECT_EQ(ReadFile(dir.Out() + "/sub/f.txt"), "hello");
}

// Paths past MAX_PATH (260) are made whole.
TEST_F(WineTest, MakesPathsPastMaxPath) {
    RUN_DIR dir;
    const std::string name(90, 'n');
    WriteArchive(
        dir.Disc(),
        BuildArchive({Folder(name, {Folder(name, {Folder(name, {File(name, "deep")})})})}));
    const std::string path = "F:\\out\\" + name + "\\" + name + "\\" + name + "\\" + name;
    const PROGRAM_RESULT result = RunWine(dir, {"E", "F:\\out"}, kJapanese);
    EXPECT_EQ(result.out, path + "(4) - OK\r\n[1/1]\r\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ReadFile(dir.Out() + "/" + name + "/" + name + "/" + name + "/" + name), "deep");
}

// Names that Windows takes for one file (letters in another case, a trailing dot) are one
// file: the later record's bytes win, and a line says what it replaced. On one worker:
// Wine finds a name in another case by reading the folder, so two workers that create
// a.bin and A.BIN at one moment may both make a file, where Windows makes one.
TEST_F(WineTest, ReportsNamesThatTheFileSystemMerges) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive({File("a.bin", "first", 1), File("A.BIN", "second", 2),
                                           File("b.txt", "third", 3), File("b.txt.", "last", 4)}));
    const PROGRAM_RESULT result = RunWine(dir, {"E", "F:\\out", "-j1"}, kJapanese);
    const std::string lines =
        "F:\\out\\a.bin(5) - OK\n"
        "F:\\out\\A.BIN(6) - OK\n"
        "F:\\out\\a.bin(5) - REPLACED BY F:\\out\\A.BIN\n"
        "F:\\out\\b.txt(5) - OK\n"
        "F:\\out\\b.txt.(4) - OK\n"
        "F:\\out\\b.txt(5) - REPLACED BY F:\\out\\b.txt.\n";
    std::string crlf;
    for (const char c : lines + "[4/4]\n")
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(result.out, crlf);
    EXPECT_EQ(dir.Log(), lines);
    EXPECT_EQ(result.status, 2);
    const TREE files = ListTree(dir.Out());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].second, "second");
    EXPECT_EQ(files[1].second, "last");
}

// A drive is E, E: or E:\ alike, and a folder that holds the two files is read from there,
// named in the lines as on Linux; varnpack list takes the same.
TEST_F(WineTest, TakesADriveInEveryFormAndAFolder) {
    RUN_DIR dir;
    const ARCHIVE archive = BuildArchive({Folder("sub", {File("f.txt", "hello")})});
    WriteArchive(dir.Disc(), archive);
    const PROGRAM_RESULT byLetter = RunWine(dir, {"E", "F:\\out"}, kJapanese);
    EXPECT_EQ(byLetter.out, "F:\\out\\sub\\f.txt(5) - OK\r\n[1/1]\r\n");
    for (const char* indrive : {"E:", "E:\\", "e:", "F:\\disc", "F:\\disc\\", ".\\disc", "disc"}) {
        SCOPED_TRACE(indrive);
        const PROGRAM_RESULT result = RunWine(dir, {indrive, "F:\\out"}, kJapanese);
        EXPECT_EQ(result.out, byLetter.out);
        EXPECT_EQ(result.status, 0);
        const PROGRAM_RESULT listed = RunWine(dir, {"list", indrive}, kJapanese, "", VarnpackExe());
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find("\\sub\\f.txt\r\n"), std::string::npos) << listed.out;
    }
    // A folder without the archive is named as the folder it is.
    fs::create_directory(dir.path + "/empty");
    const PROGRAM_RESULT empty = RunWine(dir, {"F:\\empty", "F:\\out"}, kJapanese);
    EXPECT_EQ(empty.out, "F:\\empty:\\DDS3.DDT - CANNOT OPEN\r\n");
    EXPECT_EQ(empty.status, 1);
}

// varnpack joins paths under a drive's root with one separator.
TEST_F(WineTest, PacksFromAndIntoADriveRoot) {
    RUN_DIR dir;
    fs::create_directories(dir.path + "/src/empty");
    WriteFile(dir.path + "/src/a.bin", "abc");
    MapDrive('g', dir.path + "/src");
    const PROGRAM_RESULT packed =
        RunWine(dir, {"pack", "G:\\", "F:\\"}, kJapanese, "", VarnpackExe());
    EXPECT_EQ(packed.err, "G:\\empty - EMPTY FOLDER, SKIPPED\r\n");
    EXPECT_EQ(packed.out, "1 files, 0 folders, 3 bytes\r\n");
    EXPECT_EQ(packed.status, 2);
    EXPECT_TRUE(fs::exists(dir.path + "/DDS3.DDT"));
    EXPECT_TRUE(fs::exists(dir.path + "/DDS3.IMG"));
}

// varnpack.exe names the tree's files and folders and DEST_DIR as varnlake.exe does: in
// code page 932 whatever the system holds, '?' for a character it cannot hold.
TEST_F(WineTest, PackNamesPathsInCodePage932) {
    const struct {
        const char* what;
        std::vector<std::string> files;  // below the run folder, in UTF-8; "/" ends a folder
        std::vector<std::string> args;   // in UTF-8
        std::string err;                 // in UTF-8, without its line ends
        int status;
    } cases[] = {
        {"an empty folder",
         {"src/日本/", "src/a.bin"},
         {"pack", "F:\\src", "F:\\出力"},
         "F:\\src\\日本 - EMPTY FOLDER, SKIPPED",
         2},
        {"a name code page 932 cannot hold",
         {"src/é.bin"},
         {"pack", "F:\\src", "F:\\出力"},
         "F:\\src\\?.bin - NAME NOT IN SHIFT-JIS",
         1},
        {"a destination that cannot be made",
         {"src/a.bin", "表"},
         {"pack", "F:\\src", "F:\\表\\出力"},
         "F:\\表\\出力 - WRITE ERROR",
         1},
        {"a folder where DDS3.DDT goes",
         {"src/a.bin", "出力/DDS3.DDT/"},
         {"pack", "F:\\src", "F:\\出力"},
         "F:\\出力 - CANNOT REPLACE THE ARCHIVE",
         1},
        {"a file the original lacks",
         {"src/新.bin"},
         {"pack", "F:\\src", "F:\\出力", "--like", "E"},
         "F:\\src\\新.bin - NOT IN THE ORIGINAL",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RUN_DIR dir;
        WriteArchive(dir.Disc(), BuildArchive({File("a.bin", "a")}));
        for (const std::string& file : c.files) {
            if (file.back() == '/') {
                fs::create_directories(dir.path + "/" + file);
            } else {
                fs::create_directories(fs::path(dir.path + "/" + file).parent_path());
                WriteFile(dir.path + "/" + file, "x");
            }
        }
        const PROGRAM_RESULT packed = RunWine(dir, c.args, kJapanese, "", VarnpackExe());
        EXPECT_EQ(packed.err, ToShiftJis(c.err) + "\r\n");
        EXPECT_EQ(packed.status, c.status);
    }
}

// pack --like takes a file of the tree for the original's record of the name that Windows
// takes for the same (ASCII letters in either case, trailing dots dropped), but never one
// whose double-byte character differs only in a second byte that is a letter (ア is 0x83
// 0x41, ヂ 0x83 0x61).
TEST_F(WineTest, PacksLikeAnOriginalWhoseNamesDifferInCase) {
    const ARCHIVE original =
        BuildArchive({Folder("SYSTEM", {File("KANJI.FNT", "old kanji", 1)}),
                      File("README.TXT.", "old readme", 2), File("\x83\x41", "a", 3)});
    const struct {
        const char* what;
        std::string file;  // written under the tree as "new", in UTF-8
        std::string out;
        std::string err;  // in code page 932
        int status;
    } cases[] = {
        {"letters in another case", "system/kanji.fnt",
         "3 files, 1 folders, 14 bytes; 1 from the tree, 2 from the original\r\n", "", 0},
        {"no trailing dot", "ReadMe.txt",
         "3 files, 1 folders, 13 bytes; 1 from the tree, 2 from the original\r\n", "", 0},
        {"a second byte in another case", FromShiftJis("\x83\x61"), "",
         "F:\\src\\\x83\x61 - NOT IN THE ORIGINAL\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RUN_DIR dir;
        WriteArchive(dir.Disc(), original);
        fs::create_directories(fs::path(dir.path + "/src/" + c.file).parent_path());
        WriteFile(dir.path + "/src/" + c.file, "new");
        const PROGRAM_RESULT packed = RunWine(dir, {"pack", "F:\\src", "F:\\new", "--like", "E"},
                                              kJapanese, "", VarnpackExe());
        EXPECT_EQ(packed.out, c.out);
        EXPECT_EQ(packed.err, c.err);
        EXPECT_EQ(packed.status, c.status);
    }
}

// varnpack.exe knows DEST_DIR in the tree by its identity, however it is spelled (another
// case, a "." after it): its own archive is left out, and packing again gives the same.
TEST_F(WineTest, LeavesOutTheArchiveItWrites) {
    RUN_DIR dir;
    fs::create_directories(dir.path + "/src/sub");
    WriteFile(dir.path + "/src/a.bin", "a");
    WriteFile(dir.path + "/src/sub/b.bin", "b");
    const PROGRAM_RESULT first =
        RunWine(dir, {"pack", "F:\\src", "F:\\src"}, kJapanese, "", VarnpackExe());
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);
    const std::string table = ReadFile(dir.path + "/src/DDS3.DDT");
    const std::string image = ReadFile(dir.path + "/src/DDS3.IMG");
    for (const char* dest : {"F:\\src", "f:\\SRC\\."}) {
        SCOPED_TRACE(dest);
        const PROGRAM_RESULT again =
            RunWine(dir, {"pack", "F:\\src", dest}, kJapanese, "", VarnpackExe());
        EXPECT_EQ(again.err, std::string(dest) + " - THE ARCHIVE ITSELF, NOT PACKED\r\n");
        EXPECT_EQ(again.out, first.out);
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(ReadFile(dir.path + "/src/DDS3.DDT"), table);
        EXPECT_EQ(ReadFile(dir.path + "/src/DDS3.IMG"), image);
    }
}

// What Windows marks both hidden and system is left out with a line, file or folder alike,
// as a symbolic link is; what is only hidden, or only system, is packed.
TEST_F(WineTest, PacksWithoutSystemFiles) {
    RUN_DIR dir;
    const std::string src = dir.path + "/src";
    fs::create_directories(src + "/$RECYCLE.BIN/S-1-5-21");
    fs::create_directories(src + "/sub");
    WriteFile(src + "/$RECYCLE.BIN/S-1-5-21/desktop.ini", "bin");
    WriteFile(src + "/Thumbs.db", "thumbs");
    WriteFile(src + "/hidden.txt", "h");
    WriteFile(src + "/sub/a.bin", "abc");
    WriteFile(src + "/sub/desktop.ini", "ini");
    WriteFile(src + "/sub/system.dat", "s");
    SetDosAttributes(src + "/$RECYCLE.BIN", "0x6");
    SetDosAttributes(src + "/Thumbs.db", "0x6");
    SetDosAttributes(src + "/sub/desktop.ini", "0x6");
    SetDosAttributes(src + "/hidden.txt", "0x2");
    SetDosAttributes(src + "/sub/system.dat", "0x4");
    MapDrive('g', src);
    const PROGRAM_RESULT packed =
        RunWine(dir, {"pack", "G:\\", "F:\\disc"}, kJapanese, "", VarnpackExe());
    EXPECT_EQ(packed.err,
              "G:\\$RECYCLE.BIN - SYSTEM FILE, SKIPPED\r\n"
              "G:\\Thumbs.db - SYSTEM FILE, SKIPPED\r\n"
              "G:\\sub\\desktop.ini - SYSTEM FILE, SKIPPED\r\n");
    EXPECT_EQ(packed.out, "3 files, 1 folders, 5 bytes\r\n");
    EXPECT_EQ(packed.status, 2);

    fs::create_directory(dir.Out());
    const UNPACK_RESULT unpacked = Unpack(dir, {dir.Disc(), dir.Out()});
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(
        unpacked.tree,
        (TREE{{"hidden.txt", "h"}, {"sub/", ""}, {"sub/a.bin", "abc"}, {"sub/system.dat", "s"}}));
}

// A log.txt that a full disk cuts short is reported, though the close alone would not say.
TEST_F(WineTest, ReportsALogThatCannotBeWrittenWhole) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive(MainTree()));
    const std::string work = dir.path + "/work";
    fs::create_directory(work);
    SMALL_DISK disk(work, 4096);
    SKIP_UNLESS_MOUNTED(disk);
    FillDisk(work);
    const PROGRAM_RESULT result = RunWine(dir, {"E", "F:\\out"}, kJapanese, work);
    EXPECT_EQ(result.err, "log.txt - WRITE ERROR\r\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(ListTree(dir.Out()), TreeOf(MainTree()));
}

// Names that end in dots or spaces are one file on Windows: with eight workers, again and
// again, the lines and the bytes are those of one. (Not letters in another case, which
// Wine merges only on one worker; see above.)
TEST_F(WineTest, WorkersKeepTheLaterOfNamesThatMerge) {
    const std::vector<std::string> forms = {"x.bin", "x.bin.", "x.bin ", "x.bin. ", "x.bin.."};
    std::vector<NODE> files;
    for (int i = 0; i < 60; ++i) {
        files.push_back(File("n" + std::to_string(i % 12) + forms[i % 5], Bytes(500 + i, i),
                             static_cast<uint32_t>((i * 37) % 60 + 1)));
    }
    const ARCHIVE archive = BuildArchive(files);
    auto run = [&](const char* workers, TREE& tree, std::string& log) {
        RUN_DIR dir;
        WriteArchive(dir.Disc(), archive);
        const PROGRAM_RESULT result = RunWine(dir, {"E", "F:\\out", workers}, kJapanese);
        tree = ListTree(dir.Out());
        log = dir.Log();
        return result;
    };
    TREE oneTree;
    std::string oneLog;
    const PROGRAM_RESULT one = run("-j1", oneTree, oneLog);
    EXPECT_EQ(one.status, 2);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TREE tree;
        std::string log;
        const PROGRAM_RESULT many = run("-j8", tree, log);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(log, oneLog);
        EXPECT_EQ(tree, oneTree);
    }
}

// Windows keeps its rule for help: '/' with H or h begins a help option, whatever follows,
// and /? is Windows' own help option.
TEST_F(WineTest, TakesWindowsHelpOptions) {
    for (const char* option : {"/?", "/Help", "/hx"}) {
        SCOPED_TRACE(option);
        RUN_DIR dir;
        const PROGRAM_RESULT result = RunWine(dir, {"E", "F:\\out", option}, kJapanese);
        EXPECT_EQ(result.out.compare(0, 19, "Varnlake ver 0.1a\r\n"), 0) << result.out;
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(fs::is_empty(dir.Out()));
    }
}

// An outpath that cannot be made (a device name at its end) leaves nothing made on its way,
// and log.txt as it was.
TEST_F(WineTest, LeavesNothingMadeWhenTheOutpathCannotBe) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive(MainTree()));
    WriteFile(dir.path + "/log.txt", "keep\n");
    const PROGRAM_RESULT result = RunWine(dir, {"E", "F:\\p1\\p2\\NUL"}, kJapanese);
    EXPECT_EQ(result.out, "F:\\p1\\p2\\NUL - CANNOT OPEN\r\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(fs::exists(dir.path + "/p1"));
    EXPECT_EQ(dir.Log(), "keep\n");
}

// Windows leaves out the dots and spaces that end a name it makes: folders and files are made
// so, the paths below them go through what was made, and names that come to one are seen;
// the lines keep the table's names. An outpath that ends in a space is made so too.
TEST_F(WineTest, MakesNamesThatEndInDotsOrSpacesAsWindowsDoes) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive({Folder("f ", {File("x", "first", 1)}),
                                           Folder("g..", {File("y", "g", 2)}), File("h. ", "h", 3),
                                           Folder("f", {File("x", "later", 4)})}));
    const std::string lines =
        "F:\\out \\f \\x(5) - OK\n"
        "F:\\out \\g..\\y(1) - OK\n"
        "F:\\out \\h. (1) - OK\n"
        "F:\\out \\f\\x(5) - OK\n"
        "F:\\out \\f \\x(5) - REPLACED BY F:\\out \\f\\x\n";
    for (const char* workers : {"-j1", "-j4"}) {
        SCOPED_TRACE(workers);
        fs::remove_all(dir.Out());
        const PROGRAM_RESULT result = RunWine(dir, {"E", "F:\\out ", workers}, kJapanese);
        std::string crlf;
        for (const char c : lines + "[4/4]\n")
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        EXPECT_EQ(result.out, crlf);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(dir.Log(), lines);
        EXPECT_EQ(ListTree(dir.Out()),
                  (TREE{{"f/", ""}, {"f/x", "later"}, {"g/", ""}, {"g/y", "g"}, {"h", "h"}}));
    }
}

TEST_F(WineTest, StopsOnADriveThatDoesNotExist) {
    RUN_DIR dir;
    const PROGRAM_RESULT result = RunWine(dir, {"Q", "F:\\out"}, kJapanese);
    EXPECT_EQ(result.out, "Q:\\DDS3.DDT - CANNOT OPEN\r\n");
    EXPECT_EQ(result.status, 1);
}

// Names are code page 932 whatever the ANSI code page: 表 (0x95 0x5C) and ポ (0x83 0x7C)
// come out whole under 1252 as under 932, the lines keep the table's bytes, and bytes that
// are no code page 932 are refused.
TEST_F(WineTest, ReadsNamesAsShiftJisWhateverTheAnsiCodePage) {
    const ARCHIVE archive = BuildArchive(
        {Folder("\x95\x5C", {File("a", "x")}), File("\x83\x7C", "p"), File("a\x81\x20z", "no")});
    for (const char* locale : {kJapanese, kWestern}) {
        SCOPED_TRACE(locale);
        RUN_DIR dir;
        WriteArchive(dir.Disc(), archive);
        const PROGRAM_RESULT result = RunWine(dir, {"E", "F:\\out"}, locale);
        EXPECT_EQ(result.out,
                  "F:\\out\\\x95\x5C\\a(1) - OK\r\nF:\\out\\\x83\x7C(1) - OK\r\n[2/2]\r\n");
        EXPECT_EQ(result.err, "F:\\out\\a\x81\x20z - REFUSED\r\n");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(ListTree(dir.Out()), (TREE{{"ポ", "p"}, {"表/", ""}, {"表/a", "x"}}));
    }
}

// Device names resolve outside the folder wherever they stand, and ':' names a drive or a
// stream; such records are refused. Names that only look alike are unpacked.
TEST_F(WineTest, RefusesDeviceNamesAndColons) {
    const std::vector<std::string> refused = {
        "CON",     "nul.txt", "Com1",        "LPT9.tar.gz", "CON  ", "AUX.",
        "prn . x", "CONIN$",  "conout$.log", "COM0",        "a:b",   "C:",
    };
    // 0xB9 and 0xB3 after COM and LPT are the katakana ｹ and ｳ of code page 932.
    const std::vector<std::string> kept = {"CONX", "COM10",   "xCON",   "LPT",
                                           "CON_", "COM\xB9", "lpt\xB3"};
    std::vector<NODE> nodes;
    std::string err;
    for (const std::string& name : refused) {
        nodes.push_back(File(name, "r"));
        err += "F:\\out\\" + name + " - REFUSED\r\n";
    }
    std::string out;
    TREE files;
    for (const std::string& name : kept) {
        nodes.push_back(File(name, name));
        out += "F:\\out\\" + name + "(" + std::to_string(name.size()) + ") - OK\r\n";
        files.emplace_back(name, name);
    }
    out += "[" + std::to_string(kept.size()) + "/" + std::to_string(kept.size()) + "]\r\n";
    std::sort(files.begin(), files.end());

    for (const char* locale : {kWestern, kJapanese}) {
        SCOPED_TRACE(locale);
        RUN_DIR dir;
        WriteArchive(dir.Disc(), BuildArchive(nodes));
        const PROGRAM_RESULT result = RunWine(dir, {"E", "F:\\out"}, locale);
        EXPECT_EQ(result.err, err);
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(ListTreeAsShiftJis(dir.Out()), files);
    }
}

}  // namespace

namespace {

// What a Windows user meets on a day of translating: a drive that does not exist and a
// quoted outpath whose last backslash kept its closing quote say why; the table's own path,
// as a drop gives it, names its drive; -k keeps an edited file; --log writes the lines
// elsewhere; varnpack.exe /? is its usage, and diff names what changed.
TEST_F(WineTest, SaysWhyAndKeepsWhatATranslatorEdited) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(),
                 BuildArchive({Folder("sub", {File("f.txt", "hello")}), File("g.txt", "world")}));
    const PROGRAM_RESULT noDrive = RunWine(dir, {"Q", "F:\\out"}, kJapanese);
    EXPECT_EQ(noDrive.out, "Q:\\DDS3.DDT - CANNOT OPEN\r\n");
    EXPECT_EQ(noDrive.err, "Q - NO SUCH FILE OR FOLDER\r\n");
    // Typed in cmd as a user types it, from a batch file: the last backslash keeps the quote.
    std::string exe = std::string("Z:") + kWindowsExe;
    std::replace(exe.begin(), exe.end(), '/', '\\');
    WriteFile(dir.path + "/run.bat",
              "@" + exe + " E \"F:\\my mods\\out\\\"\r\n@exit /b %errorlevel%\r\n");
    const PROGRAM_RESULT quoted = RunWine(dir, {"/c", "F:\\run.bat"}, kJapanese, "", "cmd");
    EXPECT_EQ(quoted.out, "F:\\my mods\\out\" - REFUSED\r\n");
    EXPECT_EQ(quoted.err, std::string("F:\\my mods\\out\" - ") +
                              "A \" IN THE PATH: A QUOTED PATH MUST NOT END IN \\ (WRITE "
                              "\"D:\\my mods\\out\", NOT \"D:\\my mods\\out\\\")\r\n");
    EXPECT_EQ(quoted.status, 1);
    EXPECT_FALSE(fs::exists(dir.path + "/my mods"));

    for (const char* indrive : {"E:\\DDS3.DDT", "e:\\dds3.img", "F:\\disc\\DDS3.DDT"}) {
        SCOPED_TRACE(indrive);
        const PROGRAM_RESULT dropped = RunWine(dir, {indrive, "F:\\out"}, kJapanese);
        EXPECT_EQ(dropped.out,
                  "F:\\out\\sub\\f.txt(5) - OK\r\nF:\\out\\g.txt(5) - OK\r\n[2/2]\r\n");
        EXPECT_EQ(dropped.status, 0);
    }
    WriteFile(dir.Out() + "/g.txt", "edited");
    const PROGRAM_RESULT kept =
        RunWine(dir, {"E", "F:\\out", "-k", "--log", "F:\\k.txt"}, kJapanese);
    EXPECT_EQ(
        kept.out,
        "F:\\out\\sub\\f.txt(5) - EXISTS, KEPT\r\nF:\\out\\g.txt(5) - EXISTS, KEPT\r\n[2/2]\r\n");
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(ReadFile(dir.Out() + "/g.txt"), "edited");
    EXPECT_EQ(ReadFile(dir.path + "/k.txt"),
              "F:\\out\\sub\\f.txt(5) - EXISTS, KEPT\nF:\\out\\g.txt(5) - EXISTS, KEPT\n");

    const PROGRAM_RESULT diff =
        RunWine(dir, {"diff", "E", "F:\\out"}, kJapanese, "", VarnpackExe());
    EXPECT_EQ(diff.out, "F:\\out\\g.txt - DIFFERS\r\n");
    EXPECT_EQ(diff.status, 1);
    const PROGRAM_RESULT help = RunWine(dir, {"/?"}, kJapanese, "", VarnpackExe());
    EXPECT_EQ(help.out.compare(0, 16, "Usage: varnpack "), 0) << help.out;
    EXPECT_EQ(help.status, 0);
}

// Names typed with the characters a Mac or a pasted list gives for the disc's 〜 ‖ − (U+301C,
// U+2016, U+2212, where Windows has U+FF5E, U+2225, U+FF0D) pack as the disc's Shift-JIS and
// match the original's records in pack --like, as on Linux.
TEST_F(WineTest, PacksNamesTypedWithTheOtherFormsOfShiftJisCharacters) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(),
                 BuildArchive({File("\x81\x60.txt", "wave"), File("\x81\x61.txt", "bars"),
                               File("\x81\x7C.txt", "minus")}));
    fs::create_directories(dir.path + "/src");
    WriteFile(dir.path + "/src/\xE3\x80\x9C.txt", "WAVE");   // U+301C
    WriteFile(dir.path + "/src/\xE2\x80\x96.txt", "BARS");   // U+2016
    WriteFile(dir.path + "/src/\xE2\x88\x92.txt", "MINUS");  // U+2212
    const PROGRAM_RESULT like =
        RunWine(dir, {"pack", "F:\\src", "F:\\new", "--like", "E"}, kJapanese, "", VarnpackExe());
    EXPECT_EQ(like.err, "");
    EXPECT_EQ(like.out, "3 files, 0 folders, 13 bytes; 3 from the tree, 0 from the original\r\n");
    EXPECT_EQ(like.status, 0);
    const PROGRAM_RESULT plain =
        RunWine(dir, {"pack", "F:\\src", "F:\\plain"}, kJapanese, "", VarnpackExe());
    EXPECT_EQ(plain.status, 0) << plain.err;
    const std::string table = ReadFile(dir.path + "/plain/DDS3.DDT");
    for (const char* name : {"\x81\x60.txt", "\x81\x61.txt", "\x81\x7C.txt"}) {
        EXPECT_NE(table.find(name), std::string::npos) << name;
    }
}

}  // namespace

namespace {

// A console of the program's own, as Explorer gives a double-click or a drop: Wine gives one
// to a program started on a terminal, with no Windows program before it. The run ends with a
// line that says where the tree and log.txt went, and waits for a key before it ends (and
// the console would close).
TEST_F(WineTest, WaitsForAKeyInAConsoleOfItsOwn) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive({File("a.txt", "hello")}));
    MapDrive('e', dir.Disc());
    MapDrive('f', dir.path);
    int terminal = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 120;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        SetWineEnvironment(kJapanese);
        execlp("wine", "wine", kWindowsExe, "E:\\DDS3.DDT", "F:\\out", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    std::string shown;
    char buffer[4096];
    const auto readFor = [&](std::chrono::milliseconds length) {
        const auto until = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < until) {
            pollfd ready[1] = {{terminal, POLLIN, 0}};
            if (poll(ready, 1, 50) <= 0) continue;
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            if (got <= 0) return false;
            shown.append(buffer, got);
        }
        return true;
    };
    // Wine's console draws on the terminal with escape sequences between the text.
    const auto text = [&] {
        std::string plain;
        for (size_t i = 0; i < shown.size(); ++i) {
            if (shown[i] == '\x1b') {
                while (++i < shown.size() && !isalpha(static_cast<unsigned char>(shown[i]))) {
                }
            } else if (shown[i] != '\r' && shown[i] != '\n') {
                plain += shown[i];
            }
        }
        return plain;
    };
    const std::string last =
        "TREE IN F:\\out, LOG IN F:\\log.txt - PRESS A KEY TO CLOSE THIS WINDOW";
    for (int i = 0; i < 100 && text().find(last) == std::string::npos; ++i) {
        if (!readFor(std::chrono::milliseconds(100))) break;
    }
    EXPECT_NE(text().find("F:\\out\\a.txt(5) - OK"), std::string::npos) << text();
    EXPECT_NE(text().find(last), std::string::npos) << text();
    // Still there a second later, until a key comes.
    readFor(std::chrono::milliseconds(1000));
    int wstatus = 0;
    EXPECT_EQ(waitpid(pid, &wstatus, WNOHANG), 0);
    ASSERT_EQ(write(terminal, "x", 1), 1);
    for (int i = 0; i < 100 && waitpid(pid, &wstatus, WNOHANG) == 0; ++i) {
        readFor(std::chrono::milliseconds(100));
    }
    close(terminal);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << shown;
    EXPECT_EQ(ReadFile(dir.Out() + "/a.txt"), "hello");
}

}  // namespace
