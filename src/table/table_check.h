// The check that makes a table safe to walk, run before anything is created: every record
// and name the walk will read lies inside the buffer, no folder contains itself, and both
// the nesting and the number of records visited stay bounded.
#pragma once

#include <cstddef>
#include <string>

#include "table/table.h"

// Folders may nest this deep below the output directory, no deeper.
const int kMaxFolderDepth = 2048;

// The most records a walk may visit: as many as the table has room for.
size_t MaxRecordVisits(size_t tableSize);

// Walks the table from the root exactly as the folder walk will, also below folders whose
// names are refused, reading nothing outside the buffer and creating nothing. Gives true
// when it is safe to walk; otherwise false and, in `reason`, a short description of the
// first fault found and the offset of the record that shows it.
bool CheckTable(const TABLE_BUFFER& table, std::string& reason);
