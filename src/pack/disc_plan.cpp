/*
 * Finds the archive's two files in a disc image and works out where their new versions go and
 * which bytes around them change. ReadDiscLayout fills a DISC_LAYOUT with the disc's map, the two
 * files, the sectors others use and the trail behind them. PlanDiscPatch makes a DISC_PLAN of that
 * and the new sizes, and PlannedPieces turns both into the pieces to write over a copy. The calls
 * go in that order, and a reason other than null from either of the first two ends the work. Runs
 * of sectors leave out their end.
 */
#include "pack/disc_plan.h"

#include <algorithm>

#include "disc/disc_members.h"
#include "io/archive.h"

namespace {

// Indexed, like the reasons below, by kDiscTable and kDiscData, as are the files of a layout and
// of a plan; the order must agree in all of them.
const char* const kNames[kDiscFiles] = {"DDS3.DDT", "DDS3.IMG"};

const char kPartitionTable[] = "PARTITION TABLE GIVES THE IMAGE'S SIZE";
const char kCutShort[] = "CUT SHORT";
const char* const kNotInRoot[kDiscFiles] = {"NO DDS3.DDT IN THE ROOT FOLDER",
                                            "NO DDS3.IMG IN THE ROOT FOLDER"};
const char* const kSeveralExtents[kDiscFiles] = {"DDS3.DDT IN SEVERAL EXTENTS",
                                                 "DDS3.IMG IN SEVERAL EXTENTS"};
const char* const kNotPlain[kDiscFiles] = {"DDS3.DDT NOT KEPT AS PLAIN DATA",
                                           "DDS3.IMG NOT KEPT AS PLAIN DATA"};
const char* const kShares[kDiscFiles] = {"DDS3.DDT SHARES ITS SECTORS",
                                         "DDS3.IMG SHARES ITS SECTORS"};
const char* const kDisagree[kDiscFiles] = {"TREES DISAGREE ON DDS3.DDT",
                                           "TREES DISAGREE ON DDS3.IMG"};
const char* const kTooLarge[kDiscFiles] = {"DDS3.DDT TOO LARGE FOR ONE EXTENT",
                                           "DDS3.IMG TOO LARGE FOR ONE EXTENT"};

const int64_t kMaxExtent = 0xFFFFFFFF;  // bytes and sectors of 32-bit fields

// The largest piece of a file one UDF allocation descriptor gives: 30 bits of length, in
// whole blocks.
const int64_t kMaxUdfPiece = 0x40000000 - kDiscSectorSize;

// Joins runs that overlap or touch and drops empty ones: 10-20, 20-25 and 30-31 give 10-25 and
// 30-31. The result is sorted, which lets PlanDiscPatch take the last run's end as the end of all
// in use.
std::vector<SECTOR_RUN> Merged(std::vector<SECTOR_RUN> runs) {
    std::sort(runs.begin(), runs.end(), [](const SECTOR_RUN& a, const SECTOR_RUN& b) {
        return a.start < b.start || (a.start == b.start && a.end < b.end);
    });
    std::vector<SECTOR_RUN> merged;
    for (const SECTOR_RUN& run : runs) {
        if (run.end <= run.start) continue;
        if (!merged.empty() && run.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, run.end);
        } else {
            merged.push_back(run);
        }
    }
    return merged;
}

bool Overlap(int64_t start, int64_t end, const SECTOR_RUN& run) {
    return start < run.end && run.start < end;
}

// Rounds outward to whole sectors: with 2048-byte sectors, 100 bytes at offset 3000 become the run
// 1-2. An empty file adds nothing.
void AddBytes(std::vector<SECTOR_RUN>& runs, int64_t offset, int64_t length) {
    if (length > 0) {
        runs.push_back(SECTOR_RUN{offset / kDiscSectorSize, SectorsOf(offset + length)});
    }
}

// Takes the file `which` of the root folders: the ISO 9660 tree's one record of it, plain
// data, and each other tree's record and UDF's entry of the same bytes.
const char* TakeFile(const DISC_MAP& map, int which, std::vector<bool>& theirs,
                     std::vector<bool>& theirsUdf, DISC_FILE& file) {
    DISC_MEMBER member;
    const MEMBER_FOUND found = FindDiscMember(map, kNames[which], member);
    if (found == MEMBER_FOUND::disagree) return kDisagree[which];
    if (found != MEMBER_FOUND::one) return kNotInRoot[which];
    int isoRecords = 0;
    for (const size_t r : member.records) {
        const DISC_RECORD& record = map.records[r];
        if (record.tree == 0) ++isoRecords;
        if ((record.flags & 0x80) != 0 || record.interleaved) return kSeveralExtents[which];
        if (record.attributes || record.compressed) return kNotPlain[which];
        // Marked as the file's own, so that UsedByOthers leaves the record out and the file does
        // not seem to share sectors with itself.
        theirs[r] = true;
        file.records.push_back(record.offset);
    }
    // Other trees may repeat the file, but tree 0 must hold exactly one record of it, since the
    // plan gives a file one start and one size.
    if (isoRecords != 1) return kSeveralExtents[which];
    file.sector = member.extents.front().offset / kDiscSectorSize;
    file.size = member.size;
    if (member.udfFile >= 0) {
        const DISC_UDF_ENTRY& entry = map.udfFiles[static_cast<size_t>(member.udfFile)].entry;
        if (entry.embedded) return kNotPlain[which];
        // Only partition 0 will do, as UpdatedUdfEntry counts block numbers from
        // map.partitionStart.
        for (const uint16_t ref : entry.partitionRefs) {
            if (ref != 0) return kDisagree[which];
        }
        theirsUdf[static_cast<size_t>(member.udfFile)] = true;
        file.inUdf = true;
        file.udf = entry;
    }
    return nullptr;
}

// Adds to what is in use the UDF anchors in the free sectors after either file, where it
// could grow in its own extent: an anchor anywhere stays where it is. Gives false when the
// image cannot be read there.
bool FindAnchorsAfterFiles(const DISC_SOURCE& image, DISC_LAYOUT& layout) {
    const int64_t kMaxLook = 1 << 16;  // sectors
    const int64_t imageSectors = layout.map.imageLength / kDiscSectorSize;
    std::vector<SECTOR_RUN> found = layout.used;
    for (const DISC_FILE& file : layout.files) {
        const int64_t from = file.sector + SectorsOf(file.size);
        // The look ends at the trail, whose anchors move with it, or at the volume's end, and
        // sooner at the next sector in use, the other file, kMaxLook sectors or the image's end.
        int64_t to = layout.trail ? layout.dataEnd : layout.map.volumeSectors;
        for (const SECTOR_RUN& run : layout.used) {
            if (run.start >= from) to = std::min(to, run.start);
        }
        for (const DISC_FILE& other : layout.files) {
            if (other.sector >= from) to = std::min(to, other.sector);
        }
        to = std::min({to, from + kMaxLook, imageSectors});
        DISC_BYTES b(kDiscSectorSize);
        for (int64_t sector = std::max(from, kFirstAnchor + 1); sector < to; ++sector) {
            if (image.read(image.context, sector * kDiscSectorSize,
                           reinterpret_cast<char*>(b.data()), b.size()) != kDiscSectorSize) {
                return false;
            }
            if (IsTag(b, kTagAnchor, sector)) found.push_back(SECTOR_RUN{sector, sector + 1});
        }
    }
    layout.used = Merged(found);
    return true;
}

// The file entry `entry` with the file at `place`.
DISC_BYTES UpdatedUdfEntry(const DISC_MAP& map, const DISC_UDF_ENTRY& entry,
                           const DISC_PLACE& place) {
    // The old descriptors are zeroed first, since a smaller file can need fewer and none may be
    // left behind the new ones.
    DISC_BYTES b = entry.block.bytes;
    const uint32_t size = entry.longAds ? 16 : 8;
    const uint16_t partitionRef = entry.partitionRefs.empty() ? 0 : entry.partitionRefs.front();
    std::fill(b.begin() + entry.adsAt, b.begin() + entry.adsAt + entry.adsLength, 0);
    uint32_t at = entry.adsAt;
    int64_t block = place.sector - map.partitionStart;
    for (int64_t left = place.size; left > 0; at += size) {
        // Each descriptor but the last covers whole blocks, so the next starts right where it
        // ends. A length below 2^30 keeps the field's top two bits zero, which marks the extent as
        // recorded and allocated. An empty file gets no descriptor.
        const int64_t piece = std::min(left, kMaxUdfPiece);
        PutLe32(&b[at], static_cast<uint32_t>(piece));
        PutLe32(&b[at + 4], static_cast<uint32_t>(block));
        if (entry.longAds) PutLe16(&b[at + 8], partitionRef);
        block += SectorsOf(piece);
        left -= piece;
    }
    const uint32_t adsLength = at - entry.adsAt;
    // The header is 216 bytes in an extended file entry and 176 in a plain one, and ends with the
    // descriptors' length. The extended one has an object size at byte 64, which puts its count of
    // recorded blocks at 72.
    const uint32_t header = entry.extended ? 216 : 176;
    PutLe32(&b[header - 4], adsLength);
    PutLe64(&b[56], static_cast<uint64_t>(place.size));
    if (entry.extended) {
        PutLe64(&b[64], static_cast<uint64_t>(place.size));  // the object size
        PutLe64(&b[72], static_cast<uint64_t>(SectorsOf(place.size)));
    } else {
        PutLe64(&b[64], static_cast<uint64_t>(SectorsOf(place.size)));
    }
    // The tag's CRC covers what follows its 16 bytes, here up to the end of the new descriptors.
    // SealTag must come after every other change to the block.
    PutLe16(&b[10], entry.adsAt + adsLength - 16);
    SealTag(b);
    return b;
}

// How many bytes of allocation descriptors a UDF entry needs for `size` bytes.
uint32_t UdfAdsLength(const DISC_UDF_ENTRY& entry, int64_t size) {
    // Rounded up: 3 GiB takes four pieces, as each falls a sector short of 1 GiB, so 32 bytes of
    // short descriptors or 64 of long ones. The count must match UpdatedUdfEntry's loop, as
    // PlanDiscPatch checks the room in the block by it.
    const int64_t pieces = (size + kMaxUdfPiece - 1) / kMaxUdfPiece;
    return static_cast<uint32_t>(pieces) * (entry.longAds ? 16 : 8);
}

}  // namespace

// Ends with nullptr. kDiscReadError, which ReadDiscLayout can also give, is not in the list, nor
// are PlanDiscPatch's kTooLarge and kPartitionTable, which depend on the new sizes.
const char* const kLayoutRefusals[] = {kDiscNotIso,
                                       kDiscDamagedTree,
                                       kDiscSessions,
                                       kDiscChecksumTags,
                                       kDiscHfs,
                                       kDiscDamagedUdf,
                                       kDiscUdfLayout,
                                       kNotInRoot[0],
                                       kNotInRoot[1],
                                       kSeveralExtents[0],
                                       kSeveralExtents[1],
                                       kNotPlain[0],
                                       kNotPlain[1],
                                       kShares[0],
                                       kShares[1],
                                       kDisagree[0],
                                       kDisagree[1],
                                       kCutShort,
                                       nullptr};

const char* ReadDiscLayout(const OPEN_FILE& image, DISC_LAYOUT& layout) {
    return ReadDiscLayout(DiscSource(image), layout);
}

namespace {

// The sectors in use in `map` but those of the records and UDF files that are the two files'
// own (`theirs`, `theirsUdf`): the structures and every other file of every tree.
std::vector<SECTOR_RUN> UsedByOthers(const DISC_MAP& map, const std::vector<bool>& theirs,
                                     const std::vector<bool>& theirsUdf) {
    std::vector<SECTOR_RUN> used = map.structures;
    for (size_t r = 0; r < map.records.size(); ++r) {
        if (!theirs[r])
            AddBytes(used, map.records[r].sector * kDiscSectorSize, map.records[r].size);
    }
    for (size_t f = 0; f < map.udfFiles.size(); ++f) {
        if (theirsUdf[f]) continue;
        for (const DISC_EXTENT& extent : map.udfFiles[f].entry.extents) {
            AddBytes(used, extent.offset, extent.length);
        }
    }
    return used;
}

// True where every sector of `all` lies within the image, but the part of a sector that a
// file of `layout` ends in with the image.
bool WithinImage(const std::vector<SECTOR_RUN>& all, const DISC_LAYOUT& layout) {
    const DISC_MAP& map = layout.map;
    for (const SECTOR_RUN& run : all) {
        if (static_cast<uint64_t>(run.end) * kDiscSectorSize <=
            static_cast<uint64_t>(map.imageLength)) {
            continue;
        }
        // A file's last sector may end with the image, part of a sector.
        bool fileEnds = false;
        // With 2048-byte sectors, 5000 bytes at sector 10 take the run 10-13 but end at byte
        // 25480, so an image of that length passes, though 13 whole sectors would need 26624.
        for (const DISC_FILE& file : layout.files) {
            fileEnds = fileEnds || (file.sector + SectorsOf(file.size) == run.end &&
                                    file.sector * kDiscSectorSize + file.size <= map.imageLength);
        }
        if (!fileEnds) return false;
    }
    return true;
}

// Finds the trail: what comes after the last sector in use in `all` but anchors, into
// `layout.dataEnd` and `layout.trail`; with a trail, what is used of it leaves `used`.
void FindTrail(const std::vector<SECTOR_RUN>& all, std::vector<SECTOR_RUN>& used,
               DISC_LAYOUT& layout) {
    const DISC_MAP& map = layout.map;
    // An anchor is told by a run of exactly its own sector, so the runs must not be merged yet:
    // joined to a neighbour, it would count as data and push dataEnd out. The one at kFirstAnchor
    // does count as data.
    const auto isAnchor = [&](const SECTOR_RUN& run) {
        for (const DISC_BLOCK& anchor : map.anchors) {
            if (run.start == anchor.sector && run.end == anchor.sector + 1 &&
                anchor.sector != kFirstAnchor) {
                return true;
            }
        }
        return false;
    };
    for (const SECTOR_RUN& run : all) {
        if (!isAnchor(run)) layout.dataEnd = std::max(layout.dataEnd, run.end);
    }
    for (const DISC_BLOCK& anchor : map.anchors) {
        if (anchor.sector >= layout.dataEnd && anchor.sector < map.volumeSectors)
            layout.trail = true;
    }
    // Left in, the trail's runs would keep a file at the end of the data from growing in place.
    if (layout.trail) {
        used.erase(
            std::remove_if(used.begin(), used.end(),
                           [&](const SECTOR_RUN& run) { return run.start >= layout.dataEnd; }),
            used.end());
    }
}

// Null where nothing in use reaches into the two files and they do not reach into each other;
// else the SHARES reason of the one reached into.
const char* SharedSectors(const DISC_LAYOUT& layout) {
    for (int i = 0; i < kDiscFiles; ++i) {
        const DISC_FILE& file = layout.files[i];
        const int64_t end = file.sector + SectorsOf(file.size);
        for (const SECTOR_RUN& run : layout.used) {
            if (Overlap(file.sector, end, run)) return kShares[i];
        }
    }
    const DISC_FILE& table = layout.files[kDiscTable];
    const DISC_FILE& data = layout.files[kDiscData];
    // The file that starts later is the one named, or DDS3.IMG where both start together.
    if (Overlap(table.sector, table.sector + SectorsOf(table.size),
                SECTOR_RUN{data.sector, data.sector + SectorsOf(data.size)})) {
        return kShares[table.sector <= data.sector ? kDiscData : kDiscTable];
    }
    return nullptr;
}

}  // namespace

// Both files are taken before UsedByOthers, so that the records of each are marked by then.
// FindTrail needs the runs unmerged, and the look for anchors needs the trail known and the runs
// merged. After a reason, `layout` is left partly filled.
const char* ReadDiscLayout(const DISC_SOURCE& image, DISC_LAYOUT& layout) {
    layout = DISC_LAYOUT();
    DISC_MAP& map = layout.map;
    const char* fault = ReadDisc(image, true, map);
    if (fault != nullptr) return fault;
    std::vector<bool> theirs(map.records.size(), false);
    std::vector<bool> theirsUdf(map.udfFiles.size(), false);
    for (int i = 0; i < kDiscFiles; ++i) {
        fault = TakeFile(map, i, theirs, theirsUdf, layout.files[i]);
        if (fault != nullptr) return fault;
    }
    std::vector<SECTOR_RUN> used = UsedByOthers(map, theirs, theirsUdf);
    std::vector<SECTOR_RUN> all = used;
    for (const DISC_FILE& file : layout.files) {
        AddBytes(all, file.sector * kDiscSectorSize, file.size);
    }
    if (!WithinImage(all, layout)) return kCutShort;
    FindTrail(all, used, layout);
    layout.used = Merged(used);
    if (map.udf && !FindAnchorsAfterFiles(image, layout)) return kDiscReadError;
    return SharedSectors(layout);
}

// Settles each file's place, then the data's end, the volume's size, the image's length and the
// UDF partition's length, each from those before. A reason can come when `plan` is partly filled,
// so it counts only when null is given.
const char* PlanDiscPatch(const DISC_LAYOUT& layout, const int64_t sizes[kDiscFiles],
                          DISC_PLAN& plan) {
    plan = DISC_PLAN();
    const DISC_MAP& map = layout.map;
    for (int i = 0; i < kDiscFiles; ++i) {
        if (sizes[i] < 0 || sizes[i] > kMaxExtent) return kTooLarge[i];
        plan.files[i].size = sizes[i];
    }
    // Each file in its own extent where it fits before the next sector in use: a structure,
    // another file, or the other of the two.
    int64_t lastUsed = layout.used.empty() ? 0 : layout.used.back().end;
    // A file that must move goes to lastUsed. The old places of both files count here, so that it
    // lands on neither.
    for (const DISC_FILE& file : layout.files) {
        if (file.size > 0) lastUsed = std::max(lastUsed, file.sector + SectorsOf(file.size));
    }
    bool placed[kDiscFiles] = {false, false};
    // Unlike lastUsed, this leaves out the files' old places, so that a file shrinking in place at
    // the end of the data can bring it down.
    int64_t end = layout.used.empty() ? 0 : layout.used.back().end;  // of what is in use, new
    for (int i = 0; i < kDiscFiles; ++i) {
        const DISC_FILE& file = layout.files[i];
        const int64_t needed = SectorsOf(sizes[i]);
        int64_t next = -1;  // the first sector in use after the file's start; -1: none
        std::vector<SECTOR_RUN> after = layout.used;
        // The other file's old place blocks growth even if that file moves too: with the table in
        // sectors 100-109 and the image from 110, a table that needs 11 sectors moves.
        const DISC_FILE& other = layout.files[1 - i];
        if (other.size > 0)
            after.push_back(SECTOR_RUN{other.sector, other.sector + SectorsOf(other.size)});
        for (const SECTOR_RUN& run : after) {
            if (run.end <= file.sector) continue;
            const int64_t start = std::max(run.start, file.sector);
            if (next < 0 || start < next) next = start;
        }
        // An empty file needs no room, so it keeps its sector and is never moved.
        if (needed == 0 || next < 0 || file.sector + needed <= next) {
            plan.files[i].sector = file.sector;
            placed[i] = true;
            lastUsed = std::max(lastUsed, file.sector + needed);
            end = std::max(end, file.sector + needed);
        }
    }
    // The others after the last sector in use, the table first.
    for (int i = 0; i < kDiscFiles; ++i) {
        if (placed[i]) continue;
        plan.files[i].sector = lastUsed;
        plan.files[i].moved = true;
        lastUsed += SectorsOf(sizes[i]);
        end = std::max(end, lastUsed);
    }
    for (int i = 0; i < kDiscFiles; ++i) {
        // A file kept in place that gave up sectors at the end of what is in use leaves them
        // to the trail; one that moved leaves its old bytes, which stay in use as they were.
        if (plan.files[i].moved) {
            const DISC_FILE& file = layout.files[i];
            end = std::max(end, file.sector + SectorsOf(file.size));
        }
    }

    // The volume's end: the trail follows what is in use; without one it only grows.
    plan.dataEnd = end;
    if (layout.trail && map.sizeInPartitionTable && end < layout.dataEnd) {
        plan.dataEnd = layout.dataEnd;  // the partition table keeps the volume's size
    }
    // Negative where the data's end came down: from 9000 to 8990 the trail shifts by -10, and the
    // volume loses 10 sectors.
    const int64_t shift = layout.trail ? plan.dataEnd - layout.dataEnd : 0;
    plan.volumeSectors =
        layout.trail ? map.volumeSectors + shift : std::max(map.volumeSectors, plan.dataEnd);
    if (plan.volumeSectors > kMaxExtent) return kTooLarge[kDiscData];
    if (plan.volumeSectors > map.volumeSectors && map.sizeInPartitionTable) return kPartitionTable;
    const int64_t volumeBytes = map.volumeSectors * kDiscSectorSize;
    if (plan.volumeSectors == map.volumeSectors) {
        // The image never gets shorter here, so what it holds past the volume stays where it is.
        // It grows where it ended before the new end of the data.
        plan.imageLength = std::max(map.imageLength, plan.dataEnd * kDiscSectorSize);
        for (int i = 0; i < kDiscFiles; ++i) {
            plan.imageLength =
                std::max(plan.imageLength, PlannedOffset(plan, i) + plan.files[i].size);
        }
    } else {
        // What the original holds past its volume follows the new volume's end.
        plan.imageLength = plan.volumeSectors * kDiscSectorSize +
                           std::max<int64_t>(0, map.imageLength - volumeBytes);
    }
    if (map.udf) {
        // A partition that reached into the trail moves its end with it: from 9100, a shift of -10
        // gives 9090. Otherwise the end stays, unless the data now passes it.
        const int64_t partitionEnd = map.partitionStart + map.partitionLength;
        const int64_t newEnd = layout.trail && partitionEnd >= layout.dataEnd
                                   ? partitionEnd + shift
                                   : std::max(partitionEnd, end);
        plan.partitionLength = std::max(newEnd, end) - map.partitionStart;
        for (int i = 0; i < kDiscFiles; ++i) {
            const DISC_FILE& file = layout.files[i];
            // Block numbers count from partitionStart, so a place before it cannot be recorded,
            // nor can more descriptors than the entry's one block has room for.
            if (file.inUdf &&
                (plan.files[i].sector < map.partitionStart ||
                 file.udf.adsAt + UdfAdsLength(file.udf, sizes[i]) > file.udf.block.bytes.size())) {
                return kDiscUdfLayout;
            }
        }
    }
    return nullptr;
}

int64_t PlannedOffset(const DISC_PLAN& plan, int which) {
    return plan.files[which].sector * kDiscSectorSize;
}

// The order counts, as the pieces are written one after another: zeros, then records and
// descriptors, then the two files, then what follows the volume's end. Pieces of table and data
// give only a place and a length, for the writer to fill. Those of the original are read from the
// disc image and not the copy, so their old and new places may overlap.
std::vector<DISC_PIECE> PlannedPieces(const DISC_LAYOUT& layout, const DISC_PLAN& plan) {
    const DISC_MAP& map = layout.map;
    std::vector<DISC_PIECE> pieces;
    const auto bytes = [&](int64_t offset, DISC_BYTES b) {
        DISC_PIECE piece;
        piece.kind = PIECE::bytes;
        piece.offset = offset;
        piece.length = static_cast<int64_t>(b.size());
        piece.bytes = std::move(b);
        pieces.push_back(std::move(piece));
    };
    // Drops a piece of zero or negative length, so that the calls below can pass plain differences
    // untested.
    const auto other = [&](PIECE kind, int64_t offset, int64_t length, int64_t from) {
        DISC_PIECE piece;
        piece.kind = kind;
        piece.offset = offset;
        piece.length = length;
        piece.from = from;
        if (length > 0) pieces.push_back(std::move(piece));
    };

    // The zeros stop where the trail or what follows the volume takes over.
    int64_t zerosLimit = plan.imageLength;
    if (plan.volumeSectors != map.volumeSectors) {
        zerosLimit = std::min(zerosLimit, plan.volumeSectors * kDiscSectorSize);
    }
    if (layout.trail) zerosLimit = std::min(zerosLimit, plan.dataEnd * kDiscSectorSize);
    for (int i = 0; i < kDiscFiles; ++i) {
        const DISC_FILE& file = layout.files[i];
        const DISC_PLACE& place = plan.files[i];
        // Zeros go from the file's last byte to the end of its last sector, or of its old last
        // sector if it shrank in place. With 2048-byte sectors, a file at sector 50 going from
        // 10000 to 3000 bytes is cleared from byte 105400 to 112640. A moved file's old bytes are
        // left alone.
        const int64_t newEnd = PlannedOffset(plan, i) + place.size;
        int64_t zerosEnd = (place.sector + SectorsOf(place.size)) * kDiscSectorSize;
        if (!place.moved) {
            zerosEnd = std::max(zerosEnd, (file.sector + SectorsOf(file.size)) * kDiscSectorSize);
        }
        other(PIECE::zeros, newEnd, std::min(zerosEnd, zerosLimit) - newEnd, 0);
    }

    for (int i = 0; i < kDiscFiles; ++i) {
        const DISC_FILE& file = layout.files[i];
        const DISC_PLACE& place = plan.files[i];
        // A directory record has its extent's sector at byte 2 and its data length at byte 10,
        // each in both byte orders over eight bytes, so one piece of 16 sets both.
        DISC_BYTES fields(16);
        PutBoth32(&fields[0], static_cast<uint32_t>(place.sector));
        PutBoth32(&fields[8], static_cast<uint32_t>(place.size));
        for (const int64_t record : file.records) bytes(record + 2, fields);
        if (file.inUdf) {
            bytes(file.udf.block.sector * kDiscSectorSize, UpdatedUdfEntry(map, file.udf, place));
        }
    }
    DISC_BYTES volume(8);
    PutBoth32(&volume[0], static_cast<uint32_t>(plan.volumeSectors));
    for (const int64_t field : map.volumeSizeFields) bytes(field, volume);
    if (map.udf) {
        // Byte 192 holds the partition's length. The tag is sealed after the change, since its
        // checksum covers the descriptor.
        for (const DISC_BLOCK& descriptor : map.partitionDescriptors) {
            DISC_BYTES b = descriptor.bytes;
            PutLe32(&b[192], static_cast<uint32_t>(plan.partitionLength));
            SealTag(b);
            bytes(descriptor.sector * kDiscSectorSize, std::move(b));
        }
        for (const DISC_BLOCK& descriptor : map.integrityDescriptors) {
            DISC_BYTES b = descriptor.bytes;
            const uint32_t partitions = Le32(b, 72);
            // A table of free space starts at byte 80, four bytes for each partition, and the
            // table of sizes follows it. With a single partition the size is at byte 84.
            PutLe32(&b[80 + 4 * partitions + 4 * map.integrityPartitionIndex],
                    static_cast<uint32_t>(plan.partitionLength));
            SealTag(b);
            bytes(descriptor.sector * kDiscSectorSize, std::move(b));
        }
    }

    other(PIECE::table, PlannedOffset(plan, kDiscTable), plan.files[kDiscTable].size, 0);
    other(PIECE::data, PlannedOffset(plan, kDiscData), plan.files[kDiscData].size, 0);

    const int64_t volumeBytes = map.volumeSectors * kDiscSectorSize;
    if (plan.volumeSectors != map.volumeSectors && map.imageLength > volumeBytes) {
        other(PIECE::original, plan.volumeSectors * kDiscSectorSize, map.imageLength - volumeBytes,
              volumeBytes);
    }
    if (layout.trail && plan.dataEnd != layout.dataEnd) {
        // The original's trail, as far as the image holds it, its anchors sealed anew.
        const int64_t shift = plan.dataEnd - layout.dataEnd;
        const int64_t end = std::min(map.volumeSectors, SectorsOf(map.imageLength));
        int64_t run = layout.dataEnd;  // of sectors copied as they are
        for (const DISC_BLOCK& anchor : map.anchors) {
            // `run` only moves forward, so the anchors must come in rising order. With the trail
            // from 9000, a shift of 10 and an anchor at 9100, sectors 9000-9099 go to 9010, the
            // anchor goes to 9110, and `run` becomes 9101.
            if (anchor.sector < run || anchor.sector >= end) continue;
            other(PIECE::original, (run + shift) * kDiscSectorSize,
                  (anchor.sector - run) * kDiscSectorSize, run * kDiscSectorSize);
            DISC_BYTES b = anchor.bytes;
            // Byte 12 of a tag holds the sector it stands in, so a moved anchor copied as it was
            // would name the wrong one.
            PutLe32(&b[12], static_cast<uint32_t>(anchor.sector + shift));
            SealTag(b);
            bytes((anchor.sector + shift) * kDiscSectorSize, std::move(b));
            run = anchor.sector + 1;
        }
        // The rest after the last anchor is cut at the image's end, which may fall within a
        // sector.
        other(PIECE::original, (run + shift) * kDiscSectorSize,
              std::min(end * kDiscSectorSize, map.imageLength) - run * kDiscSectorSize,
              run * kDiscSectorSize);
    }
    return pieces;
}

// For 10000 bytes from sector 300 the line ends in "sectors 300-304, in place", with 2048-byte
// sectors. Empty is handled first, as the last sector would otherwise come before the first.
std::string DescribeDiscPlace(const DISC_PLAN& plan, int which) {
    const DISC_PLACE& place = plan.files[which];
    std::string line = std::string(kNames[which]) + ": ";
    if (place.size == 0) return line + "empty, in place";
    const int64_t last = place.sector + SectorsOf(place.size) - 1;
    std::string sectors = std::to_string(place.sector);
    if (last != place.sector) sectors += "-" + std::to_string(last);
    if (place.moved) return line + "moved to " + sectors;
    return line + (last != place.sector ? "sectors " : "sector ") + sectors + ", in place";
}
