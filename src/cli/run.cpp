#include "cli/run.h"

#include <cstdio>
#include <new>
#include <vector>

#include "cli/command_line.h"
#include "cli/driver.h"
#include "extract/extract.h"
#include "extract/reading.h"
#include "extract/select.h"
#include "io/archive.h"
#include "io/output.h"
#include "names/names.h"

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

// Makes the patterns of the command line `line` into a selection.
SELECTION SelectionOf(const VARNLAKE_ARGUMENTS& line) {
    SELECTION selection;
    for (const std::string& pattern : line.leaveOut) AddPattern(selection, pattern, true);
    for (size_t i = 2; i < line.positions.size(); ++i) {
        AddPattern(selection, line.positions[i].shown, false);
    }
    return selection;
}

// Has the output folder and log.txt (or the --log file) made, once everything the run reads
// is had, the run's own files known to the tree first. Gives false after the lines that say
// why; what it made on the way is removed again.
bool OpenOutput(const ARCHIVE_READ& read, const RUN_PATHS& paths, const VARNLAKE_ARGUMENTS& line,
                RUN_OUTPUT& output) {
    const std::string& disc = read.paths.discImage;
    output.tree.AddOwnFile(read.files.table.descriptor,
                           disc.empty() ? read.paths.table.shown : disc, read.files.tableNative);
    output.tree.AddOwnFile(read.files.image.descriptor,
                           disc.empty() ? read.paths.image.shown : disc, read.files.imageNative);
    std::vector<std::string> made;  // the folders made on the way to the output folder
    if (!output.tree.Open(paths.outputDir.native, made)) {
        const FAULT fault = LastFault();
        RemoveMadeFolders(made);
        ReportCannotOpen(paths.outputDir.shown);
        ReportReason(paths.outputDir.shown, FaultWords(fault));
        return false;
    }
    output.log = CreateLog(output.tree, line.log, line.logGiven);
    if (output.log == nullptr) {
        output.tree.Close();
        RemoveMadeFolders(made);
        return false;
    }
    output.tree.AddOwnFile(fileno(output.log), LogShown(),
                           line.logGiven ? line.log.native : "log.txt");
    return true;
}

// The lines that end a run, after every file's: the patterns that took nothing, an image
// written while it was read, how many files are not whole; then log.txt is closed. Gives the
// run's outcome with what they add.
OUTCOME EndRun(ARCHIVE_READ& read, const SELECTION& selection, RUN_OUTPUT& output,
               const NOT_WHOLE& notWhole, OUTCOME outcome) {
    // On the console after the last progress line too. A run cut short cannot tell what its
    // patterns would have taken, and ends with the line that says it was.
    fflush(stdout);
    if (outcome != OUTCOME::interrupted && PrintNotInArchive(selection, stderr) > 0) {
        PrintNotInArchive(selection, output.log);
        outcome = Worse(outcome, OUTCOME::notWhole);
    }
    // An image written while it was read gives files of two versions, as tar warns.
    if (outcome != OUTCOME::interrupted && ImageChanged(read.files)) {
        const std::string line = ImageShown(read.paths) + " - CHANGED WHILE READ\n";
        fwrite(line.data(), 1, line.size(), output.log);
        WriteLine(stderr, line.data(), line.size());
        outcome = Worse(outcome, OUTCOME::notWhole);
    }
    // One line that tells how many files are not whole, and why, ends such a run.
    if (outcome != OUTCOME::interrupted) PrintNotWhole(notWhole);
    if (!CloseLog(output.log)) outcome = Worse(outcome, OUTCOME::notWhole);
    return outcome;
}

OUTCOME Run(int argc, char** argv) {
    // A person at a terminal sees each line as it comes; anything else gets large blocks.
    static char outputBuffer[kLineBufferSize];  // the main thread's, as standard output is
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
    SELECTION selection = SelectionOf(line);
    RUN_PATHS paths;
    if (!OutpathCanBeMade(line.positions) || !DerivePaths(line.positions, paths)) {
        return OUTCOME::stopped;
    }
    where.outputDir = paths.outputDir.shown;

    // Everything the run reads is had, the table checked, walked and laid out, before
    // anything is created; a run that stops before its work leaves log.txt and the output
    // folder as they were.
    ARCHIVE_READ read;
    if (!ReadArchive(paths.archive, paths.outputDir.shown, selection, read) || !ImageHad(read)) {
        return OUTCOME::stopped;
    }
    RUN_OUTPUT output;
    if (!OpenOutput(read, paths, line, output)) return OUTCOME::stopped;
    where.began = true;

    // What the patterns take is reported and made, the folders before the files, as a walk
    // that made them would have.
    const int32_t refused = ReportTakenRefusals(read.plan, output.log);
    OUTCOME outcome = OUTCOME::interrupted;
    std::vector<int32_t> inTree;
    NOT_WHOLE notWhole;
    if (MakePlannedFolders(read.plan, output.tree, inTree)) {
        outcome = ExtractFiles(read.files.image, output.log, output.tree, read.plan, read.walk,
                               inTree, line.workers, line.keepOld, notWhole);
    } else {
        WriteInterruptedLine(output.log, 0, read.walk.totalFiles);
    }
    if (refused > 0) outcome = Worse(outcome, OUTCOME::notWhole);
    return EndRun(read, selection, output, notWhole, outcome);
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

int RunVarnlake(int argc, char** argv) {
    return RunEndingOnExhaustedMemory(RunInItsConsole, argc, argv);
}
