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
    std::vector<std::string_view> names;
    for (size_t i = files.size(); i-- > 0;) {
        const std::string below = PathBelow(plan, *files[i]);
        SplitNames(below, names);
        std::string key;
        for (const std::string_view name : names) AppendComparedName(key, name);
        if (later.insert(std::move(key)).second) kept.push_back(files[i]);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}
