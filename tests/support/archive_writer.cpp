/*
 * Lays out an archive in memory as two strings, the table and the image, and puts them on disk.
 * BuildArchive walks the tree once through PlaceArray, which reserves zeroed record arrays and
 * collects names, pending records and file pointers in one TABLE_WRITER. Records are filled in
 * only after the walk, because a name's final offset depends on how much room all the records
 * take. The image then follows from the collected files, sorted by key.
 */
#include "support/archive_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// One record's values, held until the names' place in the table is known.
struct PENDING_RECORD {
    size_t offset;
    size_t nameAt;  // offset within the name block
    uint32_t location;
    int32_t sizeOrCount;
};

struct PLACED_FILE {
    uint32_t key;
    // Points into the caller's tree, which has to stay unchanged until the image is built.
    const std::string* data;
};

struct TABLE_WRITER {
    std::string records;
    std::string names;
    std::vector<PENDING_RECORD> pending;
    std::vector<PLACED_FILE> files;
    uint32_t nextKey = 0;
};

void PutFixed32(std::string& bytes, size_t offset, uint32_t value) {
    if (bytes.size() < offset + 4) bytes.resize(offset + 4, '\0');
    // Lowest byte first: 12 becomes 0C 00 00 00.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

uint32_t HighestKey(const std::vector<NODE>& nodes) {
    uint32_t highest = 0;
    for (const NODE& node : nodes) {
        // A folder's own key is ignored; an empty list gives 0.
        highest = std::max(highest, node.folder ? HighestKey(node.children) : node.key);
    }
    return highest;
}

// Reserves the array for `nodes`, then the arrays below it; gives the array's offset.
uint32_t PlaceArray(TABLE_WRITER& writer, const std::vector<NODE>& nodes) {
    const size_t first = writer.records.size();
    // The whole array is reserved before any recursion, so siblings stay adjacent and deeper
    // arrays land behind them. Positions are kept as offsets, since this string may reallocate
    // while it grows.
    writer.records.resize(first + 12 * nodes.size(), '\0');
    for (size_t i = 0; i < nodes.size(); ++i) {
        const NODE& node = nodes[i];
        PENDING_RECORD record{first + 12 * i, writer.names.size(), 0, 0};
        writer.names += node.name;
        writer.names += '\0';
        if (node.folder) {
            if (node.children.empty()) throw std::invalid_argument("a folder needs a child");
            record.location = PlaceArray(writer, node.children);
            // The sign tells the kinds apart: a folder with 3 children stores -3, a file its size.
            // An empty folder would store 0 and read as an empty file, hence the throw above.
            record.sizeOrCount = -static_cast<int32_t>(node.children.size());
        } else {
            record.location = node.key != 0 ? node.key : ++writer.nextKey;
            record.sizeOrCount = static_cast<int32_t>(node.data.size());
            writer.files.push_back({record.location, &node.data});
        }
        writer.pending.push_back(record);
    }
    return static_cast<uint32_t>(first);
}

}  // namespace

NODE File(std::string name, std::string data, uint32_t key) {
    NODE node;
    node.name = std::move(name);
    node.data = std::move(data);
    node.key = key;
    return node;
}

NODE Folder(std::string name, std::vector<NODE> children) {
    NODE node;
    node.name = std::move(name);
    node.folder = true;
    node.children = std::move(children);
    return node;
}

ARCHIVE BuildArchive(const std::vector<NODE>& topLevel, char gapByte) {
    TABLE_WRITER writer;
    // Automatic keys start above the highest given one, so they cannot collide: with 30 and 50
    // given, the first is 51.
    writer.nextKey = HighestKey(topLevel);
    writer.records.resize(12, '\0');
    PutFixed32(writer.records, 4, 12);
    PutFixed32(writer.records, 8, static_cast<uint32_t>(-static_cast<int32_t>(topLevel.size())));
    PlaceArray(writer, topLevel);

    ARCHIVE archive;
    archive.table = writer.records;
    const size_t namesAt = archive.table.size();
    archive.table += writer.names;
    for (const PENDING_RECORD& record : writer.pending) {
        // Overwrites zeros reserved during the walk, so the table does not grow here.
        PutRecord(archive.table, record.offset, static_cast<uint32_t>(namesAt + record.nameAt),
                  record.location, record.sizeOrCount);
    }

    // Stable, so files given equal keys keep their walk order.
    std::stable_sort(writer.files.begin(), writer.files.end(),
                     [](const PLACED_FILE& a, const PLACED_FILE& b) { return a.key < b.key; });
    for (const PLACED_FILE& file : writer.files) {
        archive.image += *file.data;
        // Rounds up to a full block: 3000 bytes become 4096, while an empty file adds nothing and
        // shares its start with the next file.
        archive.image.resize((archive.image.size() + 2047) / 2048 * 2048, gapByte);
    }
    return archive;
}

void PutRecord(std::string& table, size_t offset, uint32_t nameOffset, uint32_t location,
               int32_t sizeOrCount) {
    PutFixed32(table, offset, nameOffset);
    PutFixed32(table, offset + 4, location);
    PutFixed32(table, offset + 8, static_cast<uint32_t>(sizeOrCount));
}

void PutName(std::string& table, size_t offset, const std::string& name) {
    if (table.size() < offset + name.size() + 1) table.resize(offset + name.size() + 1, '\0');
    table.replace(offset, name.size() + 1, name.c_str(), name.size() + 1);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot create " + path);
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing comes first in the test so that the file is closed even after a short write; it also
    // flushes, so a full disk may show only here.
    if (fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

void WriteArchive(const std::string& dir, const ARCHIVE& archive) {
    WriteFile(dir + "/DDS3.DDT", archive.table);
    WriteFile(dir + "/DDS3.IMG", archive.image);
}
