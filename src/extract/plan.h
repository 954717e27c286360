// The plan of a walk: the folders and the refused records a walk of the table met, kept
// (a walk planned so creates and reports nothing) until a selection says which of them are
// made and reported, with the paths the lines show for them and for the walk's files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "table/format.h"
#include "table/walk.h"

// A folder the walk met, at the walk's number for it (its index in WALK_PLAN::folders).
struct PLANNED_FOLDER {
    int32_t parent;     // the walk's number of the folder that holds it; kWalkRoot: the root
    std::string name;   // its name in that folder, as the tree makes it
    std::string below;  // its shown path below the output folder
    bool made;          // set by SelectMembers: taken, or on the way to something taken
};

// A record the walk refused by name. The walk's entries that stand for its files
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

// Prints the REFUSED line of every refusal of `plan` that is taken, on standard error and,
// unless it is null, to `log`, in walk order. Gives how many.
int32_t ReportTakenRefusals(const WALK_PLAN& plan, FILE* log);
