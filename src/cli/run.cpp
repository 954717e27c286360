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
    if (!DerivePaths(line.positions, paths)) return OUTCOME::stopped;

    // Everything the run reads is had, and the table checked, before anything is created;
    // a run that stops before its work leaves log.txt and the output folder as they were.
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
    output.tree.AddOwnFile(archive.table.descriptor,
                           disc.empty() ? paths.archive.table.shown : disc, archive.tableNative);
    output.tree.AddOwnFile(archive.image.descriptor,
                           disc.empty() ? paths.archive.image.shown : disc, archive.imageNative);
    std::vector<std::string> made;  // the folders made on the way to the output folder
    if (!output.tree.Open(paths.outputDir.native, made)) {
        RemoveMadeFolders(made);
        ReportCannotOpen(paths.outputDir.shown);
        return OUTCOME::stopped;
    }
    output.log = CreateLog(output.tree);
    if (output.log == nullptr) {
        output.tree.Close();
        RemoveMadeFolders(made);
        return OUTCOME::stopped;
    }
    output.tree.AddOwnFile(fileno(output.log), "log.txt", "log.txt");

    // The walk is planned whole; then what the patterns take is reported and made, the
    // folders before the files, as a walk that made them would have.
    // The table stays: the lines take the names from it.
    WALK_PLAN plan;
    WalkTable(table, PlanningInto(plan, table, paths.outputDir.shown));
    SelectMembers(selection, plan);
    const int32_t refused = ReportTakenRefusals(plan, output.log);
    OUTCOME outcome = OUTCOME::interrupted;
    std::vector<int32_t> inTree;
    if (MakePlannedFolders(plan, output.tree, inTree)) {
        LayOutImage();
        outcome = ExtractFiles(archive.image, output.log, output.tree, plan, inTree, line.workers);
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
    if (!CloseLog(output.log)) outcome = Worse(outcome, OUTCOME::notWhole);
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
    return RunEndingOnExhaustedMemory(Run, argc, argv);
}
