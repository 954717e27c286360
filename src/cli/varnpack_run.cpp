/*
 * Turns the parsed command line into one job's outcome: help, version and faults are settled
 * first, then pack, diff or patch, with listing as what remains. RunVarnpack hands Run to the
 * shared driver, which makes the outcome an exit status and handles exhausted memory.
 */
#include "cli/varnpack_run.h"

#include <cstdio>
#include <vector>

#include "cli/command_line.h"
#include "cli/driver.h"
#include "list/list.h"
#include "pack/pack.h"

namespace {

OUTCOME Run(int argc, char** argv) {
    const VARNPACK_ARGUMENTS line = ReadVarnpackArguments(ProgramArguments(argc, argv));
    if (line.help) {
        ShowVarnpackUsage(stdout);
        return OUTCOME::whole;
    }
    if (line.version) {
        ShowVarnpackVersion();
        return OUTCOME::whole;
    }
    // A fault's line comes before the usage, which follows only where the fault asks for it or no
    // command was given; a missing command without a fault prints the usage alone.
    if (!line.fault.empty() || line.command.empty()) {
        if (!line.fault.empty()) Print(stderr, "%s\n", line.fault.c_str());
        if (line.faultWantsUsage || line.command.empty()) ShowVarnpackUsage(stderr);
        return OUTCOME::stopped;
    }
    if (line.command == "pack") {
        const FS_PATH src = FolderArgument(line.positions[0]);
        const FS_PATH dest = FolderArgument(line.positions[1]);
        return line.like ? PackLike(src, dest, line.original, line.workers)
                         : PackTree(src, dest, line.workers);
    }
    if (line.command == "diff") {
        return DiffTree(line.positions[0], FolderArgument(line.positions[1]), line.workers);
    }
    if (line.command == "patch") {
        return PatchDisc(line.positions[0], FolderArgument(line.positions[1]), line.positions[2],
                         line.workers);
    }
    SELECTION selection;
    for (const std::string& pattern : line.leaveOut) AddPattern(selection, pattern, true);
    // Position 0 is the archive, so patterns start at 1: `list A x y` adds x and y.
    for (size_t i = 1; i < line.positions.size(); ++i) {
        AddPattern(selection, line.positions[i].shown, false);
    }
    return line.sums ? ListSums(line.positions[0], selection, line.workers)
                     : ListArchive(line.positions[0], selection);
}

}  // namespace

int RunVarnpack(int argc, char** argv) {
    return RunEndingOnExhaustedMemory(Run, argc, argv);
}
