#include "cli/run.h"

#include <cstdio>
#include <new>

#include "cli/command_line.h"
#include "extract/extract.h"
#include "extract/layout.h"
#include "io/archive.h"
#include "io/output.h"
#include "table/table.h"
#include "table/walk.h"

namespace {

static_assert(kWalkRoot == kOutputFolder, "the walk numbers folders as the tree does");

const int kDefaultWorkers = 8;

// Where the run's walk puts what it does: the folders into the output tree, the REFUSED
// lines on standard error and into log.txt.
struct RUN_OUTPUT {
    OUTPUT_TREE tree;
    FILE* log = nullptr;
};

void MakeFolder(void* context, int32_t parent, const std::string& name, const FS_PATH&) {
    MakeTreeFolder(static_cast<RUN_OUTPUT*>(context)->tree, parent, name);
}

void ReportRefused(void* context, const std::string& shown) {
    PrintRefused(stderr, shown);
    PrintRefused(static_cast<RUN_OUTPUT*>(context)->log, shown);
}

// How many workers make the files where -j does not say: chosen from the benchmark (see the
// README's "Speed").
int DefaultWorkers() {
    const int processors = ProcessorCount();
    return processors < kDefaultWorkers ? processors : kDefaultWorkers;
}

OUTCOME Run(int argc, char** argv) {
    // A person at a terminal sees each line as it comes; anything else gets large blocks.
    static char outputBuffer[kLineBufferSize];
    if (!IsTerminal(stdout)) setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    // Help wins over the version wherever each stands, as -H wins over every argument.
    ARGUMENTS args = ProgramArguments(argc, argv);
    if (HasHelpOption(args)) {
        ShowHelp(HasLongOption(args, kLongHelpOption));
        return OUTCOME::whole;
    }
    if (HasLongOption(args, kLongVersionOption)) {
        ShowVersion();
        return OUTCOME::whole;
    }
    int workers = DefaultWorkers();
    if (!TakeWorkersOption(args, workers)) return OUTCOME::stopped;
    RUN_PATHS paths;
    if (!DerivePaths(args, paths)) return OUTCOME::stopped;

    // Everything the run reads and log.txt are had, and the table checked, before anything
    // is created.
    ARCHIVE_FILES archive;
    if (!OpenArchive(paths.archive, archive)) return OUTCOME::stopped;
    TABLE_BUFFER table;
    if (!LoadCheckedTable(archive.table, paths.archive.table.shown, table)) {
        return OUTCOME::stopped;
    }
    if (!archive.image.IsOpen()) {
        ReportCannotOpen(paths.archive.image.shown);
        return OUTCOME::stopped;
    }
    const std::string& disc = paths.archive.discImage;
    RUN_OUTPUT output;
    AddOwnFile(output.tree.own, archive.table.descriptor,
               disc.empty() ? paths.archive.table.shown : disc);
    AddOwnFile(output.tree.own, archive.image.descriptor,
               disc.empty() ? paths.archive.image.shown : disc);
    output.log = CreateLog(output.tree.own);
    if (output.log == nullptr) return OUTCOME::stopped;
    AddOwnFile(output.tree.own, fileno(output.log), "log.txt");
    if (!OpenOutputTree(paths.outputDir.native, output.tree)) {
        fclose(output.log);
        ReportCannotOpen(paths.outputDir.shown);
        return OUTCOME::stopped;
    }

    const WALK_RESULT walked =
        WalkTable(table, paths.outputDir, WALK_EFFECTS{&output, MakeFolder, ReportRefused});
    table = TABLE_BUFFER{};  // every entry holds its own copy of what it needs
    LayOutImage();

    const OUTCOME extracted = ExtractFiles(archive.image, output.log, output.tree, workers);
    return Worse(extracted, walked.refusedRecords == 0 ? OUTCOME::whole : OUTCOME::notWhole);
}

}  // namespace

int RunEndingOnExhaustedMemory(OUTCOME (*run)(int, char**), int argc, char** argv) {
    SetUpProcess(kExitInterrupted);
    ChooseNameForm();
    try {
        return ExitStatus(CheckStandardOutput(run(argc, argv)));
    } catch (const std::bad_alloc&) {
        // What the streams hold goes out first, as at any other end of the run.
        fflush(nullptr);
        Print(stderr, "Abnormal program termination\n");
        return kExitNoMemory;
    }
}

int RunVarnlake(int argc, char** argv) {
    return RunEndingOnExhaustedMemory(Run, argc, argv);
}
