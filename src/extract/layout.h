// The image layout: where each file of g_entries lies in DDS3.IMG, worked out from the
// table alone. The files stand back to back in ascending key order, each from the start of
// a sector (NextFileStart).
#pragma once

#include <cstdint>
#include <vector>

#include "table/walk.h"

// The running offset into the image; after AssignOffsets, the length of image that the
// table accounts for. 64-bit, so that images past 2 GiB and 4 GiB lay out right.
extern int64_t g_imageCursor;

// Puts g_entries into ascending key order (keys compared as unsigned numbers) and gives, for each
// entry in its new place, its place in walk order. Equal keys end in no defined order, but always
// in the same one for the same keys in the same walk order.
std::vector<uint32_t> SortEntries();

// Gives every entry, in list order, its `start` from g_imageCursor and moves the cursor past
// it, up to the next sector.
void AssignOffsets();

// The whole layout of what the walk collected: g_imageCursor from 0, SortEntries, then
// AssignOffsets. Gives what SortEntries gives.
std::vector<uint32_t> LayOutImage();

// Where the bytes of `entry` end in the image, once laid out.
inline int64_t EntryEnd(const FOLDER_HEADER& entry) {
    return entry.start + entry.size;
}
