// Which members a job takes out of the archive: the patterns of its command line (names to
// take, and after -x names to leave out), how they match a path below the output folder,
// and the selection they make of the walk's files and of the folders and refused records of
// its plan (extract/plan.h): which folders are made, which refusals are reported, which files
// are taken out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "extract/plan.h"
#include "platform/platform.h"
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

// Applies `selection` to what the walk found (`walk`, still in walk order) and `plan`:
// a file is taken when the selection takes its path; a refused record, and the refused
// entries of its files, when it takes the record's path; a folder is made when the
// selection takes it or something below it is taken. Marks each entry's `selected`, each
// folder's `made` and each refusal's `taken`, the patterns' `matched`, and sets
// the walk's totalFiles to the files taken. Gives how many folders are made. Without patterns
// everything is taken.
int32_t SelectMembers(SELECTION& selection, WALK_PLAN& plan, TABLE_WALK& walk);
