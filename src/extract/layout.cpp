#include "extract/layout.h"

#include <algorithm>

int64_t g_imageCursor = 0;

bool KeyLess(const FOLDER_HEADER& a, const FOLDER_HEADER& b) {
    return a.key < b.key;
}

void SortEntries() {
    std::sort(g_entries.begin(), g_entries.end(), KeyLess);
}

void AssignOffsets() {
    for (FOLDER_HEADER& entry : g_entries) {
        entry.start = g_imageCursor;
        entry.end = g_imageCursor + entry.recordSize;
        g_imageCursor = NextFileStart(entry.end);
    }
}

void LayOutImage() {
    g_imageCursor = 0;
    SortEntries();
    AssignOffsets();
}
