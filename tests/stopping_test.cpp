// How the programs end when the user or the system ends them early: an interrupt stops a
// run at a safe point, marks the file it cut and leaves every finished file (varnpack:
// leaves the destination as it was), and output that goes nowhere (a closed pipe, a full
// disk) never stops the unpacking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "support/archive_writer.h"
#include "support/drive_model.h"
#include "support/e2e.h"
#include "support/run_program.h"
#include "support/runs.h"
#include "support/skips.h"

namespace fs = std::filesystem;

namespace {

// A file much larger than one step of the copy, so that an interrupt sent as soon as it
// appears always finds it being written. Its bytes are a hole of the image: zeros.
const int64_t kLargeFile = 256 << 20;

// Waits until `path` exists (and holds `holding` bytes), then stops the program, sends it
// `signal` (SIGINT unless told) and lets it go on: the signal arrives while the program is at
// the point where the file appeared.
std::function<void(int)> InterruptWhenItMakes(const std::string& path, int signal = SIGINT,
                                              uintmax_t holding = 0) {
    return [path, signal, holding](int pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::error_code ignored;
        while (!(fs::exists(path, ignored) && fs::file_size(path, ignored) >= holding) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        kill(pid, SIGSTOP);
        kill(pid, signal);
        kill(pid, SIGCONT);
    };
}

// An archive of a small file, a large one (a hole of the image) and another small one.
void WriteArchiveWithALargeFile(const std::string& disc) {
    std::string table;
    PutRecord(table, 0, 0, 0, -3);
    PutRecord(table, 12, 48, 1, 100);
    PutRecord(table, 24, 50, 2, static_cast<int32_t>(kLargeFile));
    PutRecord(table, 36, 54, 3, 7);
    PutName(table, 48, "a");
    PutName(table, 50, "big");
    PutName(table, 54, "after");
    WriteFile(disc + "/DDS3.DDT", table);
    WriteFile(disc + "/DDS3.IMG", Bytes(100, 1));
    fs::resize_file(disc + "/DDS3.IMG", 2048 + kLargeFile + 7);
}

// A terminal closed or a session lost (SIGHUP), and SIGTERM, stop a run as Ctrl-C does.
TEST(Stopping, AnInterruptMarksTheFileItCutAndKeepsTheFinishedOnes) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        RUN_DIR dir;
        WriteArchiveWithALargeFile(dir.Disc());
        const PROGRAM_RESULT result =
            RunProgram(VARNLAKE_BINARY, {"-j1", "disc", "out"}, dir.path, nullptr,
                       InterruptWhenItMakes(dir.Out() + "/big", signal));
        // The last line says that the run was cut short, and how many files it made whole.
        const std::string lines =
            "out\\a(100) - OK\n"
            "out\\big(268435456) - OK\n"
            "out\\big(268435456) - INTERRUPTED\n"
            "[1/3] - INTERRUPTED\n";
        EXPECT_EQ(result.out, lines);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 130);
        EXPECT_EQ(dir.Log(), lines);
        EXPECT_EQ(ReadFile(dir.Out() + "/a"), Bytes(100, 1));
        EXPECT_LT(fs::file_size(dir.Out() + "/big"), static_cast<uintmax_t>(kLargeFile));
        EXPECT_FALSE(fs::exists(dir.Out() + "/after"));
    }
}

// An archive of a small file `a`, a 4 MiB one that the patterns below leave out, and a small
// file `c` beyond it, whose reads the drive model makes hang for 8 s, as a drive that retries
// a scratch does; the model mounted over disc/.
struct HANGING_READ {
    HANGING_READ()
        : archive(BuildArchive({File("a", Bytes(100, 1), 1), File("big", Bytes(4 << 20, 2), 2),
                                File("c", Bytes(100, 3), 3)})),
          written((WriteArchive(dir.Disc(), archive), true)),
          drive(dir.Disc(), dir.path,
                {"--seek-ms=1", "--mbps=400",
                 // c lies after a's sector and big's 2048 of them, the table before the image.
                 "--slow=" + std::to_string(archive.table.size() + 2049 * 2048) + "-" +
                     std::to_string(archive.table.size() + 2049 * 2048 + 100) + ":8000"}) {}
    RUN_DIR dir;
    const ARCHIVE archive;
    bool written;
    MOUNTED_DRIVE drive;
};

// A first interrupt is heard while a read of the medium does not return: the run ends its
// work within moments, its lines whole in log.txt, and c, whose bytes never came, is not
// made. (The system lets the process go only once the drive answers the read.)
TEST(Stopping, AnInterruptIsHeardWhileAReadDoesNotReturn) {
    HANGING_READ disc;
    SKIP_UNLESS_DRIVE_MOUNTED(disc.drive);
    const std::string lines = "out\\a(100) - OK\n[1/2] - INTERRUPTED\n";
    double seconds = -1;  // from the interrupt to the last line in log.txt
    const PROGRAM_RESULT result = RunProgram(
        VARNLAKE_BINARY, {disc.drive.mountPath, "out", "a", "c"}, disc.dir.path, nullptr,
        [&](int pid) {
            InterruptWhenItMakes(disc.dir.Out() + "/a", SIGINT, 100)(pid);  // once a is whole
            const auto sent = std::chrono::steady_clock::now();
            const auto deadline = sent + std::chrono::seconds(20);
            std::error_code ignored;
            while (std::chrono::steady_clock::now() < deadline) {
                if (fs::exists(disc.dir.path + "/log.txt", ignored) &&
                    ReadFile(disc.dir.path + "/log.txt") == lines) {
                    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent)
                                  .count();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    EXPECT_EQ(result.out, lines);
    EXPECT_EQ(result.status, 130);
    EXPECT_EQ(disc.dir.Log(), lines);
    EXPECT_GE(seconds, 0);
    EXPECT_LT(seconds, 3) << "the run waited for the read";
    EXPECT_EQ(ListTree(disc.dir.Out()), (TREE{{"a", Bytes(100, 1)}}));
}

// On one worker the read is the run's own, and the run waits for it; a second interrupt then
// ends it at once, with every line written so far in log.txt and on standard output.
TEST(Stopping, ASecondInterruptKeepsTheLinesWrittenSoFar) {
    HANGING_READ disc;
    SKIP_UNLESS_DRIVE_MOUNTED(disc.drive);
    const PROGRAM_RESULT result =
        RunProgram(VARNLAKE_BINARY, {disc.drive.mountPath, "out", "a", "c", "-j1"}, disc.dir.path,
                   nullptr, [&](int pid) {
                       InterruptWhenItMakes(disc.dir.Out() + "/a", SIGINT, 100)(pid);
                       std::this_thread::sleep_for(std::chrono::milliseconds(300));
                       kill(pid, SIGINT);
                   });
    EXPECT_EQ(result.out, "out\\a(100) - OK\n");
    EXPECT_EQ(result.status, 130);
    EXPECT_EQ(disc.dir.Log(), "out\\a(100) - OK\n");
}

// With several workers other files may be cut too, or made whole after the one that the
// interrupt found: each file's lines say truly what became of it.
TEST(Stopping, AnInterruptOfSeveralWorkersLeavesEveryLineTrue) {
    RUN_DIR dir;
    WriteArchiveWithALargeFile(dir.Disc());
    const PROGRAM_RESULT result = RunProgram(VARNLAKE_BINARY, {"disc", "out", "-j", "4"}, dir.path,
                                             nullptr, InterruptWhenItMakes(dir.Out() + "/big"));
    EXPECT_EQ(result.status, 130);
    EXPECT_EQ(dir.Log(), result.out);
    EXPECT_NE(result.out.find("out\\big(268435456) - INTERRUPTED\n"), std::string::npos);
    // The last line counts the files whose lines came before it, but the one it cut.
    size_t done = 0;
    for (size_t at = 0; (at = result.out.find(") - ", at)) != std::string::npos; ++at) {
        if (result.out.compare(at, 6, ") - OK") == 0) ++done;
        if (result.out.compare(at, 15, ") - INTERRUPTED") == 0 && result.out[at - 1] != ']') --done;
    }
    const std::string last = "[" + std::to_string(done) + "/3] - INTERRUPTED\n";
    ASSERT_GE(result.out.size(), last.size());
    EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last);
    const struct {
        const char* name;
        int64_t size;
        std::string bytes;  // what it holds when whole
    } files[] = {
        {"a", 100, Bytes(100, 1)}, {"big", kLargeFile, ""}, {"after", 7, std::string(7, '\0')}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string line =
            std::string("out\\") + file.name + "(" + std::to_string(file.size) + ") - ";
        const std::string path = dir.Out() + "/" + file.name;
        if (result.out.find(line + "OK\n") == std::string::npos) {
            EXPECT_FALSE(fs::exists(path));  // never begun
        } else if (result.out.find(line + "INTERRUPTED\n") != std::string::npos) {
            EXPECT_LE(fs::file_size(path), static_cast<uintmax_t>(file.size));
        } else {
            EXPECT_EQ(ReadFile(path), file.bytes);
        }
    }
}

// Holds one thread of the process `pid` (not the main one) still, as a long preemption
// would, until Let go of; through ptrace, which lets a parent stop one thread of its child.
struct HELD_THREAD {
    explicit HELD_THREAD(int pid) {
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
            const int thread = std::stoi(task.path().filename().string());
            if (thread != pid) tid = thread;
        }
        if (tid < 0 || ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
            tid = -1;
            return;
        }
        int status = 0;
        if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 ||
            waitpid(tid, &status, __WALL) != tid) {
            LetGo();
        }
    }
    void LetGo() {
        if (tid >= 0) ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
        tid = -1;
    }
    ~HELD_THREAD() {
        LetGo();
    }
    int tid = -1;
};

// With one worker held while the others run ahead and the interrupt comes, every file the
// run made has its line (OK, or INTERRUPTED for one it cut), and no line names a file that
// was not made; the last line counts them.
TEST(Stopping, AnInterruptWithAWorkerHeldLeavesALineForEveryFileMade) {
    const int kFiles = 20000;
    std::vector<NODE> files;
    for (int i = 0; i < kFiles; ++i)
        files.push_back(File("f" + std::to_string(i), Bytes(i % 300, i)));
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive({Folder("many", files)}));
    bool held = false;
    const PROGRAM_RESULT result =
        RunProgram(VARNLAKE_BINARY, {"disc", "out", "-j8"}, dir.path, nullptr, [&](int pid) {
            const std::string first = dir.Out() + "/many/f100";
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!fs::exists(first) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            HELD_THREAD thread(pid);
            held = thread.tid >= 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(pid, SIGINT);  // taken by the thread that takes interrupts, not the held one
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
    SKIP_WHERE_UNABLE(!held, "no thread of the run could be held here (ptrace)");
    EXPECT_EQ(result.status, 130);
    // log.txt holds the same lines but the progress lines.
    std::string withoutProgress;
    for (size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string line = result.out.substr(start, end + 1 - start);
        if (line[0] != '[' || line.find("INTERRUPTED") != std::string::npos)
            withoutProgress += line;
    }
    EXPECT_EQ(dir.Log(), withoutProgress);
    // Every line names a file that is there; every file that is there has a line. The last
    // line counts them, but those cut.
    size_t lines = 0;
    std::set<std::string> named;
    for (size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string line = result.out.substr(start, end - start);
        const size_t open = line.find('(');
        if (line.compare(0, 9, "out\\many\\") != 0 || open == std::string::npos) continue;
        const std::string name = line.substr(9, open - 9);
        if (line.find(") - OK") != std::string::npos) {
            ++lines;
            named.insert(name);
            EXPECT_TRUE(fs::exists(dir.Out() + "/many/" + name)) << line;
        } else if (line.find(") - INTERRUPTED") != std::string::npos) {
            --lines;
        }
    }
    for (const auto& entry : fs::directory_iterator(dir.Out() + "/many")) {
        EXPECT_EQ(named.count(entry.path().filename().string()), 1u) << entry.path();
    }
    const std::string last = "[" + std::to_string(lines) + "/20000] - INTERRUPTED\n";
    ASSERT_GE(result.out.size(), last.size());
    EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last);
}

// An interrupt while the folders are made is heard at the next folder: the run makes no
// more of them and no file, and its last line says so.
TEST(Stopping, AnInterruptStopsTheFoldersBeingMade) {
    const int kFolders = 50000;
    std::vector<NODE> folders;
    for (int i = 0; i < kFolders; ++i) {
        folders.push_back(
            Folder("d" + std::to_string(i), {File("f", "", static_cast<uint32_t>(i + 1))}));
    }
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive(folders));
    const PROGRAM_RESULT result = RunProgram(VARNLAKE_BINARY, {"disc", "out"}, dir.path, nullptr,
                                             InterruptWhenItMakes(dir.Out() + "/d0"));
    EXPECT_EQ(result.status, 130);
    EXPECT_EQ(result.out, "[0/50000] - INTERRUPTED\n");
    EXPECT_EQ(dir.Log(), result.out);
    size_t made = 0;
    for (const auto& entry : fs::directory_iterator(dir.Out())) {
        made += entry.is_directory();
        EXPECT_FALSE(fs::exists(entry.path() / "f"));
    }
    EXPECT_LT(made, static_cast<size_t>(kFolders));
}

TEST(Stopping, AnInterruptedPackLeavesTheDestinationAsItWas) {
    for (const int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        PACK_DIR dir;
        const std::string& src = dir.src;
        const std::string& dest = dir.dest;
        WriteFile(src + "/a.bin", "small");
        WriteFile(src + "/big.bin", "");
        fs::resize_file(src + "/big.bin", kLargeFile);
        WriteArchive(dest, ARCHIVE{"old table", "old image"});
        const PROGRAM_RESULT result =
            RunProgram(VARNPACK_BINARY, {"pack", src, dest}, dir.path, nullptr,
                       InterruptWhenItMakes(dest + "/DDS3.IMG.partial", signal));
        EXPECT_EQ(result.status, 130);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(ListTree(dest), (TREE{{"DDS3.DDT", "old table"}, {"DDS3.IMG", "old image"}}));
    }
}

// Packed over an original, a pack stops likewise while it copies the original's large file.
TEST(Stopping, AnInterruptedPackLikeLeavesTheDestinationAsItWas) {
    RUN_DIR dir;
    WriteArchiveWithALargeFile(dir.Disc());
    const std::string dest = dir.path + "/archive";
    fs::create_directories(dest);
    WriteArchive(dest, ARCHIVE{"old table", "old image"});
    const PROGRAM_RESULT result =
        RunProgram(VARNPACK_BINARY, {"pack", dir.Out(), dest, "--like", dir.Disc()}, dir.path,
                   nullptr, InterruptWhenItMakes(dest + "/DDS3.IMG.partial"));
    EXPECT_EQ(result.status, 130);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ListTree(dest), (TREE{{"DDS3.DDT", "old table"}, {"DDS3.IMG", "old image"}}));
}

// Stops the program, has `change` write to `path` (as another program overwriting the image
// would), and lets the program go on: once `path` appears (a file the run makes after it
// opened the image), or, without `made`, once the program has read `bytes`.
std::function<void(int)> ChangeWhile(const std::string& made, int64_t bytes,
                                     const std::string& path) {
    return [made, bytes, path](int pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto reached = [&] {
            if (!made.empty()) return fs::exists(made);
            std::ifstream io("/proc/" + std::to_string(pid) + "/io");
            std::string key;
            long long value = 0;
            while (io >> key >> value) {
                if (key == "rchar:") return value >= bytes;
            }
            return false;
        };
        while (!reached() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        kill(pid, SIGSTOP);
        std::fstream image(path, std::ios::in | std::ios::out | std::ios::binary);
        image.seekp(2048 + (16 << 20));
        image.write("new bytes", 9);
        image.close();
        kill(pid, SIGCONT);
    };
}

// An image overwritten while it is read gives files of two versions: the run says so, as tar
// does, after every other line (varnlake, list --sums: status 2), and a pack over it puts
// nothing in (status 1, the destination as it was).
TEST(ChangedImage, IsReportedOnceReadAndPutsNothingIn) {
    {
        RUN_DIR dir;
        WriteArchiveWithALargeFile(dir.Disc());
        const PROGRAM_RESULT result =
            RunProgram(VARNLAKE_BINARY, {"disc", "out"}, dir.path, nullptr,
                       ChangeWhile(dir.Out() + "/a", 0, dir.Disc() + "/DDS3.IMG"));
        EXPECT_EQ(result.err, "disc:\\DDS3.IMG - CHANGED WHILE READ\n");
        EXPECT_EQ(result.status, 2);
        const std::string log = dir.Log();
        EXPECT_EQ(log.substr(log.rfind('\n', log.size() - 2) + 1),
                  "disc:\\DDS3.IMG - CHANGED WHILE READ\n");
    }
    {
        RUN_DIR dir;
        WriteArchiveWithALargeFile(dir.Disc());
        const PROGRAM_RESULT result =
            RunProgram(VARNPACK_BINARY, {"list", "--sums", "disc"}, dir.path, nullptr,
                       ChangeWhile("", 4 << 20, dir.Disc() + "/DDS3.IMG"));
        EXPECT_EQ(result.err, "disc:\\DDS3.IMG - CHANGED WHILE READ\n");
        EXPECT_EQ(result.status, 2);
    }
    RUN_DIR dir;
    WriteArchiveWithALargeFile(dir.Disc());
    const std::string dest = dir.path + "/archive";
    fs::create_directories(dest);
    WriteArchive(dest, ARCHIVE{"old table", "old image"});
    const PROGRAM_RESULT result =
        RunProgram(VARNPACK_BINARY, {"pack", dir.Out(), dest, "--like", dir.Disc()}, dir.path,
                   nullptr, ChangeWhile(dest + "/DDS3.IMG.partial", 0, dir.Disc() + "/DDS3.IMG"));
    EXPECT_EQ(result.err, dir.Disc() + ":\\DDS3.IMG - CHANGED WHILE READ\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ListTree(dest), (TREE{{"DDS3.DDT", "old table"}, {"DDS3.IMG", "old image"}}));
}

// Standard output that takes nothing (a pipe nobody reads, a full disk) is reported once
// at the end; every file and log.txt come out whole all the same.
TEST(Stopping, OutputThatGoesNowhereNeverStopsTheUnpacking) {
    std::vector<NODE> files;
    for (int i = 0; i < 2000; ++i) {
        files.push_back(File("file-with-a-long-name-" + std::to_string(i), Bytes(i % 50, i)));
    }
    const std::vector<NODE> tree = {Folder("many", files)};
    const struct {
        const char* what;
        std::function<void()> output;
    } cases[] = {
        {"a closed pipe",
         [] {
             int ends[2];
             if (pipe(ends) != 0) _exit(126);
             close(ends[0]);
             dup2(ends[1], 1);
         }},
        {"a full disk",
         [] {
             const int full = open("/dev/full", O_WRONLY);
             if (full < 0) _exit(126);
             dup2(full, 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RUN_DIR dir;
        WriteArchive(dir.Disc(), BuildArchive(tree));
        const PROGRAM_RESULT result =
            RunProgram(VARNLAKE_BINARY, {"disc", "out"}, dir.path, c.output);
        EXPECT_EQ(result.err, "standard output - WRITE ERROR\n");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(ListTree(dir.Out()), TreeOf(tree));
        const std::string log = dir.Log();
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2000);
        EXPECT_NE(log.find("out\\many\\file-with-a-long-name-1999(49) - OK\n"), std::string::npos);
    }
}

}  // namespace
