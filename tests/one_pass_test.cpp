// Reading a disc in one pass: through the drive model, a medium with one head, varnlake
// reads the image front to back once whatever the number of workers; a range of the medium
// that cannot be read gives READ ERROR to the files over it only, and the pass goes on; and
// a person at a terminal sees how far the read has come.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "support/archive_writer.h"
#include "support/drive_model.h"
#include "support/e2e.h"
#include "support/run_program.h"
#include "support/runs.h"

namespace fs = std::filesystem;

namespace {

// A drive with a head that seeks in 1 ms and reads 400 MB/s: only the seeks count here.
const std::vector<std::string> kFastDrive = {"--seek-ms=1", "--mbps=400"};

// 240 files of 1 to 60 KiB in 12 folders, in an image order that mixes the folders.
std::vector<NODE> ManyFolders() {
    std::vector<NODE> folders;
    for (int f = 0; f < 12; ++f) {
        std::vector<NODE> files;
        for (int i = 0; i < 20; ++i) {
            const int n = f * 20 + i;
            files.push_back(File("f" + std::to_string(i), Bytes(1024 + (n * 7919) % 60000, n),
                                 static_cast<uint32_t>((n * 37) % 240 + 1)));
        }
        folders.push_back(Folder("d" + std::to_string(f), files));
    }
    return folders;
}

// On one worker and on sixteen, the image is read in one pass: the first read, and one
// more at most (from the table to the image).
TEST(OnePass, ReadsTheImageFrontToBackOnAnyNumberOfWorkers) {
    const std::vector<NODE> tree = ManyFolders();
    for (const char* workers : {"-j1", "-j16"}) {
        SCOPED_TRACE(workers);
        RUN_DIR dir;
        WriteArchive(dir.Disc(), BuildArchive(tree));
        MOUNTED_DRIVE drive(dir.Disc(), dir.path, kFastDrive);
        SKIP_UNLESS_DRIVE_MOUNTED(drive);
        const UNPACK_RESULT result = Unpack(dir, {drive.mountPath, "out", workers});
        ASSERT_TRUE(drive.Unmount()) << drive.problem;
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(result.tree, TreeOf(tree));
        EXPECT_LE(drive.seeks, 2);
    }
}

// varnpack reads the image in one pass too: list --sums with its workers hashing, and pack
// --like taking a tree of one changed file and every other file from the original.
TEST(OnePass, VarnpackReadsTheImageFrontToBack) {
    const std::vector<NODE> tree = ManyFolders();
    const ARCHIVE archive = BuildArchive(tree);
    {
        RUN_DIR dir;
        WriteArchive(dir.Disc(), archive);
        MOUNTED_DRIVE drive(dir.Disc(), dir.path, kFastDrive);
        SKIP_UNLESS_DRIVE_MOUNTED(drive);
        const PROGRAM_RESULT sums =
            RunVarnpack(dir.path, {"list", "--sums", drive.mountPath, "-j16"});
        ASSERT_TRUE(drive.Unmount()) << drive.problem;
        EXPECT_EQ(sums.status, 0) << sums.err;
        EXPECT_EQ(std::count(sums.out.begin(), sums.out.end(), '\n'), 240);
        EXPECT_LE(drive.seeks, 2);
    }
    // pack --like, also from a drive whose pages the system keeps none of, where the pass
    // holds the original's blocks itself: the archive is the one the folder gives.
    RUN_DIR dir;
    WriteArchive(dir.Disc(), archive);
    fs::create_directories(dir.path + "/changed/d3");
    WriteFile(dir.path + "/changed/d3/f7", "changed");
    const PROGRAM_RESULT plain =
        RunVarnpack(dir.path, {"pack", "changed", "plain", "--like", "disc"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::vector<std::string> direct = kFastDrive;
    direct.push_back("--direct-io");
    for (const std::vector<std::string>& options : {kFastDrive, direct}) {
        SCOPED_TRACE(options.back());
        fs::remove_all(dir.path + "/new");
        const std::string scratch = dir.path + "/drive" + std::to_string(options.size());
        fs::create_directories(scratch);
        MOUNTED_DRIVE drive(dir.Disc(), scratch, options);
        SKIP_UNLESS_DRIVE_MOUNTED(drive);
        const PROGRAM_RESULT packed =
            RunVarnpack(dir.path, {"pack", "changed", "new", "--like", drive.mountPath});
        ASSERT_TRUE(drive.Unmount()) << drive.problem;
        EXPECT_EQ(packed.status, 0) << packed.err;
        EXPECT_LE(drive.seeks, 2);
        EXPECT_TRUE(ReadFile(dir.path + "/new/DDS3.IMG") == ReadFile(dir.path + "/plain/DDS3.IMG"));
        EXPECT_TRUE(ReadFile(dir.path + "/new/DDS3.DDT") == ReadFile(dir.path + "/plain/DDS3.DDT"));
    }
}

// A source whose pages the system keeps none of (a FUSE file system with direct_io, as some
// network and card-reader file systems are; its reads give at most 128 KiB each): the pass
// holds its window in the process, so the image is still read once, whatever reads it, and
// every file comes out whole.
TEST(OnePass, ReadsASourceWithoutACacheOnce) {
    const std::vector<NODE> tree = ManyFolders();
    const ARCHIVE archive = BuildArchive(tree);
    const long long once =
        static_cast<long long>(archive.table.size() + archive.image.size()) + (2 << 20);
    for (const char* workers : {"-j1", "-j16"}) {
        SCOPED_TRACE(workers);
        RUN_DIR dir;
        WriteArchive(dir.Disc(), archive);
        MOUNTED_DRIVE drive(dir.Disc(), dir.path, {"--seek-ms=1", "--mbps=400", "--direct-io"});
        SKIP_UNLESS_DRIVE_MOUNTED(drive);
        const UNPACK_RESULT result = Unpack(dir, {drive.mountPath, "out", workers});
        ASSERT_TRUE(drive.Unmount()) << drive.problem;
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.tree, TreeOf(tree));
        EXPECT_LE(drive.bytes, once);
        EXPECT_LE(drive.seeks, 2);
    }
    RUN_DIR dir;
    WriteArchive(dir.Disc(), archive);
    const PROGRAM_RESULT expected = RunVarnpack(dir.path, {"list", "--sums", "disc"});
    MOUNTED_DRIVE drive(dir.Disc(), dir.path, {"--seek-ms=1", "--mbps=400", "--direct-io"});
    SKIP_UNLESS_DRIVE_MOUNTED(drive);
    const PROGRAM_RESULT sums = RunVarnpack(dir.path, {"list", "--sums", drive.mountPath, "-j16"});
    ASSERT_TRUE(drive.Unmount()) << drive.problem;
    EXPECT_EQ(sums.status, 0) << sums.err;
    EXPECT_EQ(sums.out, expected.out);
    EXPECT_LE(drive.bytes, once);
}

// A range of the medium that cannot be read (a scratch) over part of one file and the whole
// of the next: those two get READ ERROR, with the bytes before the scratch; every other
// file comes out whole, also those after it, on one worker and on sixteen alike; and after
// the scratch the drive is read in large requests again.
TEST(OnePass, GivesReadErrorToTheFilesOverARangeThatCannotBeRead) {
    const int kFiles = 99;  // 10 MB, most of it after the scratch
    std::vector<NODE> files;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(
            File("f" + std::to_string(100 + i), Bytes(100000, i), static_cast<uint32_t>(i + 1)));
    }
    const ARCHIVE archive = BuildArchive({Folder("d", files)});
    // Files lie at steps of 49 sectors (100000 bytes and the rest of their last sector), the
    // image after the table on the medium; the bad range takes the second half of f110 and
    // the whole of f111.
    const int64_t step = 49 * 2048;
    const int64_t table = static_cast<int64_t>(archive.table.size());
    const int64_t badStart = table + 10 * step + 50000;
    const int64_t badEnd = table + 12 * step - 1000;
    std::string lines;
    for (int i = 0; i < kFiles; ++i) {
        const std::string line = "out\\d\\f" + std::to_string(100 + i) + "(100000) - ";
        lines += line + "OK\n";
        if (i == 10 || i == 11) lines += line + "READ ERROR\n";
    }
    std::string previous;
    for (const char* workers : {"-j1", "-j16"}) {
        SCOPED_TRACE(workers);
        RUN_DIR dir;
        WriteArchive(dir.Disc(), archive);
        MOUNTED_DRIVE drive(dir.Disc(), dir.path,
                            {"--seek-ms=1", "--mbps=400",
                             "--eio=" + std::to_string(badStart) + "-" + std::to_string(badEnd)});
        SKIP_UNLESS_DRIVE_MOUNTED(drive);
        const PROGRAM_RESULT result = RunVarnlake(dir.path, {drive.mountPath, "out", workers});
        ASSERT_TRUE(drive.Unmount()) << drive.problem;
        EXPECT_EQ(result.out,
                  lines + "[" + std::to_string(kFiles) + "/" + std::to_string(kFiles) + "]\n");
        EXPECT_EQ(result.status, 2);
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(100 + i);
            const std::string bytes = ReadFile(dir.Out() + "/d/" + name);
            if (i == 10 || i == 11) {
                // The bytes before the scratch, which begins in the middle of f110.
                EXPECT_LE(bytes.size(), i == 10 ? 50000u : 0u) << name;
                EXPECT_EQ(bytes, Bytes(100000, i).substr(0, bytes.size())) << name;
            } else {
                EXPECT_EQ(bytes, Bytes(100000, i)) << name;
            }
        }
        const std::string tree = ReadFile(dir.Out() + "/d/f110") + ReadFile(dir.Out() + "/d/f111");
        if (!previous.empty()) {
            EXPECT_EQ(tree, previous);  // the same on any number of workers
        }
        previous = tree.empty() ? "(none)" : tree;
        // After the scratch the drive is read in large requests again: no more than a clean
        // run's and those of the block read again a page at a time.
        RUN_DIR clean;
        WriteArchive(clean.Disc(), archive);
        MOUNTED_DRIVE cleanDrive(clean.Disc(), clean.path, {"--seek-ms=1", "--mbps=400"});
        SKIP_UNLESS_DRIVE_MOUNTED(cleanDrive);
        EXPECT_EQ(RunVarnlake(clean.path, {cleanDrive.mountPath, "out", workers}).status, 0);
        ASSERT_TRUE(cleanDrive.Unmount()) << cleanDrive.problem;
        const long long retried = (1 << 20) / 2048;  // sectors of one block
        EXPECT_LE(drive.reads, cleanDrive.reads + retried + 16);
    }
}

// Where a run's standard output goes besides its terminal: to a file, or to a pipe
// that another program reads.
enum class STDOUT_TO { terminal, file, pipe };

// Runs varnlake (or `binary`) with standard error on a terminal of its own `columns` wide
// (resized to `laterColumns` after a second, where that is not 0), standard output to the
// terminal too, to a file or to a pipe, and log.txt where it goes anyway; gives what the
// terminal got, and in `out` what standard output got elsewhere.
std::string RunOnATerminal(const std::vector<std::string>& args, const std::string& cwd,
                           std::string& out, int& status, const char* binary = VARNLAKE_BINARY,
                           STDOUT_TO stdoutTo = STDOUT_TO::file, unsigned short columns = 80,
                           unsigned short laterColumns = 0) {
    int terminal = -1;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return "";
    const std::string outFile = cwd + "/stdout.txt";
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
        if (stdoutTo == STDOUT_TO::pipe) dup2(pipeEnds[1], 1);
        if (stdoutTo == STDOUT_TO::file) {
            const int file = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(file, 1);
        }
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        setenv("LC_ALL", "C", 1);
        std::vector<char*> argv{const_cast<char*>(binary)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string shown;
    char buffer[4096];
    const auto started = std::chrono::steady_clock::now();
    bool resized = laterColumns == 0;
    // The terminal is read as it goes, so that the program never waits for it; a pipe
    // for standard output is read alongside.
    fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    for (;;) {
        if (!resized && std::chrono::steady_clock::now() - started > std::chrono::seconds(1)) {
            size.ws_col = laterColumns;
            ioctl(terminal, TIOCSWINSZ, &size);
            shown += "<RESIZED>";
            resized = true;
        }
        pollfd ready[1] = {{terminal, POLLIN, 0}};
        if (poll(ready, 1, 50) > 0) {
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            if (got <= 0) break;
            shown.append(buffer, got);
        }
        for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            out.append(buffer, got);
    }
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, got);
    close(pipeEnds[0]);
    close(terminal);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    if (stdoutTo == STDOUT_TO::file) out = ReadFile(outFile);
    fs::remove(outFile);
    return shown;
}

// The texts the live line was drawn with, in order: what follows each carriage return on
// the terminal up to the next control byte, where it holds " read".
std::vector<std::string> LiveTexts(const std::string& shown) {
    std::vector<std::string> texts;
    for (size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
        const size_t end = shown.find_first_of("\r\n<", at + 1);
        const std::string text =
            shown.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        if (text.find(" read") != std::string::npos) texts.push_back(text);
    }
    return texts;
}

// Where standard error is a terminal, a long read shows one live line there, rewritten in
// place, and takes it away at the end; the lines and log.txt are as always.
TEST(OnePass, ShowsALiveLineOnATerminal) {
    std::vector<NODE> files;
    for (int i = 0; i < 20; ++i) files.push_back(File("f" + std::to_string(i), Bytes(100000, i)));
    const ARCHIVE archive = BuildArchive(files);
    RUN_DIR dir;
    WriteArchive(dir.Disc(), archive);
    // About two seconds of reading.
    MOUNTED_DRIVE drive(dir.Disc(), dir.path, {"--seek-ms=1", "--mbps=1"});
    SKIP_UNLESS_DRIVE_MOUNTED(drive);
    std::string out;
    int status = -1;
    const std::string shown = RunOnATerminal({drive.mountPath, "out"}, dir.path, out, status);
    ASSERT_TRUE(drive.Unmount()) << drive.problem;
    EXPECT_EQ(status, 0);
    std::string lines;
    for (int i = 0; i < 20; ++i) lines += "out\\f" + std::to_string(i) + "(100000) - OK\n";
    EXPECT_EQ(out, lines + "[20/20]\n");
    EXPECT_EQ(dir.Log(), lines);
    // Rewritten in place, with the amounts read, and cleared at the end.
    EXPECT_NE(shown.find("\r"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" of 1.9 MiB read, "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    ASSERT_FALSE(shown.empty());
    const size_t lastText = shown.find_last_not_of(" \r");
    EXPECT_NE(shown.find('\r', lastText), std::string::npos);  // the last text is blanked
    EXPECT_EQ(shown.substr(shown.size() - 1), "\r");
}

// True where `shown`, what a terminal got, is a live line rewritten in place and cleared at
// the end.
void ExpectLiveLine(const std::string& what, const std::string& shown) {
    SCOPED_TRACE(what);
    EXPECT_NE(shown.find("\r"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" read, "), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.substr(shown.size() - 1), "\r");
}

// pack, pack --like and patch show the live line too while they read and write, from a tree
// and from a disc image on a slow medium.
TEST(OnePass, PacksAndPatchesWithALiveLineOnATerminal) {
    std::vector<NODE> files;
    for (int i = 0; i < 20; ++i) files.push_back(File("f" + std::to_string(i), Bytes(100000, i)));
    const ARCHIVE archive = BuildArchive(files);
    RUN_DIR dir;
    WriteArchive(dir.Disc(), archive);
    fs::create_directories(dir.path + "/image");
    const PROGRAM_RESULT made = RunProgram(
        "xorriso", {"-as", "mkisofs", "-quiet", "--norock", "-o", "image/disc.iso", "disc"},
        dir.path);
    ASSERT_EQ(made.status, 0) << made.err;
    std::string out;
    int status = -1;
    // Each from a tree of its own, which the system has not read yet.
    const std::vector<std::vector<std::string>> packs = {
        {"pack", "$TREE", "packed"}, {"pack", "$TREE", "like", "--like", "disc"}};
    for (size_t k = 0; k < packs.size(); ++k) {
        const std::string tree = dir.path + "/tree" + std::to_string(k);
        fs::create_directories(tree);
        fs::create_directories(tree + "-drive");
        for (int i = 0; i < 20; ++i)
            WriteFile(tree + "/f" + std::to_string(i), Bytes(100000, i + 1));
        MOUNTED_DRIVE drive(tree, tree + "-drive", {"--seek-ms=1", "--mbps=2"});
        SKIP_UNLESS_DRIVE_MOUNTED(drive);
        std::vector<std::string> args = packs[k];
        args[1] = drive.mountPath;
        ExpectLiveLine(args.back(), RunOnATerminal(args, dir.path, out, status, VARNPACK_BINARY));
        EXPECT_EQ(status, 0);
        ASSERT_TRUE(drive.Unmount()) << drive.problem;
    }
    fs::create_directories(dir.path + "/imageDrive");
    MOUNTED_DRIVE drive(dir.path + "/image", dir.path + "/imageDrive", {"--seek-ms=1", "--mbps=2"});
    SKIP_UNLESS_DRIVE_MOUNTED(drive);
    out.clear();
    ExpectLiveLine("patch",
                   RunOnATerminal({"patch", drive.mountPath + "/disc.iso", "tree0", "new.iso"},
                                  dir.path, out, status, VARNPACK_BINARY));
    ASSERT_TRUE(drive.Unmount()) << drive.problem;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.substr(0, out.find('\n')),
              "20 files, 0 folders, 2000000 bytes; 20 from the tree, 0 from the original");
}

// With the lines on the same terminal, the live line stays below them as they scroll: it is
// drawn again after every line, never left off until the next quarter of a second. It fits
// the terminal's width, also once the terminal is made narrower while the run goes.
TEST(OnePass, KeepsTheLiveLineBelowTheLinesAndWithinTheWidth) {
    std::vector<NODE> files;
    for (int i = 0; i < 60; ++i) files.push_back(File("f" + std::to_string(i), Bytes(40000, i)));
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive(files));
    MOUNTED_DRIVE drive(dir.Disc(), dir.path, {"--seek-ms=1", "--mbps=1"});
    SKIP_UNLESS_DRIVE_MOUNTED(drive);
    std::string out;
    int status = -1;
    const std::string shown = RunOnATerminal({drive.mountPath, "out"}, dir.path, out, status,
                                             VARNLAKE_BINARY, STDOUT_TO::terminal, 40, 24);
    ASSERT_TRUE(drive.Unmount()) << drive.problem;
    EXPECT_EQ(status, 0);
    // After every file's line (but the last, after which the run ends) the live line is
    // drawn before anything else comes.
    size_t drawnAfter = 0;
    size_t fileLines = 0;
    for (size_t at = shown.find("(40000) - OK\r\n"); at != std::string::npos;
         at = shown.find("(40000) - OK\r\n", at + 1)) {
        ++fileLines;
        const size_t next = at + 14;
        if (shown.compare(next, 1, "\r") == 0 &&
            shown.substr(next + 1, shown.find_first_of("\r\n", next + 1) - next - 1)
                    .find(" read") != std::string::npos) {
            ++drawnAfter;
        }
    }
    EXPECT_EQ(fileLines, 60u);
    EXPECT_GE(drawnAfter, 59u) << shown;
    // Within 39 columns, then within 23 once the terminal is 24 wide.
    const size_t resized = shown.find("<RESIZED>");
    ASSERT_NE(resized, std::string::npos) << "the run took less than a second";
    for (const std::string& text : LiveTexts(shown.substr(0, resized))) {
        EXPECT_LE(text.size(), 39u) << text;
    }
    const std::vector<std::string> after = LiveTexts(shown.substr(resized));
    // What was drawn before the terminal could tell its program may still come.
    size_t narrow = 0;
    for (const std::string& text : after) narrow += text.size() <= 23 ? 1 : 0;
    EXPECT_GE(narrow + 2, after.size());
    EXPECT_GT(narrow, 0u);
}

// Where standard output goes to another program (`| head`, `| less`), which may write to the
// same terminal, no live line is drawn there.
TEST(OnePass, DrawsNoLiveLineWhereStandardOutputIsAPipe) {
    std::vector<NODE> files;
    for (int i = 0; i < 10; ++i) files.push_back(File("f" + std::to_string(i), Bytes(100000, i)));
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive(files));
    MOUNTED_DRIVE drive(dir.Disc(), dir.path, {"--seek-ms=1", "--mbps=2"});
    SKIP_UNLESS_DRIVE_MOUNTED(drive);
    std::string out;
    int status = -1;
    const std::string shown = RunOnATerminal({drive.mountPath, "out"}, dir.path, out, status,
                                             VARNLAKE_BINARY, STDOUT_TO::pipe);
    ASSERT_TRUE(drive.Unmount()) << drive.problem;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shown, "");
    EXPECT_NE(out.find("[10/10]\n"), std::string::npos);
}

}  // namespace
