/*
 * Gives the listing jobs their archive, the files whose bytes last at their paths, and those
 * files' image ranges. Files and ranges share one order, so a place in the pass is the same place
 * in the file list.
 */
#include "list/listing.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

#include "names/names.h"

bool ReadListing(const FS_PATH& indrive, SELECTION& selection, ARCHIVE_READ& read) {
    if (!ReadArchive(ArchiveOnDrive(indrive), "", selection, read)) return false;
    ReportTakenRefusals(read.plan, nullptr);
    return ImageHad(read);
}

std::vector<const FOLDER_HEADER*> KeptAtTheirPaths(const std::vector<const FOLDER_HEADER*>& files,
                                                   const WALK_PLAN& plan) {
    std::unordered_set<std::string> later;
    std::vector<const FOLDER_HEADER*> kept;
    // Holds views into one round's `below`; SplitNames clears them before the next round uses
    // them.
    std::vector<std::string_view> names;
    // From the end, the first file met at a path is the last in the image: A, B, A gives the later
    // A, then B, and the reverse restores image order.
    for (size_t i = files.size(); i-- > 0;) {
        const std::string below = PathBelow(plan, *files[i]);
        SplitNames(below, names);
        // A 0 byte goes before each name, so "ab/c" and "a/bc" get different keys.
        std::string key;
        for (const std::string_view name : names) AppendComparedName(key, name);
        if (later.insert(std::move(key)).second) kept.push_back(files[i]);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

std::vector<PASS_RANGE> RangesOf(const std::vector<const FOLDER_HEADER*>& files) {
    std::vector<PASS_RANGE> ranges;
    ranges.reserve(files.size());
    for (const FOLDER_HEADER* entry : files)
        ranges.push_back(PASS_RANGE{entry->start, entry->size});
    return ranges;
}

OUTCOME StopInterruptedJob(WORKER_GROUP& group, IMAGE_PASS& pass) {
    // The pass is stopped only once the workers that read through it have joined; returning with
    // one still held would leave the caller waiting as `group` goes.
    if (!group.JoinWithin(kStopGrace) || !pass.StopWithin(kStopGrace)) {
        EndLiveProgress();
        EndProcess(ExitStatus(CheckStandardOutput(OUTCOME::interrupted)));
    }
    return OUTCOME::interrupted;
}
