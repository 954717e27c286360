// The disc image reader: ISO 9660 images read with libiso9660, without mounting or copying.
// The library gives each directory record of a folder as an entry of its own, a file over
// 4 GiB as one entry per extent, but not the record's flags: those are read from the root
// folder's records themselves, so that only the extents of one multi-extent file are joined.
#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "io/archive.h"

namespace {

// The library reports what it finds odd in an image on standard error; the run reports
// only its own lines.
void Silent(cdio_log_level_t, const char*) {}

// True when the name in the image is `fileName`: in any case, with or without a version
// (";1") after it.
bool SameIsoName(const char* isoName, const char* fileName) {
    const size_t length = strlen(fileName);
    return strncasecmp(isoName, fileName, length) == 0 &&
           (isoName[length] == '\0' || isoName[length] == ';');
}

// What a directory record of the root folder says of its extent, in the image's order.
struct ROOT_RECORD {
    uint32_t lsn;
    uint32_t size;
    bool moreExtents;  // ISO_MULTIEXTENT: the file goes on in the next record
};

uint32_t ReadLittle32(const unsigned char* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

// The records of the folder whose extent is `size` bytes at sector `lsn`, as far as they can
// be read whole. A directory record begins with its length (at least 34 bytes) and holds its
// extent's sector at 2, the extent's length at 10 (little-endian) and its flags at 25; no
// record crosses a sector, and a length of 0 ends a sector's records.
std::vector<ROOT_RECORD> ReadFolderRecords(iso9660_t* iso, lsn_t lsn, uint32_t size) {
    std::vector<ROOT_RECORD> records;
    const size_t sectors = (size_t{size} + ISO_BLOCKSIZE - 1) / ISO_BLOCKSIZE;
    std::vector<unsigned char> bytes(sectors * ISO_BLOCKSIZE);
    if (sectors == 0 || iso9660_iso_seek_read(iso, bytes.data(), lsn, static_cast<long>(sectors)) <
                            static_cast<long>(bytes.size())) {
        return records;
    }
    for (size_t sector = 0; sector < bytes.size(); sector += ISO_BLOCKSIZE) {
        for (size_t at = sector; at < sector + ISO_BLOCKSIZE;) {
            const size_t length = bytes[at];
            if (length == 0) break;
            if (length < 34 || at + length > sector + ISO_BLOCKSIZE) return records;
            records.push_back(ROOT_RECORD{ReadLittle32(&bytes[at + 2]),
                                          ReadLittle32(&bytes[at + 10]),
                                          (bytes[at + 25] & ISO_MULTIEXTENT) != 0});
            at += length;
        }
    }
    return records;
}

// A file of the image whose name is one of those looked for: its name as the library gives
// it, its extents, and where its last record stands among the folder's records.
struct FOUND_FILE {
    std::string name;
    std::vector<EXTENT> extents;
    size_t lastRecord;
    bool moreExtents;
};

}  // namespace

bool ReadsDiscImages() {
    return true;
}

void FindInDiscImage(const std::string& image, const std::vector<const char*>& names,
                     std::vector<std::vector<EXTENT>>& extents, std::vector<std::string>& reasons) {
    extents.assign(names.size(), {});
    reasons.assign(names.size(), kNoDiscImage);
    cdio_log_set_handler(Silent);
    iso9660_t* iso = iso9660_open(image.c_str());
    if (iso == nullptr) return;
    CdioList_t* root = iso9660_ifs_readdir(iso, "/");
    if (root != nullptr) {
        CdioListNode_t* node;
        std::vector<ROOT_RECORD> records;
        _CDIO_LIST_FOREACH(node, root) {
            const auto* entry = static_cast<const iso9660_stat_t*>(_cdio_list_node_data(node));
            if (strcmp(entry->filename, ".") == 0) {
                records = ReadFolderRecords(iso, entry->lsn, entry->size);
                break;
            }
        }
        // Each entry is the next record of its extent; where none is found, it is a file of
        // one extent.
        std::vector<std::vector<FOUND_FILE>> found(names.size());
        size_t next = 0;
        _CDIO_LIST_FOREACH(node, root) {
            const auto* entry = static_cast<const iso9660_stat_t*>(_cdio_list_node_data(node));
            size_t record = next;
            while (record < records.size() &&
                   (records[record].lsn != static_cast<uint32_t>(entry->lsn) ||
                    records[record].size != entry->size)) {
                ++record;
            }
            const bool paired = record < records.size();
            if (paired) next = record + 1;
            if (entry->type != iso9660_stat_s::_STAT_FILE) continue;
            const EXTENT extent{int64_t{entry->lsn} * ISO_BLOCKSIZE, entry->size};
            const bool more = paired && records[record].moreExtents;
            for (size_t i = 0; i < names.size(); ++i) {
                if (!SameIsoName(entry->filename, names[i])) continue;
                std::vector<FOUND_FILE>& files = found[i];
                // Only the records of one multi-extent file are joined: the same name, one
                // after the other, each but the last saying that the file goes on.
                if (paired && !files.empty() && files.back().moreExtents &&
                    files.back().lastRecord + 1 == record && files.back().name == entry->filename) {
                    files.back().extents.push_back(extent);
                    files.back().lastRecord = record;
                    files.back().moreExtents = more;
                } else {
                    files.push_back(FOUND_FILE{entry->filename, {extent}, record, more});
                }
            }
        }
        // Two files that could be the one looked for are none: which is meant cannot be told.
        for (size_t i = 0; i < names.size(); ++i) {
            reasons[i] = found[i].empty()  ? ReasonFor(kNotInDiscImage, names[i])
                         : found[i].size() > 1 ? ReasonFor(kTwiceInDiscImage, names[i])
                                              : "";
            if (found[i].size() == 1) extents[i] = std::move(found[i][0].extents);
        }
        iso9660_filelist_free(root);
    }
    iso9660_close(iso);
}
