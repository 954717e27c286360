#include "cli/run.h"

#include <cstdio>
#include <new>
#include <vector>

#include "cli/command_line.h"
#include "extract/extract.h"
#include "extract/layout.h"
#include "extract/select.h"
#include "io/archive.h"
#include "io/output.h"
#include "table/names.h"
#include "table/table.h"
#include "table/walk.h"

namespace {

static_assert(kWalkRoot == kOutputFolder, "the walk numbers folders as the tree does");

// Where the run writes: the output tree, and log.txt.
struct RUN_OUTPUT {
    OUTPUT_TREE tree;
    FILE* log = nullptr;
};

// Where a run put its tree, for the last line in a console of its own: set once the output
// folder and the log are had.
struct RUN_PLACES {
    bool began = false;
    std::string outputDir;  // as the lines show it
};
RUN_PLACES where;

OUTCOME Run(int argc, char** argv) {
    // A person at a terminal sees each line as it comes; anything else gets large blocks.
    static char outputBuffer[kLineBufferSize];
    if (!IsTerminal(stdout)) setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    // Help wins over the version wherever each stands, as -H wins over every argument.
    const VARNLAKE_ARGUMENTS line = ReadVarnlakeArguments(ProgramArguments(argc, argv));
    if (line.help) {
        ShowHelp(line.usage);
        return OUTCOME::whole;
    }
    if (line.version) {
        ShowVersion();
        return OUTCOME::whole;
    }
    if (!line.fault.empty()) {
        Print(stdout, "%s\n", line.fault.c_str());
        return OUTCOME::stopped;
    }
    SELECTION selection;
    for (const std::string& pattern : line.leaveOut) AddPattern(selection, pattern, true);
    for (size_t i = 2; i < line.positions.size(); ++i) {
        AddPattern(selection, line.positions[i].shown, false);
    }
    RUN_PATHS paths;
    if (!OutpathCanBeMade(line.positions) || !DerivePaths(line.positions, paths)) {
        return OUTCOME::stopped;
    }
    where.outputDir = paths.outputDir.shown;

    // Everything the run reads is had, and the table checked, before anything is created;
    // a run that stops before its work leaves log.txt and the output folder as they were.
    ARCHIVE_FILES archive;
    if (!OpenArchive(paths.archive, archive)) return OUTCOME::stopped;
    TABLE_BUFFER table;
    if (!LoadCheckedTable(archive.table, paths.archive.table.shown, table)) {
        if (!archive.table.IsOpen()) ReportWhy(archive.tableWhy);
        return OUTCOME::stopped;
    }
    if (!archive.image.IsOpen()) {
        ReportImageCannotOpen(paths.archive, archive);
        return OUTCOME::stopped;
    }
    const std::string& disc = paths.archive.discImage;
    RUN_OUTPUT output;
    output.tree.AddOwnFile(archive.table.descriptor,
                           disc.empty() ? paths.archive.table.shown : disc, archive.tableNative);
    output.tree.AddOwnFile(archive.image.descriptor,
                           disc.empty() ? paths.archive.image.shown : disc, archive.imageNative);
    std::vector<std::string> made;  // the folders made on the way to the output folder
    if (!output.tree.Open(paths.outputDir.native, made)) {
        const FAULT fault = LastFault();
        RemoveMadeFolders(made);
        ReportCannotOpen(paths.outputDir.shown);
        ReportReason(paths.outputDir.shown, FaultWords(fault));
        return OUTCOME::stopped;
    }
    output.log = CreateLog(output.tree, line.log, line.logGiven);
    if (output.log == nullptr) {
        output.tree.Close();
        RemoveMadeFolders(made);
        return OUTCOME::stopped;
    }
    output.tree.AddOwnFile(fileno(output.log), LogShown(),
                           line.logGiven ? line.log.native : "log.txt");
    where.began = true;

    // The walk is planned whole; then what the patterns take is reported and made, the
    // folders before the files, as a walk that made them would have.
    // The table stays: the lines take the names from it.
    WALK_PLAN plan;
    WalkTable(table, PlanningInto(plan, table, paths.outputDir.shown));
    SelectMembers(selection, plan);
    const int32_t refused = ReportTakenRefusals(plan, output.log);
    OUTCOME outcome = OUTCOME::interrupted;
    std::vector<int32_t> inTree;
    NOT_WHOLE notWhole;
    if (MakePlannedFolders(plan, output.tree, inTree)) {
        LayOutImage();
        outcome = ExtractFiles(archive.image, output.log, output.tree, plan, inTree, line.workers,
                               line.keepOld, notWhole);
    } else {
        WriteInterruptedLine(output.log, 0);
    }
    if (refused > 0) outcome = Worse(outcome, OUTCOME::notWhole);
    // After every file's lines; on the console after the last progress line too. A run cut
    // short cannot tell what its patterns would have taken, and ends with the line that
    // says it was.
    fflush(stdout);
    if (outcome != OUTCOME::interrupted && PrintNotInArchive(selection, stderr) > 0) {
        PrintNotInArchive(selection, output.log);
        outcome = Worse(outcome, OUTCOME::notWhole);
    }
    // An image written while it was read gives files of two versions, as tar warns.
    if (outcome != OUTCOME::interrupted && ImageChanged(archive)) {
        const std::string line = ImageShown(paths.archive) + " - CHANGED WHILE READ\n";
        fwrite(line.data(), 1, line.size(), output.log);
        WriteLine(stderr, line.data(), line.size());
        outcome = Worse(outcome, OUTCOME::notWhole);
    }
    // One line that tells how many files are not whole, and why, ends such a run.
    if (outcome != OUTCOME::interrupted) PrintNotWhole(notWhole);
    if (!CloseLog(output.log)) outcome = Worse(outcome, OUTCOME::notWhole);
    return outcome;
}

// A run in a console of its own (Windows, started from Explorer) ends by saying where its
// tree and log.txt went, and waits for a key before the console closes with it.
OUTCOME RunInItsConsole(int argc, char** argv) {
    if (!ConsoleIsOwn()) return Run(argc, argv);
    const OUTCOME outcome = Run(argc, argv);
    fflush(stdout);
    if (where.began) {
        FS_PATH here;
        std::string log = LogShown();
        if (log == "log.txt" && GetCurrentDir(here)) {
            TrimTrailingBackslash(here.shown);  // a drive's root, F:\ itself
            log = ChildPath(here, FS_PATH{log, log}).shown;
        }
        Print(stdout, "TREE IN %s, LOG IN %s - PRESS A KEY TO CLOSE THIS WINDOW\n",
              where.outputDir.c_str(), log.c_str());
    } else {
        Print(stdout, "PRESS A KEY TO CLOSE THIS WINDOW\n");
    }
    fflush(stdout);
    WaitForKey();
    return outcome;
}

}  // namespace

int RunEndingOnExhaustedMemory(OUTCOME (*run)(int, char**), int argc, char** argv) {
    SetUpProcess(kExitInterrupted);
    ChooseNameForm();
    int status = kExitNoMemory;
    try {
        status = ExitStatus(CheckStandardOutput(run(argc, argv)));
    } catch (const std::bad_alloc&) {
        // What the streams hold goes out first, as at any other end of the run.
        fflush(nullptr);
        Print(stderr, "Abnormal program termination\n");
    }
    RunEnds();
    return status;
}

int RunVarnlake(int argc, char** argv) {
    return RunEndingOnExhaustedMemory(RunInItsConsole, argc, argv);
}
