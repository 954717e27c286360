#include "extract/layout.h"

#include <algorithm>
#include <utility>

int64_t g_imageCursor = 0;

std::vector<uint32_t> SortEntries() {
    // The keys are sorted with their walk places beside them, compared by key alone: the sort
    // moves them as it would move the entries themselves.
    std::vector<std::pair<uint32_t, uint32_t>> keyed(g_entries.size());
    for (size_t i = 0; i < g_entries.size(); ++i) {
        keyed[i] = {g_entries[i].key, static_cast<uint32_t>(i)};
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
        FOLDER_HEADER held = std::move(g_entries[i]);
        size_t at = i;
        while (from[at] != i) {
            const size_t next = from[at];
            g_entries[at] = std::move(g_entries[next]);
            from[at] = static_cast<uint32_t>(at);
            at = next;
        }
        g_entries[at] = std::move(held);
        from[at] = static_cast<uint32_t>(at);
    }
    return walkPlaces;
}

void AssignOffsets() {
    for (FOLDER_HEADER& entry : g_entries) {
        entry.start = g_imageCursor;
        g_imageCursor = NextFileStart(EntryEnd(entry));
    }
}

std::vector<uint32_t> LayOutImage() {
    g_imageCursor = 0;
    std::vector<uint32_t> walkPlaces = SortEntries();
    AssignOffsets();
    return walkPlaces;
}
