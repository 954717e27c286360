// The directory table DDS3.DDT: loading it whole into one buffer, and the check that must
// pass before anything is walked or created.
#pragma once

#include <string>

#include "io/files.h"
#include "table/format.h"

// Reads the table `file` whole into `table`. On failure prints one line on standard
// output, naming the table as `shown`, and gives false: " - CANNOT OPEN" when the file is
// not open, " - READ ERROR" when it cannot be read whole, " - CORRUPT: 2 GiB or larger".
// Exhausted memory for the buffer throws std::bad_alloc.
bool LoadTable(const OPEN_FILE& file, const std::string& shown, TABLE_BUFFER& table);

// LoadTable, then CheckTable: on a table that is not safe to walk prints "<shown> -
// CORRUPT: <reason>" on standard output and gives false.
bool LoadCheckedTable(const OPEN_FILE& file, const std::string& shown, TABLE_BUFFER& table);
