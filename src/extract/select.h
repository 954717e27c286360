// Which members a job takes out of the archive: the patterns of its command line (names to
// take, and after -x names to leave out), how they match a path below the output folder,
// and the selection they make of the walk's files, folders and refused records. A walk
// planned into a WALK_PLAN creates and reports nothing; the selection then says which of
// its folders are made and which of its refusals are reported, and marks the files of
// g_entries that are taken out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "io/output.h"
#include "platform/platform.h"
#include "table/names.h"
#include "table/walk.h"

// One pattern of the command line.
struct PATTERN {
    std::string given;               // as the command line gives it
    std::vector<std::string> names;  // split at its separators, empty names dropped
    bool leaveOut;                   // given after -x
    bool matched;                    // it takes some path of the archive
};

// The patterns of a command line, in the order given. No pattern to take takes everything.
struct SELECTION {
    std::vector<PATTERN> patterns;
    // ASCII letters match in either case where the file system ignores case (Windows).
    bool ignoreCase = NamesIgnoreCase();
};

// Adds `given` to the selection's patterns: one that leaves out what it takes with
// `leaveOut`, else one that takes.
void AddPattern(SELECTION& selection, const std::string& given, bool leaveOut);

// True when the pattern name `pattern` matches the whole of `name`, character by character
// (a double-byte character is one): `*` matches any run of characters, `?` one character,
// anything else itself; with `ignoreCase`, ASCII letters match in either case.
bool NameMatches(std::string_view pattern, std::string_view name, bool ignoreCase);

// True when the names of a pattern match the names of `path` or of a folder above it, a
// pattern name `**` matching any number of names (none too), every other name matching
// one name by NameMatches. A pattern of no names takes nothing.
bool PatternTakes(const std::vector<std::string>& pattern,
                  const std::vector<std::string_view>& path, bool ignoreCase);

// True when the selection takes the path `below` (a path below the output folder, as the
// lines show it after the output folder and its separator): no pattern to leave out takes
// it, and a pattern to take does, or there is none. Marks every pattern that takes it as
// matched.
bool SelectPath(SELECTION& selection, std::string_view below);

// Prints "<pattern> - NOT IN THE ARCHIVE" to `stream`, as given, for every pattern to
// take that took nothing, in the order given. Gives how many.
int32_t PrintNotInArchive(const SELECTION& selection, FILE* stream);

// A folder the walk met, at the walk's number for it (its index in WALK_PLAN::folders).
struct PLANNED_FOLDER {
    int32_t parent;     // the walk's number of the folder that holds it; kWalkRoot: the root
    std::string name;   // its name in that folder, as the tree makes it
    std::string below;  // its shown path below the output folder
    bool made;          // set by SelectMembers: taken, or on the way to something taken
};

// A record the walk refused by name. The entries of g_entries that stand for its files
// are the refused ones from `firstEntry` up to the next refusal's.
struct PLANNED_REFUSAL {
    std::string below;  // its shown path below the output folder
    bool keptBytes;     // refused for the bytes it keeps under a UTF-8 locale
    size_t firstEntry;
    bool taken;  // set by SelectMembers: its REFUSED line is printed
};

// What a walk would make and report, kept until the selection says which of it happens,
// with what the lines need to show the paths of the walk's files.
struct WALK_PLAN {
    const TABLE_BUFFER* table = nullptr;  // the table walked, which outlives the plan
    std::string root;                     // the output folder, as the lines show it
    std::vector<PLANNED_FOLDER> folders;
    std::vector<PLANNED_REFUSAL> refused;
};

// Walk effects that create and report nothing and keep every folder and refusal in `plan`,
// for a walk of `table` into the output folder shown as `root`.
WALK_EFFECTS PlanningInto(WALK_PLAN& plan, const TABLE_BUFFER& table, const std::string& root);

// The path of the walk's file `entry` (not refused) below the output folder, as the lines
// show it.
std::string PathBelow(const WALK_PLAN& plan, const FOLDER_HEADER& entry);

// The path of the walk's file `entry` (not refused) as the lines show it: the output folder,
// a backslash and PathBelow.
std::string ShownPath(const WALK_PLAN& plan, const FOLDER_HEADER& entry);

// Applies `selection` to what the walk left in g_entries (still in walk order) and `plan`:
// a file is taken when the selection takes its path; a refused record, and the refused
// entries of its files, when it takes the record's path; a folder is made when the
// selection takes it or something below it is taken. Marks each entry's `selected`, each
// folder's `made` and each refusal's `taken`, the patterns' `matched`, and sets
// g_totalFiles to the files taken. Gives how many folders are made. Without patterns
// everything is taken.
int32_t SelectMembers(SELECTION& selection, WALK_PLAN& plan);

// Prints the REFUSED line of every refusal of `plan` that is taken, on standard error and,
// unless it is null, to `log`, in walk order. Gives how many.
int32_t ReportTakenRefusals(const WALK_PLAN& plan, FILE* log);

// Makes the folders of `plan` that are marked made in `tree`, in walk order (each after its
// parent), and gives in `inTree`, by the walk's number of each folder, the tree's number for
// it (kOutputFolder for one not made). Gives false, having stopped there, when an interrupt
// came.
bool MakePlannedFolders(const WALK_PLAN& plan, OUTPUT_TREE& tree, std::vector<int32_t>& inTree);
