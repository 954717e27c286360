// The cost of the table check and the folder walk on the hardest tables the check passes,
// against the plainest table of the same size (one folder of files) as the baseline. Time
// per table byte that stays flat as the tables grow shows that the work is linear.
//   build/table_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/table_bytes.h"
#include "table/table_check.h"
#include "table/walk.h"

namespace {

void IgnoreFolder(void*, int32_t, const std::string&, const std::string&) {}
void IgnoreRefused(void*, const std::string&, bool, size_t) {}

// Seconds for one check and walk of `bytes`, the median of `rounds`; the records the walk
// read in `recordsWalked`.
double TimeCheckAndWalk(const std::string& bytes, int rounds, size_t& recordsWalked) {
    const TABLE_BUFFER table = TableFrom(bytes);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::string reason;
        if (!CheckTable(table, reason)) {
            fprintf(stderr, "refused: %s\n", reason.c_str());
            exit(1);
        }
        recordsWalked =
            WalkTable(table, WALK_EFFECTS{nullptr, IgnoreFolder, IgnoreRefused}).recordsWalked;
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    const struct {
        const char* name;
        std::string (*make)(size_t);
    } shapes[] = {
        {"flat (baseline)", FlatTable},
        {"deep-wide", DeepWideTable},
        {"shared-levels", SharedLevelsTable},
    };
    printf("%-16s %10s %10s %12s %10s %14s\n", "shape", "table", "records", "median ms", "ns/byte",
           "x baseline");
    for (const size_t size : {size_t{256} << 10, size_t{1} << 20, size_t{4} << 20}) {
        double baseline = 0;
        for (const auto& shape : shapes) {
            const std::string bytes = shape.make(size);
            size_t recordsWalked = 0;
            const double seconds = TimeCheckAndWalk(bytes, rounds, recordsWalked);
            if (baseline == 0) baseline = seconds;
            printf("%-16s %9zuK %10zu %12.2f %10.1f %14.2f\n", shape.name, size >> 10,
                   recordsWalked, seconds * 1e3, seconds * 1e9 / size, seconds / baseline);
        }
    }
    return 0;
}
