#include "cli/run.h"

#include <clocale>
#include <cstdio>
#include <new>

#include "cli/command_line.h"
#include "extract/extract.h"
#include "extract/layout.h"
#include "io/archive.h"
#include "table/table.h"
#include "table/walk.h"

namespace {

OUTCOME Run(int argc, char** argv) {
    setlocale(LC_ALL, "Japanese");
    // A person at a terminal sees each line as it comes; anything else gets large blocks.
    static char outputBuffer[kLineBufferSize];
    if (!IsTerminal(stdout)) setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    if (argc >= 2 && HasHelpOption(argc, argv)) {
        ShowHelp();
        return OUTCOME::whole;
    }
    RUN_PATHS paths;
    if (!DerivePaths(argc, argv, paths)) return OUTCOME::stopped;
    ARCHIVE_FILES archive;
    if (!OpenArchive(paths.archive, archive)) return OUTCOME::stopped;

    TABLE_BUFFER table;
    if (!LoadCheckedTable(archive.table, paths.archive.table.shown, table)) {
        return OUTCOME::stopped;
    }
    const WALK_RESULT walked = WalkTable(table, paths.outputDir, kCreatingEffects);
    table = TABLE_BUFFER{};  // every entry holds its own copy of what it needs
    LayOutImage();

    const OUTCOME extracted = ExtractFiles(archive.image, paths.archive.image.shown);
    return Worse(extracted, walked.refusedRecords == 0 ? OUTCOME::whole : OUTCOME::notWhole);
}

}  // namespace

int RunEndingOnExhaustedMemory(OUTCOME (*run)(int, char**), int argc, char** argv) {
    try {
        return ExitStatus(run(argc, argv));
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
