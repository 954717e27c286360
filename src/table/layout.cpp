#include "table/layout.h"

#include <algorithm>
#include <utility>

std::vector<uint32_t> SortEntries(std::vector<FOLDER_HEADER>& entries) {
    // The keys are sorted with their walk places beside them, compared by key alone: the sort
    // moves them as it would move the entries themselves.
    std::vector<std::pair<uint32_t, uint32_t>> keyed(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        keyed[i] = {entries[i].key, static_cast<uint32_t>(i)};
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const std::pair<uint32_t, uint32_t>& a, const std::pair<uint32_t, uint32_t>& b) {
                  return a.first < b.first;
              });
    std::vector<uint32_t> walkPlaces(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i) walkPlaces[i] = keyed[i].second;
    keyed = {};
    // Each entry goes to its new place along the cycles of the permutation, in place.
    std::vector<uint32_t> from = walkPlaces;
    for (size_t i = 0; i < from.size(); ++i) {
        if (from[i] == i) continue;
        FOLDER_HEADER held = std::move(entries[i]);
        size_t at = i;
        while (from[at] != i) {
            const size_t next = from[at];
            entries[at] = std::move(entries[next]);
            from[at] = static_cast<uint32_t>(at);
            at = next;
        }
        entries[at] = std::move(held);
        from[at] = static_cast<uint32_t>(at);
    }
    return walkPlaces;
}

int64_t AssignOffsets(std::vector<FOLDER_HEADER>& entries) {
    int64_t cursor = 0;
    for (FOLDER_HEADER& entry : entries) {
        entry.start = cursor;
        cursor = NextFileStart(EntryEnd(entry));
    }
    return cursor;
}

std::vector<uint32_t> LayOutImage(TABLE_WALK& walk) {
    std::vector<uint32_t> walkPlaces = SortEntries(walk.entries);
    walk.imageEnd = AssignOffsets(walk.entries);
    return walkPlaces;
}
