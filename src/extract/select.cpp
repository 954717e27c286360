/*
 * Decides which files, folders and refusals of a walk a job takes. AddPattern splits a pattern
 * into names once; SelectMembers then puts paths through SelectPath, which has PatternTakes match
 * whole paths and, through it, NameMatches single names. SelectPath leaves its `matched` marks on
 * the patterns, and PrintNotInArchive reads them, so it belongs after SelectMembers.
 */
#include "extract/select.h"

#include "io/report.h"
#include "names/names.h"

namespace {}  // namespace

void AddPattern(SELECTION& selection, const std::string& given, bool leaveOut) {
    PATTERN pattern{given, {}, leaveOut, false};
    std::vector<std::string_view> names;
    SplitNames(given, names);
    // The views point into `given`, so each name is copied into a string the pattern owns.
    for (const std::string_view name : names) pattern.names.emplace_back(name);
    selection.patterns.push_back(std::move(pattern));
}

bool NameMatches(std::string_view pattern, std::string_view name, bool ignoreCase) {
    // After a star, a mismatch takes the star one character further and tries again.
    size_t p = 0;
    size_t n = 0;
    size_t afterStar = std::string_view::npos;
    size_t starTakesTo = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            afterStar = ++p;
            starTakesTo = n;
            continue;
        }
        if (p < pattern.size()) {
            const size_t patternLength = ShownCharLength(pattern, p);
            const size_t nameLength = ShownCharLength(name, n);
            if ((patternLength == 1 && pattern[p] == '?') ||
                SameCharacter(pattern.substr(p, patternLength), name.substr(n, nameLength),
                              ignoreCase)) {
                p += patternLength;
                n += nameLength;
                continue;
            }
        }
        // Only the latest star is retried. With "*ab" on "aab", the star first takes nothing and
        // 'b' fails against the second 'a'; the star then takes one character, and "ab" matches
        // the rest.
        if (afterStar == std::string_view::npos) return false;
        starTakesTo += ShownCharLength(name, starTakesTo);
        n = starTakesTo;
        p = afterStar;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool PatternTakes(const std::vector<std::string>& pattern,
                  const std::vector<std::string_view>& path, bool ignoreCase) {
    // reach[j]: the pattern names so far match the first j names of the path.
    std::vector<char> reach(path.size() + 1, 0);
    reach[0] = 1;
    for (const std::string& name : pattern) {
        if (name == "**") {
            // Taking any number of names, `**` spreads each reached length to all longer ones.
            for (size_t j = 1; j < reach.size(); ++j) reach[j] = reach[j] || reach[j - 1];
            continue;
        }
        // Runs downwards so that reach[j - 1] still holds the result of the pattern names before
        // this one. For `**`, `x` on the path a, x: reach goes from 1,0,0 to 1,1,1 and then to
        // 0,0,1.
        for (size_t j = reach.size() - 1; j > 0; --j) {
            reach[j] = reach[j - 1] && NameMatches(name, path[j - 1], ignoreCase);
        }
        reach[0] = 0;
    }
    // The path itself, or a folder above it: at least one name.
    for (size_t j = 1; j < reach.size(); ++j) {
        if (reach[j]) return true;
    }
    return false;
}

bool SelectPath(SELECTION& selection, std::string_view below) {
    if (selection.patterns.empty()) return true;
    static thread_local std::vector<std::string_view> names;  // its storage reused
    SplitNames(below, names);
    bool anyToTake = false;
    bool taken = false;
    bool leftOut = false;
    // No early exit: each pattern that takes the path must be marked, even once the answer is
    // settled.
    for (PATTERN& pattern : selection.patterns) {
        anyToTake = anyToTake || !pattern.leaveOut;
        if (!PatternTakes(pattern.names, names, selection.ignoreCase)) continue;
        pattern.matched = true;
        if (pattern.leaveOut) {
            leftOut = true;
        } else {
            taken = true;
        }
    }
    // Leaving out wins whatever the order of the patterns, and with only -x patterns all other
    // paths are taken.
    return (taken || !anyToTake) && !leftOut;
}

int32_t PrintNotInArchive(const SELECTION& selection, FILE* stream) {
    int32_t count = 0;
    for (const PATTERN& pattern : selection.patterns) {
        if (pattern.leaveOut || pattern.matched) continue;
        Print(stream, "%s - NOT IN THE ARCHIVE\n", pattern.given.c_str());
        ++count;
    }
    return count;
}

int32_t SelectMembers(SELECTION& selection, WALK_PLAN& plan, TABLE_WALK& walk) {
    for (PLANNED_FOLDER& folder : plan.folders) folder.made = SelectPath(selection, folder.below);
    for (PLANNED_REFUSAL& refusal : plan.refused) {
        refusal.taken = SelectPath(selection, refusal.below);
    }
    // Without patterns every file is taken, and no path need be built to say so.
    const bool everything = selection.patterns.empty();
    walk.totalFiles = 0;
    size_t refusal = 0;  // the refusal that the refused entries so far belong to
    for (size_t i = 0; i < walk.entries.size(); ++i) {
        FOLDER_HEADER& entry = walk.entries[i];
        if (entry.refused) {
            // Refusals without entries share their firstEntry with the next one and are passed
            // over: with firstEntry 2, 2 and 5, entry 3 belongs to the second.
            while (refusal + 1 < plan.refused.size() && plan.refused[refusal + 1].firstEntry <= i) {
                ++refusal;
            }
            entry.selected = refusal < plan.refused.size() && plan.refused[refusal].taken;
            continue;
        }
        entry.selected = everything || SelectPath(selection, PathBelow(plan, entry));
        if (!entry.selected) continue;
        ++walk.totalFiles;
        // Marks just the folder that holds the file; the pass below carries the mark up to the
        // root.
        if (entry.folder != kWalkRoot) plan.folders[static_cast<size_t>(entry.folder)].made = true;
    }
    // Parents are numbered before their children, so one pass from the deepest number up
    // marks every folder on the way.
    int32_t made = 0;
    for (size_t f = plan.folders.size(); f-- > 0;) {
        const PLANNED_FOLDER& folder = plan.folders[f];
        if (!folder.made) continue;
        // Any child has passed its mark up by now, so the count is final for this folder.
        ++made;
        if (folder.parent != kWalkRoot)
            plan.folders[static_cast<size_t>(folder.parent)].made = true;
    }
    return made;
}
