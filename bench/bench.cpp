// The extraction benchmark: varnlake against the landed varnlake (the last release), GNU
// tar, bsdtar and the floor program on 1, 4, 8 and 16 threads, on three seeded workloads, run
// alternately, each run into a fresh empty folder and (varnlake, landed and the floor) into
// a folder that already holds the whole tree; with a warm cache, or cold.
//   bench generate DATA WORKLOAD      writes DATA/WORKLOAD/tree, file by file (patch also
//                                     DATA/patch/disc, the disc's other files)
//   bench manifest DISC MANIFEST      the floor's manifest of the archive in folder DISC
//   bench run DATA ROUNDS BIN LANDED [cold]
//                                     times every peer on every workload; BIN holds
//                                     varnlake and floor, LANDED is the landed varnlake
//   bench memory DATA BIN             the peak RSS of varnlake and varnpack (BIN holds them)
//                                     on 300,000 files in one folder and 300,000 folders of
//                                     one file, against the bound README gives
// bench/run makes the data and runs it all.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "io/archive.h"
#include "platform/platform.h"
#include "support/recording_walk.h"
#include "table/format.h"
#include "table/layout.h"
#include "table/table.h"
#include "table/walk.h"

namespace fs = std::filesystem;

namespace {

const char* const kWorkloads[] = {"disc", "small", "large"};

[[noreturn]] void Fail(const std::string& what) {
    fprintf(stderr, "bench: %s\n", what.c_str());
    exit(1);
}

// Writes `size` bytes of a seeded pattern, never holding more than a block in memory.
void WritePatternFile(const std::string& path, uint64_t size, uint64_t seed) {
    static std::vector<uint64_t> block(1 << 17);  // 1 MiB
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) Fail("cannot create " + path);
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    while (size > 0) {
        for (uint64_t& word : block) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            word = state;
        }
        const size_t chunk = std::min<uint64_t>(size, block.size() * 8);
        if (write(fd, block.data(), chunk) != static_cast<ssize_t>(chunk))
            Fail("cannot write " + path);
        size -= chunk;
    }
    close(fd);
}

// disc: about 6,000 files in 300 folders up to 4 deep, log-normal sizes with a median near
// 48 KiB and a few files of 20-60 MiB, about 1.2 GB. small: 40,000 files of 0-4 KiB in 400
// folders. large: 5 files, about 3 GB, the last two starting past 2 GiB. drive (for
// bench/drive_bench.sh, not timed by `bench run`): 800 files in 40 folders, log-normal sizes
// with a median near 30 KiB, about 100 MB. patch (for bench/patch.sh): 256 files of 2-6 MiB
// in 16 folders, about 1 GiB, and in DATA/patch/disc an executable of 2 MiB and a movie of
// 3 GiB, to lie beside the archive on the disc.
void Generate(const std::string& data, const std::string& workload) {
    const std::string tree = data + "/" + workload + "/tree";
    fs::remove_all(tree);
    fs::create_directories(tree);
    std::mt19937_64 random(workload == "disc"    ? 1
                           : workload == "small" ? 2
                           : workload == "large" ? 3
                           : workload == "drive" ? 4
                                                 : 5);
    char name[64];
    if (workload == "patch") {
        const std::string disc = data + "/patch/disc";
        fs::remove_all(disc);
        fs::create_directories(disc);
        WritePatternFile(disc + "/SLUS_209.99", 2 << 20, 1);
        WritePatternFile(disc + "/MOVIE.PSS", uint64_t{3} << 30, 2);
        for (int i = 0; i < 16; ++i) {
            snprintf(name, sizeof name, "/D%02d", i);
            fs::create_directory(tree + name);
        }
        for (int i = 0; i < 256; ++i) {
            const uint64_t size = (uint64_t{2} << 20) + random() % (uint64_t{4} << 20);
            snprintf(name, sizeof name, "/D%02d/F%03d.BIN", i / 16, i);
            WritePatternFile(tree + name, size, i + 7);
        }
        return;
    }
    if (workload == "large") {
        const uint64_t mib[] = {700, 900, 600, 500, 400};
        for (int i = 0; i < 5; ++i) {
            snprintf(name, sizeof name, "/MOVIE%d.PSS", i + 1);
            WritePatternFile(tree + name, mib[i] << 20, i + 1);
        }
        return;
    }
    std::vector<std::string> folders;
    std::vector<int> depths;
    size_t fileCount = 0;
    if (workload == "disc") {
        folders.push_back(tree);
        depths.push_back(0);
        while (folders.size() < 301) {
            size_t parent = random() % folders.size();
            while (depths[parent] >= 4) parent = random() % folders.size();
            snprintf(name, sizeof name, "/D%03zu", folders.size());
            folders.push_back(folders[parent] + name);
            depths.push_back(depths[parent] + 1);
            fs::create_directory(folders.back());
        }
        folders.erase(folders.begin());  // files go into the folders, none at the top
        fileCount = 6000;
    } else if (workload == "drive") {
        for (int i = 0; i < 40; ++i) {
            snprintf(name, sizeof name, "/D%02d", i);
            folders.push_back(tree + name);
            fs::create_directory(folders.back());
        }
        fileCount = 800;
    } else {
        for (int top = 0; top < 20; ++top) {
            snprintf(name, sizeof name, "/T%02d", top);
            folders.push_back(tree + name);
            fs::create_directory(folders.back());
            for (int sub = 0; sub < 19; ++sub) {
                snprintf(name, sizeof name, "/S%02d", sub);
                folders.push_back(folders[folders.size() - 1 - sub] + name);
                fs::create_directory(folders.back());
            }
        }
        fileCount = 40000;
    }
    std::lognormal_distribution<double> discSize(std::log(48.0 * 1024), 1.6);
    std::lognormal_distribution<double> driveSize(std::log(30.0 * 1024), 1.6);
    for (size_t i = 0; i < fileCount; ++i) {
        uint64_t size = 0;
        if (workload == "disc") {
            size = std::min<uint64_t>(static_cast<uint64_t>(discSize(random)), 16 << 20);
            if (i % 1200 == 600) size = (20 + random() % 41) << 20;  // five of 20-60 MiB
        } else if (workload == "drive") {
            size = std::min<uint64_t>(static_cast<uint64_t>(driveSize(random)), 16 << 20);
        } else {
            size = random() % 4097;
        }
        snprintf(name, sizeof name, "/F%05zu.BIN", i);
        WritePatternFile(folders[i % folders.size()] + name, size, i + 7);
    }
}

// The floor's manifest: the image, the folders, then the files in image order, with the
// paths varnlake creates below an output folder named ".".
void Manifest(const std::string& disc, const std::string& manifest) {
    const ARCHIVE_PATHS paths = ArchiveOnDrive(FS_PATH{disc, disc});
    ARCHIVE_FILES archive;
    TABLE_BUFFER table;
    if (!OpenArchive(paths, archive) ||
        !LoadCheckedTable(archive.table, paths.table.shown, table)) {
        Fail("no table in " + disc);
    }
    RECORDED_WALK recorded;
    TABLE_WALK walk = WalkTable(table, recorded.Effects());
    LayOutImage(walk);
    FILE* out = fopen(manifest.c_str(), "w");
    if (out == nullptr) Fail("cannot write " + manifest);
    fprintf(out, "%s\n", paths.image.native.c_str());
    for (const std::string& folder : recorded.folders) fprintf(out, "D ./%s\n", folder.c_str());
    for (const FOLDER_HEADER& entry : walk.entries) {
        if (entry.refused) continue;
        fprintf(out, "F %lld %d ./%s\n", static_cast<long long>(entry.start), entry.size,
                recorded.NativePath(entry).c_str());
    }
    fclose(out);
}

// Where a timed run writes: into an empty folder, or into one that already holds the whole
// tree.
enum class MODE { empty, full };

const char* ModeName(MODE mode) {
    return mode == MODE::empty ? "empty" : "full";
}

struct PEER {
    const char* name;
    std::vector<std::string> argv;
    bool intoFull;  // timed into a full folder as well
};

struct RUN {
    double seconds;
    long maxRssKiB;
};

// Runs `args` in `folder`, standard output to /dev/null; gives its time and peak RSS, and
// ends the bench when it fails.
RUN RunIn(const std::string& name, const std::vector<std::string>& args,
          const std::string& folder) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (chdir(folder.c_str()) != 0 || dup2(null, 1) < 0) _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Fail(name + " failed with status " + std::to_string(status));
    }
    return RUN{seconds, usage.ru_maxrss};
}

// Writes back what is dirty, then drops the page cache, the dentries and the inodes; gives
// whether the machine let it.
bool DropCaches() {
    sync();
    const int control = open("/proc/sys/vm/drop_caches", O_WRONLY);
    if (control < 0) return false;
    const bool dropped = write(control, "3\n", 2) == 2;
    close(control);
    return dropped;
}

// Makes `out` an empty folder or a copy of `tree`, outside the timing, with nothing of it or
// of earlier runs left to write back; cold, drops the cache after.
void Prepare(MODE mode, const std::string& tree, const std::string& out, bool cold) {
    fs::remove_all(out);
    if (mode == MODE::empty) {
        fs::create_directory(out);
    } else {
        RunIn("cp", {"cp", "-a", tree, out}, ".");
    }
    sync();
    if (cold && !DropCaches()) Fail("the page cache could be dropped once, then not");
}

bool SameBytes(const std::string& a, const std::string& b) {
    static std::vector<char> bufferA(1 << 20), bufferB(1 << 20);
    FILE* fa = fopen(a.c_str(), "rb");
    FILE* fb = fopen(b.c_str(), "rb");
    bool same = fa != nullptr && fb != nullptr;
    while (same) {
        const size_t gotA = fread(bufferA.data(), 1, bufferA.size(), fa);
        const size_t gotB = fread(bufferB.data(), 1, bufferB.size(), fb);
        same = gotA == gotB && memcmp(bufferA.data(), bufferB.data(), gotA) == 0;
        if (gotA == 0) break;
    }
    if (fa) fclose(fa);
    if (fb) fclose(fb);
    return same;
}

// Every folder and file of `tree` is in `out` with the same bytes, and nothing else but
// varnlake's log.txt.
void CheckOutput(const std::string& peer, const std::string& tree, const std::string& out) {
    size_t treeItems = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree)) {
        const std::string relative = fs::relative(entry.path(), tree).string();
        const std::string there = out + "/" + relative;
        if (entry.is_directory() ? !fs::is_directory(there) : !SameBytes(entry.path(), there)) {
            Fail(peer + " did not make " + relative + " right");
        }
        ++treeItems;
    }
    size_t outItems = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out)) {
        if (fs::relative(entry.path(), out) != "log.txt") ++outItems;
    }
    if (outItems != treeItems) Fail(peer + " made more than the tree holds");
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One peer timed in one mode, with every round's figures.
struct TRIAL {
    size_t peer;
    MODE mode;
    std::vector<double> seconds;
    long maxRssKiB;
};

// "median (min-max)" of a trial, or a dash where the peer is not timed in that mode.
std::string Cell(const TRIAL* trial) {
    if (trial == nullptr) return "-";
    char cell[64];
    snprintf(cell, sizeof cell, "%.3f (%.3f-%.3f)", Median(trial->seconds),
             *std::min_element(trial->seconds.begin(), trial->seconds.end()),
             *std::max_element(trial->seconds.begin(), trial->seconds.end()));
    return cell;
}

// "ratio of medians (median of the ratios within rounds)" of `a` to `b`.
std::string Ratio(const TRIAL* a, const TRIAL* b) {
    if (a == nullptr || b == nullptr) return "-";
    std::vector<double> ratios;
    for (size_t round = 0; round < a->seconds.size(); ++round) {
        ratios.push_back(a->seconds[round] / b->seconds[round]);
    }
    char cell[64];
    snprintf(cell, sizeof cell, "%.2f (%.2f)", Median(a->seconds) / Median(b->seconds),
             Median(ratios));
    return cell;
}

// Times every peer on every workload, into an empty folder and (disc and small) into a full
// one; `landed` is the varnlake of the last release. varnlake runs with its default
// workers, and also on 1, 4 and 16 (-j). Cold, the page cache is dropped before
// every run, and "large" is left out.
void Run(const std::string& data, int rounds, const std::string& bin, const std::string& landed,
         bool cold) {
    if (cold && !DropCaches()) {
        printf("note: this machine does not let the page cache be dropped: no cold runs\n");
        return;
    }
    printf("%s cache; cells: median (min-max) s of %d rounds; RSS: peak of all runs\n",
           cold ? "cold" : "warm", rounds);
    for (const char* workload : kWorkloads) {
        const bool large = strcmp(workload, "large") == 0;
        if (cold && large) continue;
        const std::string dir = data + "/" + workload;
        const std::string floor = bin + "/floor";
        const std::vector<PEER> peers = {
            {"varnlake", {bin + "/varnlake", dir + "/archive", "."}, true},
            {"-j1", {bin + "/varnlake", dir + "/archive", ".", "-j1"}, true},
            {"-j4", {bin + "/varnlake", dir + "/archive", ".", "-j4"}, false},
            {"-j16", {bin + "/varnlake", dir + "/archive", ".", "-j16"}, false},
            {"landed", {landed, dir + "/archive", "."}, true},
            {"tar", {"tar", "-xf", dir + "/tree.tar"}, false},
            {"bsdtar", {"bsdtar", "-xf", dir + "/tree.tar"}, false},
            {"floor", {floor, dir + "/manifest"}, true},  // truncates what is there
            {"floor4", {floor, dir + "/manifest", "4"}, false},
            {"floor8", {floor, dir + "/manifest", "8"}, false},
            {"floor16", {floor, dir + "/manifest", "16"}, false},
        };
        const std::string tree = dir + "/tree";
        const std::string out = dir + "/out";
        std::vector<TRIAL> trials;
        for (MODE mode : {MODE::empty, MODE::full}) {
            if (mode == MODE::full && large) continue;
            for (size_t p = 0; p < peers.size(); ++p) {
                if (mode == MODE::empty || peers[p].intoFull) trials.push_back({p, mode, {}, 0});
            }
        }
        // A first round warms the cache and checks every trial's output once; then the
        // trials take turns, in another order each round: a run pays for what the run
        // before it left the disk to write back, so no trial may always follow the same one.
        std::mt19937 random(1);
        std::vector<size_t> order(trials.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        for (const TRIAL& trial : trials) {
            const std::string name =
                std::string(peers[trial.peer].name) + " (" + ModeName(trial.mode) + ")";
            Prepare(trial.mode, tree, out, cold);
            RunIn(name, peers[trial.peer].argv, out);
            CheckOutput(name, tree, out);
        }
        for (int round = 0; round < rounds; ++round) {
            std::shuffle(order.begin(), order.end(), random);
            for (const size_t i : order) {
                TRIAL& trial = trials[i];
                Prepare(trial.mode, tree, out, cold);
                const RUN run = RunIn(peers[trial.peer].name, peers[trial.peer].argv, out);
                trial.seconds.push_back(run.seconds);
                trial.maxRssKiB = std::max(trial.maxRssKiB, run.maxRssKiB);
            }
        }
        fs::remove_all(out);

        auto find = [&](size_t peer, MODE mode) -> const TRIAL* {
            for (const TRIAL& trial : trials) {
                if (trial.peer == peer && trial.mode == mode) return &trial;
            }
            return nullptr;
        };
        auto rss = [&](size_t peer, MODE mode) {
            const TRIAL* trial = find(peer, mode);
            if (trial == nullptr) return std::string("-");
            char cell[32];
            snprintf(cell, sizeof cell, "%.1f", trial->maxRssKiB / 1024.0);
            return std::string(cell);
        };
        printf("\n%-8s %-9s %-26s %-26s %s\n", workload, "peer", "empty folder", "full folder",
               "peak RSS MiB empty/full");
        for (size_t p = 0; p < peers.size(); ++p) {
            printf("%-8s %-9s %-26s %-26s %s/%s\n", workload, peers[p].name,
                   Cell(find(p, MODE::empty)).c_str(), Cell(find(p, MODE::full)).c_str(),
                   rss(p, MODE::empty).c_str(), rss(p, MODE::full).c_str());
        }
        // Runs of one round follow each other closely, so the median of the ratios within
        // rounds is steadier than the ratio of medians where the disk writes back in bursts.
        printf("%-8s %-18s %-16s %s   [ratio of medians (median ratio within rounds)]\n", workload,
               "ratio", "empty folder", "full folder");
        for (size_t p = 1; p < peers.size(); ++p) {
            const std::string name = std::string("varnlake/") + peers[p].name;
            printf("%-8s %-18s %-16s %s\n", workload, name.c_str(),
                   Ratio(find(0, MODE::empty), find(p, MODE::empty)).c_str(),
                   Ratio(find(0, MODE::full), find(p, MODE::full)).c_str());
        }
        printf("%-8s table %.1f KiB\n", workload,
               fs::file_size(dir + "/archive/DDS3.DDT") / 1024.0);
        fflush(stdout);
    }
}

// The archive of `count` files of 10 bytes in DATA/memory/NAME/disc: in one folder, or one in
// each of `count` folders; the image a hole. Gives the table's size.
size_t WriteMemoryArchive(const std::string& dir, int count, bool folders) {
    const size_t records = 1 + static_cast<size_t>(count) * (folders ? 2 : 1);
    std::string names;
    std::vector<TABLE_ENTRY> entries(records);
    const size_t nameBase = kEntrySize * records;
    const uint32_t fileName = static_cast<uint32_t>(nameBase);
    if (folders) names += std::string("f") + '\0';
    entries[0] = TABLE_ENTRY{0, kFirstTopLevelRecord, -count};
    for (int i = 0; i < count; ++i) {
        char name[16];
        snprintf(name, sizeof name, "d%06d", i);
        const uint32_t at = static_cast<uint32_t>(nameBase + names.size());
        names += std::string(name) + '\0';
        const size_t own = 1 + static_cast<size_t>(i);
        if (folders) {
            const size_t child = 1 + static_cast<size_t>(count) + static_cast<size_t>(i);
            entries[own] = TABLE_ENTRY{at, static_cast<uint32_t>(kEntrySize * child), -1};
            entries[child] = TABLE_ENTRY{fileName, static_cast<uint32_t>(i), 10};
        } else {
            entries[own] = TABLE_ENTRY{at, static_cast<uint32_t>(i), 10};
        }
    }
    TABLE_BUFFER table;
    table.size = nameBase + names.size();
    table.bytes.reset(new unsigned char[table.size]());
    for (size_t r = 0; r < records; ++r) WriteEntry(table, kEntrySize * r, entries[r]);
    memcpy(table.bytes.get() + nameBase, names.data(), names.size());
    fs::create_directories(dir);
    FILE* out = fopen((dir + "/DDS3.DDT").c_str(), "wb");
    if (out == nullptr || fwrite(table.bytes.get(), 1, table.size, out) != table.size ||
        fclose(out) != 0) {
        Fail("cannot write " + dir + "/DDS3.DDT");
    }
    FILE* image = fopen((dir + "/DDS3.IMG").c_str(), "wb");
    if (image == nullptr || fclose(image) != 0) Fail("cannot write " + dir + "/DDS3.IMG");
    fs::resize_file(dir + "/DDS3.IMG", static_cast<uintmax_t>(count) * kSectorSize);
    return table.size;
}

void Memory(const std::string& data, const std::string& bin) {
    const int kCount = 300000;
    const double kMiB = 1 << 20;
    printf(
        "peak RSS MiB against README's bound: 16 MiB + the table + 250 bytes a file or "
        "folder + 2 MiB a worker (varnlake, list --sums); pack + 400 bytes a file and its "
        "32 MiB ring; pack --like + 800 bytes a file\n");
    for (const bool folders : {false, true}) {
        const std::string dir = data + "/memory/" + (folders ? "folders" : "files");
        const std::string disc = dir + "/disc";
        const double table = static_cast<double>(WriteMemoryArchive(disc, kCount, folders));
        const double items = kCount * (folders ? 2.0 : 1.0);
        const double base = 16 * kMiB + table + 250 * items;
        const int workers = std::min(16, ProcessorCount());
        const struct {
            const char* what;
            std::vector<std::string> argv;
            double bound;
        } runs[] = {
            {"varnlake -j1", {bin + "/varnlake", "disc", "out", "-j1"}, base + 2 * kMiB},
            {"varnlake", {bin + "/varnlake", "disc", "out"}, base + 2 * kMiB * workers},
            {"list --sums",
             {bin + "/varnpack", "list", "--sums", "disc"},
             base + 2 * kMiB * workers},
            {"pack",
             {bin + "/varnpack", "pack", "out", "packed"},
             base + 400.0 * kCount + 32 * kMiB + 2 * kMiB * workers},
            {"pack --like",
             {bin + "/varnpack", "pack", "out", "like", "--like", "disc"},
             base + 800.0 * kCount + 32 * kMiB + 2 * kMiB * workers},
        };
        for (const auto& run : runs) {
            fs::remove_all(dir + "/packed");
            fs::remove_all(dir + "/like");
            if (strncmp(run.what, "varnlake", 8) == 0) fs::remove_all(dir + "/out");
            const RUN done = RunIn(run.what, run.argv, dir);
            const double rss = static_cast<double>(done.maxRssKiB) * 1024;
            printf("%-7s %-12s %8.1f %8.1f %s\n", folders ? "folders" : "files", run.what,
                   rss / kMiB, run.bound / kMiB, rss <= run.bound ? "within" : "OVER");
            fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "generate" && argc == 4) {
        Generate(argv[2], argv[3]);
    } else if (command == "manifest" && argc == 4) {
        Manifest(argv[2], argv[3]);
    } else if (command == "run" && (argc == 6 || (argc == 7 && strcmp(argv[6], "cold") == 0))) {
        Run(argv[2], atoi(argv[3]), argv[4], argv[5], argc == 7);
    } else if (command == "memory" && argc == 4) {
        Memory(argv[2], argv[3]);
    } else {
        fputs(
            "usage: bench generate DATA WORKLOAD | manifest DISC MANIFEST | run DATA ROUNDS BIN "
            "LANDED [cold] | memory DATA BIN\n",
            stderr);
        return 2;
    }
    return 0;
}
