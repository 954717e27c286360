/*
 * Fills a table buffer from an open file and turns a failure into a message and false. The length
 * is settled before the buffer is allocated, the bytes come in one read, and the checked form
 * looks at them only once they are all there.
 */
#include "table/table.h"

#include <cstdio>
#include <limits>

#include "io/report.h"
#include "table/table_check.h"

bool LoadTable(const OPEN_FILE& file, const std::string& shown, TABLE_BUFFER& table) {
    if (!file.IsOpen()) {
        ReportCannotOpen(shown);
        return false;
    }
    const int64_t size = file.Length();
    if (size < 0) {
        Print(stdout, "%s - READ ERROR\n", shown.c_str());
        return false;
    }
    // Offsets in the table are 32-bit and its length is a signed 32-bit number.
    if (size > std::numeric_limits<int32_t>::max()) {
        Print(stdout, "%s - CORRUPT: 2 GiB or larger\n", shown.c_str());
        return false;
    }
    table.size = static_cast<size_t>(size);
    table.bytes.reset(new unsigned char[table.size]);
    // A short read fails too, as its count differs from size. The table's old contents are gone by
    // now, so after false the caller must not use it.
    if (file.ReadAt(0, reinterpret_cast<char*>(table.bytes.get()), table.size) != size) {
        Print(stdout, "%s - READ ERROR\n", shown.c_str());
        return false;
    }
    return true;
}

bool LoadCheckedTable(const OPEN_FILE& file, const std::string& shown, TABLE_BUFFER& table) {
    if (!LoadTable(file, shown, table)) return false;
    std::string reason;
    if (!CheckTable(table, reason)) {
        Print(stdout, "%s - CORRUPT: %s\n", shown.c_str(), reason.c_str());
        return false;
    }
    return true;
}
