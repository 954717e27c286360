// The image layout, the format's rule for where each file lies in DDS3.IMG, worked out from
// the table alone: the files stand back to back in ascending key order, each from the start
// of a sector (NextFileStart).
#pragma once

#include <cstdint>
#include <vector>

#include "table/walk.h"

// Puts `entries` into ascending key order (keys compared as unsigned numbers) and gives, for
// each entry in its new place, its place in walk order. Equal keys end in no defined order, but
// always in the same one for the same keys in the same walk order.
std::vector<uint32_t> SortEntries(std::vector<FOLDER_HEADER>& entries);

// Gives every entry, in list order, its `start` from 0, each after the one before, from the
// next sector; gives where the last one's sector ends (0 for none).
int64_t AssignOffsets(std::vector<FOLDER_HEADER>& entries);

// The whole layout of what the walk collected: SortEntries, then AssignOffsets, which sets
// `imageEnd`. Gives what SortEntries gives.
std::vector<uint32_t> LayOutImage(TABLE_WALK& walk);

// Where the bytes of `entry` end in the image, once laid out.
inline int64_t EntryEnd(const FOLDER_HEADER& entry) {
    return entry.start + entry.size;
}
