// The check that makes a table safe to walk, run before anything is created: every record
// and name the walk will read lies inside the buffer, no folder contains itself, and the
// nesting, the records visited and the bytes of the paths built all stay bounded, so that
// the walk's work and memory grow no faster than the table.
#pragma once

#include <cstddef>
#include <string>

#include "table/format.h"

// Folders may nest this deep below the output directory, no deeper.
const int kMaxFolderDepth = 2048;

// The most records a walk may visit: as many as the table has room for.
size_t MaxRecordVisits(size_t tableSize);

// How many bytes the paths of all records visited (below the output directory) may add up
// to: 16 for each byte of the table, and never less than 16 MiB. A disc needs a few per
// byte; folders nested 2048 deep with short names need a few MiB; folders and names shared
// many times over would need far more.
uint64_t MaxPathBytes(size_t tableSize);

// Walks the table from the root exactly as the folder walk will, also below folders whose
// names are refused, reading nothing outside the buffer and creating nothing. Gives true
// when it is safe to walk; otherwise false and, in `reason`, a short description of the
// first fault found and the offset of the record that shows it.
bool CheckTable(const TABLE_BUFFER& table, std::string& reason);
