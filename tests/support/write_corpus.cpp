// Writes the seed tables of the table fuzzer: a few valid tables of every shape the walk
// knows and a few that the check refuses.
//   write_corpus DIR   writes DIR/<name>.ddt
#include <cstdio>
#include <string>

#include "support/archive_writer.h"
#include "support/table_bytes.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: write_corpus DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    auto write = [&](const char* name, const std::string& table) {
        WriteFile(dir + "/" + name + ".ddt", table);
    };

    // Passes the check as it stands; the cycle and name-outside seeds below are this table with
    // one record changed.
    write("example", ExampleTable());
    write("sample", BuildArchive({File("README.TXT", "made up\n", 40),
                                  Folder("SYSTEM", {File("BOOT.CFG", "boot", 10),
                                                    Folder("FONT", {File("A.FNT", "a", 20)})}),
                                  Folder("EVENT", {File("E.BIN", "e", 30), File("0.BIN", "")})})
                        .table);
    write("refused-names",
          BuildArchive({Folder("..", {File("x", "1"), Folder("y", {File("z", "2")})}),
                        File("a/b", "3"), File("bell\x07", "4"), File(". .", "5"),
                        File("\x95\x5C", "6"), Folder("\x95\x5C\\", {File("w", "7")})})
              .table);
    // The root, 40 folders and one file take 42 records, so the shared name starts at 504.
    write("chain-40", ChainTable(40));

    std::string empty;
    // A count of 0 makes the 12-byte root record a whole valid table.
    PutRecord(empty, 0, 0, 0, 0);
    write("empty", empty);

    write("counts", CountsTable());

    std::string shared;  // two folders holding one array
    PutRecord(shared, 0, 0, 0, -2);
    // Both folders give 36 as their child array, so the walk comes to the one file record twice.
    // Sharing is allowed, unlike a cycle.
    PutRecord(shared, 12, 48, 36, -1);
    PutRecord(shared, 24, 48, 36, -1);
    PutRecord(shared, 36, 48, 9, 1);
    PutName(shared, 48, "x");
    write("shared-array", shared);

    std::string cycle = ExampleTable();
    // The first folder's children now start at 12, its own record, so it holds the top-level array
    // and the check stops there.
    PutRecord(cycle, 12, 48, 12, -2);
    write("cycle", cycle);

    std::string outside = ExampleTable();
    // Offset 5000 lies far past the table's 65 bytes, while the record's location and size stay as
    // they were.
    PutRecord(outside, 24, 5000, 300, 700);
    write("name-outside", outside);
    return 0;
}
