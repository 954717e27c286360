/*
 * Passes one table through the check, the walk and the layout in that order, and aborts with a
 * line on standard error at the first result that contradicts another. A table the check refuses
 * goes no further, provided a reason came with it. For the others the walk fills a plan instead of
 * touching the disk, and the native paths are rebuilt here from the plan's names and parents.
 * ResolveInside then turns each native path back into its shown form, which must equal the one the
 * plan reports.
 */
#include "table_properties.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extract/plan.h"
#include "names/names.h"
#include "platform/platform.h"
#include "table/layout.h"
#include "table/table_check.h"
#include "table/walk.h"

namespace {

const char kShownRoot[] = "D:\\out";
const char kNativeRoot[] = "/out";

// The abort is what makes libFuzzer keep the input as a crash. The path goes through PrintablePath
// because it may hold the very control bytes being complained about.
[[noreturn]] void Broken(const char* property, const std::string& path) {
    fprintf(stderr, "broken: %s: %s\n", property, PrintablePath(path).c_str());
    abort();
}

// A zero byte is not counted: the ranges are 01 to 1F and 7F.
bool HasControlByte(const std::string& text) {
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 0x01 && byte <= 0x1F) || byte == 0x7F) return true;
    }
    return false;
}

// The name as Windows keeps it: without the dots and spaces at its end.
std::string TrimmedAsWindows(std::string name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    return name;
}

// Steps over the byte after each lead byte, so a 5C that is the second half of a two-byte
// character is not taken for a separator. A plain search for the backslash would break on such
// names.
bool HasBackslashCharacter(const std::string& name) {
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\') return true;
        if (IsLeadByte(static_cast<unsigned char>(name[i]))) ++i;
    }
    return false;
}

// Follows `native` one name at a time as a file system would, from the output folder, and
// gives the path it shows as; breaks when a name would climb out of the folder, or hides a
// separator or a control byte.
std::string ResolveInside(const std::string& native) {
    const size_t rootLength = strlen(kNativeRoot);
    // The size is tested before the byte after the root is read. That byte must be a slash, or
    // /outside would pass as being below /out.
    if (native.compare(0, rootLength, kNativeRoot) != 0 || native.size() <= rootLength ||
        native[rootLength] != '/') {
        Broken("a path that is not below the output folder", native);
    }
    std::string shown = kShownRoot;
    size_t start = rootLength + 1;
    for (;;) {
        const size_t end = native.find('/', start);
        const std::string name = native.substr(start, end - start);
        // Catches "..", "..." and ".. ", which are nothing but dots and spaces and hold at least
        // two dots. A name such as "a.." trims to "a" and passes.
        if (TrimmedAsWindows(name).empty() && std::count(name.begin(), name.end(), '.') >= 2) {
            Broken("a name that climbs out of its folder", native);
        }
        if (HasBackslashCharacter(name)) Broken("a separator inside a name", native);
        if (HasControlByte(name)) Broken("a control byte in a name", native);
        shown += '\\';
        shown += name;
        if (end == std::string::npos) return shown;
        start = end + 1;
    }
}

}  // namespace

void CheckTableProperties(const uint8_t* data, size_t size) {
    TABLE_BUFFER table;
    table.size = size;
    // The copy has exactly size bytes on the heap, so a memory checker such as AddressSanitizer
    // sees a read even one byte past the table.
    table.bytes.reset(new unsigned char[size]);
    if (size != 0) memcpy(table.bytes.get(), data, size);

    std::string reason;
    if (!CheckTable(table, reason)) {
        if (reason.empty()) Broken("a table refused without a reason", "");
        return;
    }

    WALK_PLAN plan;
    TABLE_WALK walked = WalkTable(table, PlanningInto(plan, table, kShownRoot));

    if (walked.recordsWalked > MaxRecordVisits(size)) {
        Broken("the walk read more records than the check allows",
               std::to_string(walked.recordsWalked));
    }
    if (static_cast<size_t>(walked.folders) != plan.folders.size()) {
        Broken("a folder count that differs from the folders", "");
    }
    // The paths the folders and files are made at, as the tree makes them: name by name.
    std::vector<std::string> native;
    for (const PLANNED_FOLDER& folder : plan.folders) {
        // The parent's path must be in the list already, so the plan has to name a parent before
        // its children. The two arms differ in type, which makes the result a std::string of its
        // own, and the push_back below cannot leave it dangling.
        const std::string& parent =
            folder.parent == kWalkRoot ? kNativeRoot : native[static_cast<size_t>(folder.parent)];
        native.push_back(parent + "/" + folder.name);
        if (ResolveInside(native.back()) != std::string(kShownRoot) + "\\" + folder.below) {
            Broken("a folder shown at another path than it is made", native.back());
        }
    }
    int32_t extracted = 0;
    for (const FOLDER_HEADER& entry : walked.entries) {
        if (entry.refused) {
            // A refused record stays among the entries, but with an empty name and the root as its
            // folder, and is not counted as extracted.
            if (!entry.name.empty() || entry.folder != kWalkRoot) {
                Broken("a refused file with a place in the tree", entry.name);
            }
            continue;
        }
        ++extracted;
        const std::string& folder =
            entry.folder == kWalkRoot ? kNativeRoot : native[static_cast<size_t>(entry.folder)];
        const std::string path = folder + "/" + entry.name;
        if (ResolveInside(path) != ShownPath(plan, entry)) {
            Broken("a printed path that differs from the created one", path);
        }
    }
    if (extracted != walked.totalFiles) Broken("a file count that differs from the files", "");
    if (static_cast<int32_t>(plan.refused.size()) != walked.refusedRecords) {
        Broken("a refused count that differs from the reports", "");
    }
    for (const PLANNED_REFUSAL& refusal : plan.refused) {
        if (HasControlByte(PrintablePath(refusal.below))) {
            Broken("a report a terminal acts on", refusal.below);
        }
    }

    LayOutImage(walked);
    int64_t end = 0;
    for (const FOLDER_HEADER& entry : walked.entries) {
        // Each start is held against the end of the entry before it, so one pass proves both order
        // and separation. Refused entries are held to it too.
        if (entry.start < end || entry.start % kSectorSize != 0) {
            Broken("files laid out over each other or off a sector boundary", entry.name);
        }
        end = EntryEnd(entry);
    }
}
