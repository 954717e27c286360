// varnlake end to end: the real program run on small archives that the tests write, with
// the exact bytes of standard output, standard error, log.txt and every file it writes,
// and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/archive_writer.h"
#include "support/e2e.h"
#include "support/run_program.h"
#include "support/runs.h"
#include "support/skips.h"
#include "support/small_disk.h"
#include "support/table_bytes.h"

namespace fs = std::filesystem;

namespace {

// The Linux program runs as itself, with the disc and output folders named relatively;
// with its default workers, with one (-j1 at the end of the line) and with two (-j2 first):
// every case comes out the same.
E2E_TARGET LinuxTarget(std::vector<std::string> before, std::vector<std::string> after) {
    return E2E_TARGET{
        "disc",
        "disc.iso",
        "out",
        "",
        false,
        [before, after](const RUN_DIR& dir, const std::vector<std::string>& args) {
            std::vector<std::string> line = before;
            line.insert(line.end(), args.begin(), args.end());
            line.insert(line.end(), after.begin(), after.end());
            return RunVarnlake(dir.path, line);
        },
        ListTree,
    };
}

class LinuxProgram : public testing::TestWithParam<E2E_CASE> {};

TEST_P(LinuxProgram, RunsAsTheCaseSays) {
    CheckCase(GetParam(), LinuxTarget({}, {}));
}

TEST_P(LinuxProgram, RunsAsTheCaseSaysOnOneWorker) {
    CheckCase(GetParam(), LinuxTarget({}, {"-j1"}));
}

TEST_P(LinuxProgram, RunsAsTheCaseSaysOnTwoWorkers) {
    CheckCase(GetParam(), LinuxTarget({"-j2"}, {}));
}

INSTANTIATE_TEST_SUITE_P(Shared, LinuxProgram, testing::ValuesIn(SharedCases()),
                         [](const testing::TestParamInfo<E2E_CASE>& info) {
                             return info.param.name;
                         });

TEST(Varnlake, WithNoArgumentsUsesTheCurrentDirectoryForEverything) {
    RUN_DIR dir;
    WriteArchive(dir.path, BuildArchive({Folder("sub", {File("f.txt", "hello")})}));
    const std::string cwd = fs::canonical(dir.path).string();
    const PROGRAM_RESULT result = RunVarnlake(dir.path, {});
    EXPECT_EQ(result.out, cwd + "\\sub\\f.txt(5) - OK\n[1/1]\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ReadFile(dir.path + "/sub/f.txt"), "hello");
}

// The current directory is taken whole whatever its length (here past 2000 bytes).
// Paths that begin with "/h", as every path under /home does, are paths here, not the help
// option: the archive is read from them and the tree written there.
TEST(Varnlake, TakesPathsThatBeginWithSlashHAsPaths) {
    std::string folder = "/home/varnlake-test.XXXXXX";
    SKIP_WHERE_MISSING(mkdtemp(&folder[0]) == nullptr
                           ? "cannot make a folder under /home: " + std::string(strerror(errno))
                           : "");
    WriteArchive(folder, BuildArchive({Folder("sub", {File("f.txt", "hello")})}));
    SCRATCH_DIR cwd;
    const PROGRAM_RESULT result = RunVarnlake(cwd.path, {folder, folder + "/out", "-j1"});
    const std::string tree = ReadFile(folder + "/out/sub/f.txt");
    fs::remove_all(folder);
    EXPECT_EQ(result.out, folder + "/out\\sub\\f.txt(5) - OK\n[1/1]\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(tree, "hello");
}

// After "--" every argument is a pattern, whatever it holds.
TEST(Varnlake, TakesEveryArgumentAfterTwoDashesAsAPattern) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive({File("-h", "h"), File("--x", "x"), File("y", "y")}));
    const PROGRAM_RESULT result =
        RunVarnlake(dir.path, {"disc", "out", "-j1", "--", "-h", "--x", "-j2"});
    EXPECT_EQ(result.out, "out\\-h(1) - OK\nout\\--x(1) - OK\n[2/2]\n");
    EXPECT_EQ(result.err, "-j2 - NOT IN THE ARCHIVE\n");
    EXPECT_EQ(result.status, 2);
}

// A mounted disc shows its names in lower case, or with their versions: where no entry has
// the exact name, the one regular file of that name in another case, with or without ";1",
// is read; the lines keep the names the archive has. Two such files, or one that is no
// regular file, cannot be told or read.
TEST(Varnlake, ReadsTheArchiveFilesOfAMountedDiscInAnyCase) {
    const ARCHIVE archive = BuildArchive({File("f.txt", "hello")});
    const struct {
        std::vector<std::string> names;  // the table, then the image, then others
        std::string out;
    } cases[] = {
        {{"dds3.ddt", "dds3.img"}, "out\\f.txt(5) - OK\n[1/1]\n"},
        {{"DDS3.DDT;1", "DDS3.IMG;1"}, "out\\f.txt(5) - OK\n[1/1]\n"},
        {{"dds3.ddt;1", "Dds3.Img"}, "out\\f.txt(5) - OK\n[1/1]\n"},
        {{"dds3.ddt", "dds3.img", "DDS3.DDT;1"}, "disc:\\DDS3.DDT - CANNOT OPEN\n"},
        {{"dds3.ddt", "dds3.img", "DDS3.IMG/"}, "disc:\\DDS3.IMG - CANNOT OPEN\n"},
        {{"dds3.ddt", "DDS3.IMG;2"}, "disc:\\DDS3.IMG - CANNOT OPEN\n"},
        {{"dds3.ddtx", "dds3.img"}, "disc:\\DDS3.DDT - CANNOT OPEN\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.names));
        RUN_DIR dir;
        for (size_t i = 0; i < c.names.size(); ++i) {
            const std::string& name = c.names[i];
            if (name.back() == '/') {
                fs::create_directory(dir.Disc() + "/" + name);
            } else {
                WriteFile(dir.Disc() + "/" + name, i % 2 == 0 ? archive.table : archive.image);
            }
        }
        const PROGRAM_RESULT result = RunVarnlake(dir.path, {"disc", "out"});
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.status, c.out.find("OK") != std::string::npos ? 0 : 1);
    }
}

TEST(Varnlake, TakesALongCurrentDirectoryWhole) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive({File("f.txt", "hello")}));
    std::string deep = fs::canonical(dir.path).string();
    for (int i = 0; i < 20; ++i) deep += "/" + std::string(100, 'a' + i);
    fs::create_directories(deep);
    const PROGRAM_RESULT result = RunVarnlake(deep, {dir.Disc()});
    EXPECT_EQ(result.out, deep + "\\f.txt(5) - OK\n[1/1]\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ReadFile(deep + "/f.txt"), "hello");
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

// The deepest nesting the check allows unpacks whole, though the deepest file's path is
// longer than any path the system takes: each folder is made in the one above it.
TEST(Varnlake, UnpacksTheDeepestNestingThatTheCheckAllows) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), ARCHIVE{ChainTable(2048), "abcde"});
    std::string path = "out";
    for (int i = 0; i <= 2048; ++i) path += "\\d";
    const PROGRAM_RESULT result = RunVarnlake(dir.path, {"disc", "out"});
    EXPECT_EQ(result.out, path + "(5) - OK\n[1/1]\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.Log(), path + "(5) - OK\n");
    // Read back the same way, one folder at a time.
    int folder = open(dir.Out().c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 2048 && folder >= 0; ++i) {
        const int child = openat(folder, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        close(folder);
        folder = child;
    }
    ASSERT_GE(folder, 0);
    const int file = openat(folder, "d", O_RDONLY);
    close(folder);
    ASSERT_GE(file, 0);
    char bytes[8] = {};
    EXPECT_EQ(read(file, bytes, sizeof bytes), 5);
    close(file);
    EXPECT_STREQ(bytes, "abcde");
}

// Names here are bytes: a pattern's letters match in their own case only.
TEST(Varnlake, MatchesPatternLettersInTheirOwnCase) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(),
                 BuildArchive({Folder("EVENT", {File("E1.BIN", "1"), File("e1.bin", "2")})}));
    const UNPACK_RESULT result = Unpack(dir, {"disc", "out", "event\\e1.bin", "EVENT/e1.bin"});
    EXPECT_EQ(result.out, "out\\EVENT\\e1.bin(1) - OK\n[1/1]\n");
    EXPECT_EQ(result.err, "event\\e1.bin - NOT IN THE ARCHIVE\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.tree, (TREE{{"EVENT/", ""}, {"EVENT/e1.bin", "2"}}));
}

TEST(Varnlake, RefusesATableOf2GiBWithoutReadingIt) {
    RUN_DIR dir;
    const int fd = open((dir.Disc() + "/DDS3.DDT").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{1} << 31), 0);  // sparse: takes no room
    close(fd);
    const PROGRAM_RESULT result = RunVarnlake(dir.path, {"disc", "out"});
    EXPECT_EQ(result.out, "disc:\\DDS3.DDT - CORRUPT: 2 GiB or larger\n");
    EXPECT_EQ(result.status, 1);
}

// A table or an image that is no file (a FIFO, with or without a writer, a character
// device, a socket) cannot be opened: the run stops at once, before anything is made.
TEST(Varnlake, RefusesInputsThatAreNoFiles) {
    const ARCHIVE archive = BuildArchive({File("a", "abc"), File("e", "")});
    for (const char* which : {"DDS3.DDT", "DDS3.IMG"}) {
        const struct {
            const char* what;
            std::function<int(const std::string& path)> make;  // gives a descriptor to close
        } inputs[] = {
            {"a FIFO with a writer",
             [](const std::string& path) {
                 if (mkfifo(path.c_str(), 0644) != 0) return -2;
                 return open(path.c_str(), O_RDWR | O_NONBLOCK);
             }},
            {"a FIFO nobody writes",
             [](const std::string& path) { return mkfifo(path.c_str(), 0644) == 0 ? -1 : -2; }},
            {"a character device",
             [](const std::string& path) {
                 return symlink("/dev/zero", path.c_str()) == 0 ? -1 : -2;
             }},
            {"a socket",
             [](const std::string& path) {
                 const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
                 sockaddr_un address{};
                 address.sun_family = AF_UNIX;
                 strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
                 if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                     return -2;
                 }
                 return listener;
             }},
        };
        for (const auto& input : inputs) {
            SCOPED_TRACE(std::string(which) + " as " + input.what);
            RUN_DIR dir;
            WriteArchive(dir.Disc(), archive);
            const std::string path = dir.Disc() + "/" + which;
            fs::remove(path);
            // A socket's path must be short: made from inside the folder.
            const std::string cwd = fs::current_path();
            fs::current_path(dir.Disc());
            const int held = input.make(which);
            fs::current_path(cwd);
            ASSERT_NE(held, -2) << strerror(errno);
            const UNPACK_RESULT result = Unpack(dir);
            if (held >= 0) close(held);
            EXPECT_EQ(result.out, std::string("disc:\\") + which + " - CANNOT OPEN\n");
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.log, "(none)");
            EXPECT_EQ(result.tree, TREE{});
        }
    }
}

// A full disk stops the run at the first file it cuts short, as a full disk would cut
// every file after it: that file's lines, the progress line, and one line with the
// system's reason and how many files were not made; the summary line ends the run.
TEST(Varnlake, StopsAtTheFirstFileAFullDiskCutsShort) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive({File("big", Bytes(300000, 1)), File("small", "s")}));
    SMALL_DISK disk(dir.Out(), 64 * 1024);
    SKIP_UNLESS_MOUNTED(disk);
    const UNPACK_RESULT result = Unpack(dir, {"disc", "out", "-j1"});
    const std::string lines =
        "out\\big(300000) - OK\n"
        "out\\big(300000) - WRITE ERROR\n";
    const std::string stop = "out - NO SPACE LEFT ON THE DISK; STOPPED, 1 FILE NOT MADE\n";
    EXPECT_EQ(result.out, lines + "[1/2]\n");
    EXPECT_EQ(result.err, stop +
                              "2 FILES NOT WHOLE: 1 WRITE ERROR (NO SPACE LEFT ON THE DISK), "
                              "1 NOT MADE\n");
    EXPECT_EQ(result.log, lines + stop);
    EXPECT_EQ(result.status, 2);
    const std::string big = ReadFile(dir.Out() + "/big");
    EXPECT_LT(big.size(), 300000u);
    EXPECT_EQ(big, Bytes(300000, 1).substr(0, big.size()));
    EXPECT_FALSE(fs::exists(dir.Out() + "/small"));
}

// A disk that is full from the start stops the run at its first file, with any number of
// workers: what workers made ahead of it is taken away again.
TEST(Varnlake, StopsAtTheFirstFileOfAFullDiskWithWorkers) {
    RUN_DIR dir;
    std::vector<NODE> files;
    for (int i = 0; i < 40; ++i) files.push_back(File("f" + std::to_string(i), Bytes(5000, i)));
    WriteArchive(dir.Disc(), BuildArchive(files));
    SMALL_DISK disk(dir.Out(), 64 * 1024);
    SKIP_UNLESS_MOUNTED(disk);
    FillDisk(dir.Out());
    for (const char* workers : {"-j1", "-j8"}) {
        SCOPED_TRACE(workers);
        const UNPACK_RESULT result = Unpack(dir, {"disc", "out", workers});
        const std::string lines = "out\\f0(5000) - OK\nout\\f0(5000) - WRITE ERROR\n";
        EXPECT_EQ(result.out, lines + "[1/40]\n");
        EXPECT_EQ(result.err,
                  "out - NO SPACE LEFT ON THE DISK; STOPPED, 39 FILES NOT MADE\n"
                  "40 FILES NOT WHOLE: 1 WRITE ERROR (NO SPACE LEFT ON THE DISK), 39 NOT MADE\n");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.tree, (TREE{{"f0", ""}, {"filler", ReadFile(dir.Out() + "/filler")}}));
        fs::remove(dir.Out() + "/f0");
    }
}

// A read-only outpath stops the run at its first file, as a user who may not write there
// meets it (a normal user: root may write anywhere) and as a read-only file system does.
TEST(Varnlake, StopsAtTheFirstFileAReadOnlyOutpathRefuses) {
    const ARCHIVE archive = BuildArchive(
        {Folder("EVENT", {File("E1.BIN", "1"), File("E2.BIN", "2")}), File("top.bin", "t")});
    const std::string refused = "out\\EVENT\\E1.BIN(1) - CANNOT OPEN\n";
    {
        RUN_DIR dir;
        WriteArchive(dir.Disc(), archive);
        SMALL_DISK disk(dir.Out(), 64 * 1024);
        SKIP_UNLESS_MOUNTED(disk);
        ASSERT_EQ(mount(nullptr, dir.Out().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << strerror(errno);
        const UNPACK_RESULT result = Unpack(dir);
        EXPECT_EQ(result.out, refused + "[1/3]\n");
        EXPECT_EQ(result.err,
                  "out - READ-ONLY FILE SYSTEM; STOPPED, 2 FILES NOT MADE\n"
                  "3 FILES NOT WHOLE: 1 CANNOT OPEN (READ-ONLY FILE SYSTEM), 2 NOT MADE\n");
        EXPECT_EQ(result.status, 2);
    }
    const std::string user = NormalUser();
    SKIP_WHERE_MISSING(user.empty() ? "no normal user to run as" : "");
    RUN_DIR dir;
    WriteArchive(dir.Disc(), archive);
    fs::permissions(dir.path, fs::perms::all);  // log.txt may be written, out/ not
    fs::permissions(dir.Out(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    const PROGRAM_RESULT result = RunAs(user, dir.path, {VARNLAKE_BINARY, "disc", "out"});
    EXPECT_EQ(result.out, refused + "[1/3]\n");
    EXPECT_EQ(result.err,
              "out - PERMISSION DENIED; STOPPED, 2 FILES NOT MADE\n"
              "3 FILES NOT WHOLE: 1 CANNOT OPEN (PERMISSION DENIED), 2 NOT MADE\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(ListTree(dir.Out()), TREE{});
}

TEST(Varnlake, ReportsALogThatCannotBeWrittenWhole) {
    RUN_DIR dir;
    const std::string work = dir.path + "/work";
    fs::create_directory(work);
    WriteArchive(dir.Disc(), BuildArchive(MainTree()));
    SMALL_DISK disk(work, 4096);
    SKIP_UNLESS_MOUNTED(disk);
    FillDisk(work);
    const PROGRAM_RESULT result = RunVarnlake(work, {"../disc", "../out"});
    EXPECT_EQ(result.err, "log.txt - WRITE ERROR\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.out.find("../out\\last.bin(2049) - OK\n[5/5]\n"), std::string::npos);
    EXPECT_EQ(ListTree(dir.Out()), TreeOf(MainTree()));
}

// True in a build with AddressSanitizer or ThreadSanitizer, which reserve more address
// space than any limit a test can set leaves them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UNDER_A_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define UNDER_A_SANITIZER 1
#endif
#endif
#ifdef UNDER_A_SANITIZER
const bool kUnderASanitizer = true;
#else
const bool kUnderASanitizer = false;
#endif

// Exhausted memory ends the run with its line and status 3, here for the table buffer; the
// run itself needs little beyond the table.
TEST(Varnlake, EndsWithStatus3WhenMemoryRunsOut) {
    SKIP_WHERE_UNABLE(kUnderASanitizer, "the address-space limit leaves the sanitizer no room");
    const RUN_ENV lowLimit = UnderLimit(RLIMIT_AS, 48u << 20);  // above what a run needs
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive(MainTree()));
    UNPACK_RESULT result = Unpack(dir, {"disc", "out", "-j1"}, lowLimit);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);

    // A valid table (a root with no records and zeros behind it) too large for the limit.
    fs::remove(dir.path + "/log.txt");
    const int fd = open((dir.Disc() + "/DDS3.DDT").c_str(), O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
    close(fd);
    result = Unpack(dir, {"disc", "out"}, lowLimit);
    EXPECT_EQ(result.err, "Abnormal program termination\n");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.log, "(none)");

    // The same archive under no limit runs through: the limit, not the table, stopped it.
    result = Unpack(dir);
    EXPECT_EQ(result.out, "[0/0]\n");
    EXPECT_EQ(result.status, 0);
}

// The lines of `text`, sorted.
std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Where memory is short, the workers end the run as one thread does: status 3 and its line,
// every line before it whole on the console and in log.txt, and no file made left without
// its line; and where one thread has room enough, so has the default, with fewer workers
// (only the time changes). Under address-space limits from where nothing runs to where all
// does.
TEST(Varnlake, EndsWithStatus3WhenMemoryRunsOutOnWorkers) {
    SKIP_WHERE_UNABLE(kUnderASanitizer, "the address-space limit leaves the sanitizer no room");
    std::vector<NODE> files;
    for (int i = 0; i < 3000; ++i) {
        files.push_back(File("file" + std::to_string(i), Bytes(i % 700, i)));
    }
    const ARCHIVE archive = BuildArchive({Folder("many", files)});
    const UNPACK_RESULT whole = Unpack(archive, {"disc", "out", "-j1"});
    ASSERT_EQ(whole.status, 0);
    int ranOut = 0;
    for (rlim_t limit = 8u << 20; limit <= 200u << 20; limit += 16u << 20) {
        int oneThread = -1;
        for (const char* workers : {"-j1", "-j4", "-j16"}) {
            SCOPED_TRACE(std::to_string(limit >> 20) + " MiB " + workers);
            const UNPACK_RESULT result =
                Unpack(archive, {"disc", "out", workers}, UnderLimit(RLIMIT_AS, limit));
            if (oneThread < 0) oneThread = result.status;
            if (oneThread == 0) {
                EXPECT_EQ(result.status, 0) << "where -j1 runs through";
            }
            // A run that ended before log.txt was made wrote none of its lines.
            const std::string log = result.log == "(none)" ? "" : result.log;
            if (result.status == 0) {
                EXPECT_EQ(result.out, whole.out);
                EXPECT_EQ(log, whole.log);
                continue;
            }
            ++ranOut;
            ASSERT_EQ(result.status, 3);
            EXPECT_EQ(result.err, "Abnormal program termination\n");
            EXPECT_EQ(whole.out.compare(0, result.out.size(), result.out), 0);
            EXPECT_EQ(whole.log.compare(0, log.size(), log), 0);
            EXPECT_TRUE(log.empty() || log.back() == '\n');
            EXPECT_TRUE(result.out.empty() || result.out.back() == '\n');
            // Every file there has its OK line.
            std::string made;
            for (const auto& entry : result.tree) {
                if (entry.first.back() != '/') {
                    made += "out\\" + entry.first.substr(0, 4) + "\\" + entry.first.substr(5) +
                            "(" + std::to_string(entry.second.size()) + ") - OK\n";
                }
            }
            EXPECT_EQ(SortedLines(made), SortedLines(log));
        }
    }
    EXPECT_GT(ranOut, 0);  // some limit was low enough
}

}  // namespace

namespace {

// A path to DDS3.DDT or DDS3.IMG itself, as dropping the table on the program or a shell's
// completion gives it, names the folder that holds it, in the lines too.
TEST(Varnlake, TakesAPathToTheTableOrTheImageForItsFolder) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive({File("a.bin", "abc")}));
    for (const char* indrive : {"disc/DDS3.DDT", "disc/DDS3.IMG", "disc/dds3.ddt;1"}) {
        SCOPED_TRACE(indrive);
        fs::remove_all(dir.Out());
        const UNPACK_RESULT result = Unpack(dir, {indrive, "out"});
        EXPECT_EQ(result.out, "out\\a.bin(3) - OK\n[1/1]\n");
        EXPECT_EQ(result.status, 0);
    }
    const UNPACK_RESULT here = [&] {
        const PROGRAM_RESULT run = RunVarnlake(dir.Disc(), {"DDS3.DDT", "../out"});
        return UNPACK_RESULT{run.out, run.err, run.status, "", {}};
    }();
    EXPECT_EQ(here.out, "../out\\a.bin(3) - OK\n[1/1]\n");
    // A table that is not there names its folder as missing the table.
    fs::create_directories(dir.path + "/empty");
    const UNPACK_RESULT none = Unpack(dir, {"empty/DDS3.DDT", "out"});
    EXPECT_EQ(none.out, "empty:\\DDS3.DDT - CANNOT OPEN\n");
    EXPECT_EQ(none.err, "empty - NO DDS3.DDT IN THIS FOLDER\n");
}

// --log FILE writes the lines to FILE, in another folder too, and leaves log.txt as it was;
// where the current folder may not be written, log.txt cannot be had, and the reason names
// the option.
TEST(Varnlake, WritesTheLogWhereTheOptionSays) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive({File("a.bin", "abc")}));
    WriteFile(dir.path + "/log.txt", "old\n");
    fs::create_directories(dir.path + "/logs");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"disc", "out", "--log", "logs/run.txt"},
          std::vector<std::string>{"--log=logs/run.txt", "disc", "out"}}) {
        const UNPACK_RESULT result = Unpack(dir, args);
        EXPECT_EQ(result.out, "out\\a.bin(3) - OK\n[1/1]\n");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.log, "old\n");
        EXPECT_EQ(ReadFile(dir.path + "/logs/run.txt"), "out\\a.bin(3) - OK\n");
    }
    const std::string user = NormalUser();
    SKIP_WHERE_MISSING(user.empty() ? "no normal user to run as" : "");
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.path + "/logs", fs::perms::all);
    fs::permissions(dir.Out(), fs::perms::all);
    const PROGRAM_RESULT readOnly = RunAs(user, dir.path, {VARNLAKE_BINARY, "disc", "out"});
    EXPECT_EQ(readOnly.out, "log.txt - CANNOT OPEN\n");
    EXPECT_EQ(readOnly.err, "log.txt - PERMISSION DENIED; --log FILE WRITES IT ELSEWHERE\n");
    EXPECT_EQ(readOnly.status, 1);
    const PROGRAM_RESULT elsewhere =
        RunAs(user, dir.path, {VARNLAKE_BINARY, "disc", "out", "--log", "logs/mine.txt"});
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.out << elsewhere.err;
    EXPECT_EQ(ReadFile(dir.path + "/logs/mine.txt"), "out\\a.bin(3) - OK\n");
}

// -k keeps a link that stands where a file goes, and writes nothing through it; the file
// the link points at is untouched.
TEST(Varnlake, KeepsALinkWhereAFileGoes) {
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive({File("a.bin", "abc"), File("b.bin", "def")}));
    WriteFile(dir.path + "/target", "mine");
    fs::create_symlink(dir.path + "/target", dir.Out() + "/a.bin");
    const UNPACK_RESULT result = Unpack(dir, {"disc", "out", "-k"});
    EXPECT_EQ(result.out, "out\\a.bin(3) - EXISTS, KEPT\nout\\b.bin(3) - OK\n[2/2]\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::is_symlink(dir.Out() + "/a.bin"));
    EXPECT_EQ(ReadFile(dir.path + "/target"), "mine");
}

}  // namespace
