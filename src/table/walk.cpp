/*
 * Flattens the table's tree into a list of file entries in one pass, and tells of folders and
 * refused names through the caller's callbacks as it meets them. A stack of open folders gives
 * each record its parent's number and path. Refusal passes down that stack: below a refused folder
 * names are not judged or told, but files still become entries.
 */
#include "table/walk.h"

#include <cstdio>

#include "io/report.h"
#include "names/names.h"

namespace {

FOLDER_HEADER EntryFor(const RECORD& record, int32_t folder, std::string name, bool refused) {
    FOLDER_HEADER entry{record.entry.location, record.entry.sizeOrCount,
                        static_cast<uint32_t>(record.offset), folder, std::move(name)};
    entry.refused = refused;
    return entry;
}

}  // namespace

void PrintRefused(FILE* stream, const std::string& shown, bool keptBytes) {
    Print(stream, "%s - REFUSED%s\n", PrintablePath(shown).c_str(),
          keptBytes ? ": NO UTF-8 NAME, LC_ALL=C KEEPS IT" : "");
}

TABLE_WALK WalkTable(const TABLE_BUFFER& table, const WALK_EFFECTS& effects) {
    TABLE_WALK result;
    std::vector<FOLDER_HEADER>& entries = result.entries;
    // The folders above the record in hand, by depth: each one's path and number, or refused
    // (at or below a refused record, where nothing is made or named).
    struct OPEN_FOLDER {
        std::string below;
        int32_t number;
        bool refused;
    };
    std::vector<OPEN_FOLDER> open;
    VisitRecords(table, [&](const RECORD& record) {
        // Drops the folders the walk has left, so the last one is this record's parent. This holds
        // because every folder below is pushed before NEXT::into is returned.
        open.resize(record.depth);
        ++result.recordsWalked;
        const bool isFolder = record.entry.sizeOrCount < 0;
        if (!open.empty() && open.back().refused) {
            if (!isFolder) {
                // The folder number and empty name are only fillers; the location and size are
                // kept for the file's place in the image.
                entries.push_back(EntryFor(record, kWalkRoot, "", true));
                return NEXT::on;
            }
            open.push_back(OPEN_FOLDER{"", kWalkRoot, true});
            return NEXT::into;
        }
        const std::string_view name = RecordName(table, record.offset);
        FS_PATH host;
        const bool held = HostName(std::string(name), host);
        std::string below = open.empty() ? host.shown : open.back().below + '\\' + host.shown;
        const NAME_FAULT fault =
            held ? JudgeName(name.data(), name.size(), host.native) : NAME_FAULT::refused;
        if (fault != NAME_FAULT::none) {
            // Told before the entry is added, so entries.size() is the number the record's first
            // file will get: with 3 entries so far, 3.
            effects.refused(effects.context, below, fault == NAME_FAULT::keptBytes, entries.size());
            ++result.refusedRecords;
            if (!isFolder) {
                entries.push_back(EntryFor(record, kWalkRoot, "", true));
                return NEXT::on;
            }
            open.push_back(OPEN_FOLDER{"", kWalkRoot, true});
            return NEXT::into;
        }
        const int32_t parent = open.empty() ? kWalkRoot : open.back().number;
        if (isFolder) {
            // The callback is not given this number; a receiver that needs it must count its calls
            // from 0.
            const int32_t number = result.folders++;
            effects.folder(effects.context, parent, host.native, below);
            // Moves the path away, so the callback has to come first.
            open.push_back(OPEN_FOLDER{std::move(below), number, false});
            return NEXT::into;
        }
        ++result.totalFiles;
        entries.push_back(EntryFor(record, parent, std::move(host.native), false));
        return NEXT::on;
    });
    entries.shrink_to_fit();  // the entries stay for the whole run
    return result;
}
