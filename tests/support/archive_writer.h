// The tests' archive writer: turns a tree of folders and files into DDS3.DDT and DDS3.IMG
// as doc/format.md describes them, and writes single records for tables that break the
// format on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NODE {
    std::string name;
    bool folder = false;
    std::string data;  // a file's bytes
    uint32_t key = 0;  // a file's position key; 0 gives it the next one in walk order
    std::vector<NODE> children;
};

NODE File(std::string name, std::string data, uint32_t key = 0);
NODE Folder(std::string name, std::vector<NODE> children);

struct ARCHIVE {
    std::string table;
    std::string image;
};

// The archive for a tree whose top-level records are `topLevel`: the root record, the
// top-level records from offset 12, each folder's children as one array, the names behind
// the records; the image holds the files in key order, each from a multiple of 2048, the
// gaps filled with `gapByte`. Files given no key are keyed in walk order, after any key
// given.
ARCHIVE BuildArchive(const std::vector<NODE>& topLevel, char gapByte = '\0');

// Writes one 12-byte record at `offset` of `table`, growing it with zeros as needed.
void PutRecord(std::string& table, size_t offset, uint32_t nameOffset, uint32_t location,
               int32_t sizeOrCount);

// Writes `name` and its 0 byte at `offset` of `table`, growing it with zeros as needed.
void PutName(std::string& table, size_t offset, const std::string& name);

// Writes `bytes` to the file at `path`, replacing it; fails the test when it cannot.
void WriteFile(const std::string& path, const std::string& bytes);

// Writes `archive` as DDS3.DDT and DDS3.IMG into the folder `dir`.
void WriteArchive(const std::string& dir, const ARCHIVE& archive);
