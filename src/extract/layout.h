// The image layout: where each file of g_entries lies in DDS3.IMG, worked out from the
// table alone. The files stand back to back in ascending key order, each from the start of
// a sector (NextFileStart).
#pragma once

#include <cstdint>

#include "table/walk.h"

// The running offset into the image; after AssignOffsets, the length of image that the
// table accounts for. 64-bit, so that images past 2 GiB and 4 GiB lay out right.
extern int64_t g_imageCursor;

// True when the key of `a` is less than the key of `b`, compared as unsigned numbers.
bool KeyLess(const FOLDER_HEADER& a, const FOLDER_HEADER& b);

// Puts g_entries into ascending key order; equal keys end in no defined order.
void SortEntries();

// Gives every entry, in list order, its `start` and `end` from g_imageCursor and moves the
// cursor past it, up to the next sector.
void AssignOffsets();

// The whole layout of what the walk collected: g_imageCursor from 0, SortEntries, then
// AssignOffsets.
void LayOutImage();
