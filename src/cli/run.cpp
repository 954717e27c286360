#include "cli/run.h"

#include <clocale>
#include <cstdio>
#include <new>

#include "cli/command_line.h"
#include "extract/extract.h"
#include "extract/layout.h"
#include "table/table.h"
#include "table/walk.h"

namespace {

int Run(int argc, char** argv) {
    setlocale(LC_ALL, "Japanese");
    // A person at a terminal sees each line as it comes; anything else gets large blocks.
    static char outputBuffer[kLineBufferSize];
    if (!IsTerminal(stdout)) setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    // Help wins over the version wherever each stands, as -H wins over every argument.
    if (argc >= 2 && HasHelpOption(argc, argv)) {
        ShowHelp(HasLongOption(argc, argv, kLongHelpOption));
        return kExitWhole;
    }
    if (HasLongOption(argc, argv, kLongVersionOption)) {
        ShowVersion();
        return kExitWhole;
    }
    RUN_PATHS paths;
    if (!DerivePaths(argc, argv, paths)) return kExitStopped;

    TABLE_BUFFER table;
    if (!LoadCheckedTable(paths.table, table)) return kExitStopped;

    g_imageCursor = 0;
    g_totalFiles = 0;
    WalkFolder(table, kFirstTopLevelRecord, ChildCount(ReadEntry(table, 0).sizeOrCount),
               paths.outputDir, kRunEffects);
    table = TABLE_BUFFER{};  // every entry holds its own copy of what it needs

    SortEntries();
    AssignOffsets();
    switch (ExtractFiles(paths.image)) {
        case EXTRACT_OUTCOME::stopped:
            return kExitStopped;
        case EXTRACT_OUTCOME::someNotWhole:
            return kExitNotWhole;
        case EXTRACT_OUTCOME::allWhole:
            break;
    }
    return g_refusedRecords == 0 ? kExitWhole : kExitNotWhole;
}

}  // namespace

int RunEndingOnExhaustedMemory(int (*run)(int, char**), int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // What the streams hold goes out first, as at any other end of the run.
        fflush(nullptr);
        fputs("Abnormal program termination\n", stderr);
        return kExitNoMemory;
    }
}

int RunVarnlake(int argc, char** argv) {
    return RunEndingOnExhaustedMemory(Run, argc, argv);
}
