/*
 * Collects what a table walk reports into a WALK_PLAN and later builds the shown paths from it.
 * PlanningInto hands out the callbacks, which append each folder and refusal to the plan behind
 * `context`; the path functions then look folders up in that list.
 */
#include "extract/plan.h"

#include "io/report.h"
#include "names/names.h"

namespace {

void KeepFolder(void* context, int32_t parent, const std::string& name, const std::string& below) {
    WALK_PLAN& plan = *static_cast<WALK_PLAN*>(context);
    // A folder's position here is its number, which entries use as an index, so the order must
    // stay as appended.
    plan.folders.push_back(PLANNED_FOLDER{parent, name, below, false});
}

void KeepRefusal(void* context, const std::string& below, bool keptBytes, size_t firstEntry) {
    WALK_PLAN& plan = *static_cast<WALK_PLAN*>(context);
    plan.refused.push_back(PLANNED_REFUSAL{below, keptBytes, firstEntry, false});
}

// `below` as the lines show it, after the output folder and a backslash.
std::string Shown(const WALK_PLAN& plan, std::string_view below) {
    std::string shown;
    shown.reserve(plan.root.size() + 1 + below.size());
    return shown.append(plan.root).append(1, '\\').append(below);
}

}  // namespace

// The plan keeps a pointer to `table`, and the result one to `plan`: both must stay in place while
// used.
WALK_EFFECTS PlanningInto(WALK_PLAN& plan, const TABLE_BUFFER& table, const std::string& root) {
    plan = WALK_PLAN{};
    plan.table = &table;
    plan.root = root;
    return WALK_EFFECTS{&plan, KeepFolder, KeepRefusal};
}

std::string PathBelow(const WALK_PLAN& plan, const FOLDER_HEADER& entry) {
    const std::string_view name = ShownName(RecordName(*plan.table, entry.record), entry.name);
    // The root has no element in `folders`, so it must return before the lookup.
    if (entry.folder == kWalkRoot) return std::string(name);
    const std::string& folder = plan.folders[static_cast<size_t>(entry.folder)].below;
    std::string below;
    below.reserve(folder.size() + 1 + name.size());
    // Folder `A\B` and name `C` give `A\B\C`, 3 + 1 + 1 characters.
    return below.append(folder).append(1, '\\').append(name);
}

std::string ShownPath(const WALK_PLAN& plan, const FOLDER_HEADER& entry) {
    return Shown(plan, PathBelow(plan, entry));
}

int32_t ReportTakenRefusals(const WALK_PLAN& plan, FILE* log) {
    int32_t count = 0;
    for (const PLANNED_REFUSAL& refusal : plan.refused) {
        // Refusals not marked taken are neither printed nor counted.
        if (!refusal.taken) continue;
        const std::string shown = Shown(plan, refusal.below);
        PrintRefused(stderr, shown, refusal.keptBytes);
        if (log != nullptr) PrintRefused(log, shown, refusal.keptBytes);
        ++count;
    }
    return count;
}
