/*
 * Takes an archive from its paths to a laid-out walk, each step filling the part of ARCHIVE_READ
 * that the next one works on. A failed step ends the read at once. A missing image does not, and
 * is left to ImageHad.
 */
#include "extract/reading.h"

#include <utility>

#include "table/layout.h"
#include "table/table.h"

bool ReadArchive(const ARCHIVE_PATHS& paths, const std::string& root, SELECTION& selection,
                 ARCHIVE_READ& read, std::vector<uint32_t>* walkPlaces) {
    read.paths = paths;
    ARCHIVE_FILES& files = read.files;
    if (!OpenArchive(paths, files)) return false;
    if (!LoadCheckedTable(files.table, paths.table.shown, read.table)) {
        if (!files.table.IsOpen()) ReportWhy(files.tableWhy);
        return false;
    }
    // -1 stands for an image that did not open, which ImageHad tells apart from an empty one of
    // length 0.
    read.imageLength = files.image.IsOpen() ? files.image.BytesPresent() : -1;
    read.walk = WalkTable(read.table, PlanningInto(read.plan, read.table, root));
    // The selection takes the entries in walk order, where the refusals know their files.
    read.folders = SelectMembers(selection, read.plan, read.walk);
    std::vector<uint32_t> places = LayOutImage(read.walk);
    if (walkPlaces != nullptr) *walkPlaces = std::move(places);
    return true;
}

bool ImageHad(const ARCHIVE_READ& read) {
    if (read.imageLength >= 0) return true;
    ReportImageCannotOpen(read.paths, read.files);
    return false;
}
