#include "extract/extract.h"

#include <atomic>
#include <memory>
#include <new>

#include "io/image_pass.h"
#include "io/made_files.h"
#include "io/workers.h"
#include "table/walk.h"

namespace {

// What became of one file, for its lines.
struct FILE_RESULT {
    // False where an interrupt came before its bytes began to come: nothing was made, and it
    // gets no line.
    bool begun = true;
    const OWN_FILE* sameAs = nullptr;  // the run's own file stood in its place
    bool made = false;                 // it was made (or a later record's file replaced it)
    bool kept = false;                 // what stood in its place stays (-k)
    COPY_RESULT copy = COPY_RESULT::whole;
    FAULT fault;  // why it could not be made or written, where the system said
};

// True where `fault`, met making or writing a file of the tree, would refuse every file
// after it too: the disk is full or read-only, or the tree's folders may not be written.
bool RefusesTheRest(const FAULT& fault) {
    switch (fault.kind) {
        case FAULT_KIND::noSpace:
        case FAULT_KIND::quota:
        case FAULT_KIND::readOnly:
        case FAULT_KIND::denied:
            return true;
        default:
            return false;
    }
}

// True where the run stops after the file of `result`: the disk refused it (RefusesTheRest).
bool StopsTheRun(const FILE_RESULT& result) {
    const bool refused =
        (result.begun && !result.made && !result.kept && result.sameAs == nullptr) ||
        (result.made && result.copy == COPY_RESULT::writeError);
    return refused && RefusesTheRest(result.fault);
}

std::string g_logShown = "log.txt";  // set by CreateLog

// Writes one line about the file `path` of `size` bytes to the log, then the same line to
// standard output.
void WriteEntryLine(FILE* log, const std::string& path, int32_t size, const char* outcome,
                    const std::string& other = "") {
    static thread_local std::string line;  // kept, so that its storage is reused line after line
    line.assign(path).append(1, '(').append(std::to_string(size));
    line.append(") - ").append(outcome).append(other).append(1, '\n');
    fwrite(line.data(), 1, line.size(), log);
    WriteLine(stdout, line.data(), line.size());
}

COPY_RESULT CopyResultOf(PASS_RESULT fed) {
    switch (fed) {
        case PASS_RESULT::whole:
            return COPY_RESULT::whole;
        case PASS_RESULT::readError:
        case PASS_RESULT::cutShort:
            return COPY_RESULT::readError;
        case PASS_RESULT::refused:
            return COPY_RESULT::writeError;
        case PASS_RESULT::interrupted:
            break;
    }
    return COPY_RESULT::interrupted;
}

PASS_RESULT PassResultOf(COPY_RESULT copied) {
    switch (copied) {
        case COPY_RESULT::whole:
            return PASS_RESULT::whole;
        case COPY_RESULT::readError:
            return PASS_RESULT::readError;
        case COPY_RESULT::writeError:
            return PASS_RESULT::refused;
        case COPY_RESULT::interrupted:
            break;
    }
    return PASS_RESULT::interrupted;
}

// The block each thread that makes files copies through, where the system cannot copy by
// itself.
const size_t kCopyBufferSize = 1 << 20;

// Makes the file of entry `index`, at `place` of the pass, in the tree and copies its bytes
// into it as the pass reads them, with the calling thread's `cache` and `buffer`, into
// `result`. Nothing is made before the first of its bytes are read: an interrupt that comes
// first leaves no trace of the file. A worker begins the place in `handover` before it makes
// the file, and says it is underway once the file is made, so that the taking thread knows
// what stands on the disk where a read that does not return holds the worker after an
// interrupt.
void ExtractOne(const OPEN_FILE& image, IMAGE_PASS& pass, MADE_FILES& files, FOLDER_CACHE& cache,
                size_t index, size_t place, char* buffer, HANDOVER* handover, FILE_RESULT& result) {
    // A later record that comes to the same file waits for this one to be finished, also
    // where memory runs out on the way.
    struct FINISHED {
        MADE_FILES& files;
        size_t index;
        ~FINISHED() {
            files.Finish(index);
        }
    } finished{files, index};
    if (!pass.AwaitStart(place) || (handover != nullptr && !handover->Begin(place))) {
        result.begun = false;
        pass.Skip(place);
        return;
    }
    MADE_FILE made = files.Make(cache, index);
    if (made.interrupted) {
        result.begun = false;
        pass.Skip(place);
        return;
    }
    result.sameAs = made.sameAs;
    result.made = made.file.IsOpen() || made.later;
    result.kept = made.kept;
    result.fault = made.fault;
    if (handover != nullptr) handover->Underway(place);
    COPY_RESULT copy = COPY_RESULT::whole;
    if (made.file.IsOpen()) {
        OPEN_FILE& out = made.file;
        copy = CopyResultOf(pass.Feed(place, [&](int64_t offset, size_t length, const char* bytes) {
            if (bytes != nullptr) {
                if (out.Write(bytes, length)) return PASS_RESULT::whole;
                result.fault = LastFault();
                return PASS_RESULT::refused;
            }
            const COPY_RESULT piece =
                image.CopyTo(offset, static_cast<int64_t>(length), out, buffer, kCopyBufferSize);
            if (piece == COPY_RESULT::writeError) result.fault = LastFault();
            return PassResultOf(piece);
        }));
        if (!out.Close() && copy == COPY_RESULT::whole) {
            copy = COPY_RESULT::writeError;
            result.fault = LastFault();
        }
    } else if (made.later) {
        // A later record's bytes stand in the file; this one's are read all the same, so
        // that its lines are those it would have had before they were replaced.
        copy = CopyResultOf(
            pass.Feed(place, [](int64_t, size_t, const char*) { return PASS_RESULT::whole; }));
    } else {
        pass.Skip(place);
    }
    result.copy = copy;
}

// Writes the lines of entry `index`: its result line, the line of the file it replaced, the
// progress line, and the line of a copy that failed. `count`, the files done, counts it
// unless an interrupt cut its copy; `lined` is set once the line of a file made is written.
// Gives how the file came out.
OUTCOME WriteResultLines(FILE* log, const WALK_PLAN& plan, const TABLE_WALK& walk,
                         MADE_FILES& files, size_t index, const FILE_RESULT& result, int32_t& count,
                         bool& lined, NOT_WHOLE& notWhole) {
    if (!result.begun) return OUTCOME::interrupted;
    const bool cut = result.made && result.copy == COPY_RESULT::interrupted;
    const FOLDER_HEADER& entry = walk.entries[index];
    const std::string path = ShownPath(plan, entry);
    if (!cut) ++count;
    if (result.sameAs != nullptr) {
        WriteEntryLine(log, path, entry.size, "SAME FILE AS ", result.sameAs->shown);
        CountNotWhole(notWhole, "SAME FILE AS");
        return OUTCOME::notWhole;
    }
    if (result.kept) {
        WriteEntryLine(log, path, entry.size, "EXISTS, KEPT");
        if (!cut && count % kProgressInterval == 0) PrintProgress(count, walk.totalFiles);
        return OUTCOME::whole;
    }
    if (!result.made) {
        WriteEntryLine(log, path, entry.size, "CANNOT OPEN");
        CountNotWhole(notWhole, "CANNOT OPEN", result.fault);
        return OUTCOME::notWhole;
    }
    WriteEntryLine(log, path, entry.size, "OK");
    lined = true;
    size_t earlier = 0;
    const bool replaced = files.Replaced(index, earlier);
    if (replaced) {
        const FOLDER_HEADER& other = walk.entries[earlier];
        WriteEntryLine(log, ShownPath(plan, other), other.size, "REPLACED BY ", path);
    }
    if (!cut && count % kProgressInterval == 0) PrintProgress(count, walk.totalFiles);
    switch (result.copy) {
        case COPY_RESULT::whole:
            return replaced ? OUTCOME::notWhole : OUTCOME::whole;
        case COPY_RESULT::readError:
            WriteEntryLine(log, path, entry.size, "READ ERROR");
            CountNotWhole(notWhole, "READ ERROR");
            break;
        case COPY_RESULT::writeError:
            WriteEntryLine(log, path, entry.size, "WRITE ERROR");
            CountNotWhole(notWhole, "WRITE ERROR", result.fault);
            break;
        case COPY_RESULT::interrupted:
            // The file keeps the bytes it got; this line marks it as cut.
            WriteEntryLine(log, path, entry.size, "INTERRUPTED");
            return OUTCOME::interrupted;
    }
    return OUTCOME::notWhole;
}

}  // namespace

FILE* CreateLog(const OUTPUT_TREE& tree, const FS_PATH& path, bool given) {
    std::string folder = ".";
    std::string name = "log.txt";
    g_logShown = given ? path.shown : name;
    if (given) SplitNativePath(path.native, folder, name);
    const FOLDER_HANDLE here = OpenFolder(folder);
    FAULT fault = here.IsOpen() ? FAULT{} : LastFault();
    FILE_ID id;
    const OWN_FILE* sameAs = nullptr;
    const ENTRY_KIND kind = here.IsOpen() ? InspectChild(here, name, id) : ENTRY_KIND::none;
    if (kind == ENTRY_KIND::other) sameAs = tree.OwnFileAt(here, name, id);
    if (sameAs != nullptr) {
        Print(stdout, "%s - SAME FILE AS %s\n", g_logShown.c_str(), sameAs->shown.c_str());
        return nullptr;
    }
    OPEN_FILE file = here.IsOpen() ? CreateNewFile(here, name) : OPEN_FILE();
    if (here.IsOpen() && !file.IsOpen()) fault = LastFault();
    FILE* log = file.IsOpen() ? StreamOver(file.descriptor, "wb") : nullptr;
    if (log == nullptr) {
        ReportCannotOpen(g_logShown);
        if (kind == ENTRY_KIND::folder) fault = FAULT{FAULT_KIND::folder, 0};
        std::string reason = FaultWords(fault);
        if (!given)
            reason += std::string(reason.empty() ? "" : "; ") + "--log FILE WRITES IT ELSEWHERE";
        ReportReason(g_logShown, reason);
        return nullptr;
    }
    file.descriptor = kNoFile;               // the stream owns it now
    static char logBuffer[kLineBufferSize];  // log.txt's, for the run: one log a process
    setvbuf(log, logBuffer, _IOFBF, sizeof logBuffer);
    return log;
}

const std::string& LogShown() {
    return g_logShown;
}

void CountNotWhole(NOT_WHOLE& notWhole, const std::string& what, const FAULT& fault,
                   int32_t files) {
    const std::string words = FaultWords(fault);
    const std::string reason = words.empty() ? what : what + " (" + words + ")";
    notWhole.files += files;
    for (auto& counted : notWhole.reasons) {
        if (counted.first == reason) {
            counted.second += files;
            return;
        }
    }
    notWhole.reasons.emplace_back(reason, files);
}

void PrintNotWhole(const NOT_WHOLE& notWhole) {
    if (notWhole.files == 0) return;
    std::string line = CountOfFiles(notWhole.files, true) + " NOT WHOLE:";
    for (size_t i = 0; i < notWhole.reasons.size(); ++i) {
        line += (i == 0 ? " " : ", ") + std::to_string(notWhole.reasons[i].second) + " " +
                notWhole.reasons[i].first;
    }
    fflush(stdout);
    Print(stderr, "%s\n", line.c_str());
}

namespace {

// The files an extraction takes, in image order, each as its entry's index (`order`, by
// place), and where each entry's file goes in the tree (`made`, by entry; none for the others).
void TakenFiles(const TABLE_WALK& walk, const std::vector<int32_t>& inTree,
                std::vector<size_t>& order, std::vector<TREE_FILE>& made) {
    const std::vector<FOLDER_HEADER>& entries = walk.entries;
    order.reserve(static_cast<size_t>(walk.totalFiles));
    made.assign(entries.size(), TREE_FILE{kOutputFolder, {}});
    for (size_t i = 0; i < entries.size(); ++i) {
        const FOLDER_HEADER& entry = entries[i];
        if (entry.refused || !entry.selected) continue;
        order.push_back(i);
        const int32_t folder =
            entry.folder == kWalkRoot ? kOutputFolder : inTree[static_cast<size_t>(entry.folder)];
        made[i] = TREE_FILE{folder, entry.name};
    }
}

// What the threads of one extraction share: the files by place (`order`), the image and its
// pass, the record of made files, the handover and each place's result.
struct EXTRACTION {
    const std::vector<size_t>& order;
    const OPEN_FILE& image;
    IMAGE_PASS& pass;
    MADE_FILES& files;
    HANDOVER& handover;
    std::vector<FILE_RESULT>& results;
};

// Where the lines of an extraction's files ended.
struct LINES_WRITTEN {
    OUTCOME outcome = OUTCOME::whole;
    int32_t count = 0;  // the files done
    // Where memory ran out, the first place whose lines were not written: the run ends
    // there, as on one thread.
    size_t unlined;
    size_t stoppedAt;  // where the disk refused a file: the place after it
    FAULT stoppedBy;   // and why
};

// Writes every file's lines, place by place, as the results come, doing the places no worker
// takes itself (with `cache` and `buffer`), up to the end, an interrupt, memory that runs out
// or a file the disk refuses.
LINES_WRITTEN WriteLinesInOrder(EXTRACTION& job, FOLDER_CACHE& cache, char* buffer, FILE* log,
                                const WALK_PLAN& plan, const TABLE_WALK& walk,
                                NOT_WHOLE& notWhole) {
    const size_t places = job.order.size();
    LINES_WRITTEN written;
    written.unlined = places;
    written.stoppedAt = places;
    for (size_t place = 0; place < places; ++place) {
        const AWAITED awaited = job.handover.Await(place);
        if (awaited == AWAITED::failed) {
            written.unlined = place;
            break;
        }
        // An interrupt came before it was begun.
        if (awaited == AWAITED::skipped || awaited == AWAITED::abandoned) continue;
        FILE_RESULT result;
        if (awaited == AWAITED::ready) {
            result = job.results[place];
        } else if (awaited == AWAITED::underway) {
            // Its worker still copies, or waits for a read: the file is cut.
            result.sameAs = job.results[place].sameAs;
            result.made = job.results[place].made;
            result.copy = COPY_RESULT::interrupted;
        } else if (Interrupted() || written.outcome == OUTCOME::interrupted) {
            break;
        }
        bool lined = false;
        try {
            if (awaited == AWAITED::gone) {
                ExtractOne(job.image, job.pass, job.files, cache, job.order[place], place, buffer,
                           nullptr, result);
            }
            written.outcome = Worse(written.outcome,
                                    WriteResultLines(log, plan, walk, job.files, job.order[place],
                                                     result, written.count, lined, notWhole));
        } catch (const std::bad_alloc&) {
            written.unlined = lined ? place + 1 : place;
            break;
        }
        if (StopsTheRun(result)) {
            written.stoppedAt = place + 1;
            written.stoppedBy = result.fault;
            break;
        }
    }
    return written;
}

// Once no worker is left: removes the files made that got no line (and throws
// std::bad_alloc where memory ran out), then writes the last lines of the run.
OUTCOME EndExtraction(EXTRACTION& job, FOLDER_CACHE& cache, const LINES_WRITTEN& written, FILE* log,
                      const WALK_PLAN& plan, const TABLE_WALK& walk, NOT_WHOLE& notWhole) {
    const size_t places = job.order.size();
    if (written.unlined < places) {
        // No file made is left without its line.
        for (size_t place = written.unlined; place < places; ++place) {
            try {
                job.files.Unmake(cache, job.order[place]);
            } catch (const std::bad_alloc&) {
            }
        }
        throw std::bad_alloc();
    }
    // The files workers made ahead of a file the disk refused get no line: they go again.
    for (size_t place = written.stoppedAt; place < places; ++place) {
        job.files.Unmake(cache, job.order[place]);
    }
    OUTCOME outcome = Interrupted() ? OUTCOME::interrupted : written.outcome;
    if (outcome != OUTCOME::interrupted) {
        PrintProgress(written.count, walk.totalFiles);
    } else {
        WriteInterruptedLine(log, written.count, walk.totalFiles);
    }
    if (written.stoppedAt < places && outcome != OUTCOME::interrupted) {
        const int32_t notMade = static_cast<int32_t>(places - written.stoppedAt);
        const std::string line = plan.root + " - " + FaultWords(written.stoppedBy) + "; STOPPED, " +
                                 CountOfFiles(notMade, true) + " NOT MADE\n";
        fwrite(line.data(), 1, line.size(), log);
        fflush(stdout);
        WriteLine(stderr, line.data(), line.size());
        CountNotWhole(notWhole, "NOT MADE", FAULT{}, notMade);
    }
    return outcome;
}

}  // namespace

OUTCOME ExtractFiles(const OPEN_FILE& image, FILE* log, OUTPUT_TREE& tree, const WALK_PLAN& plan,
                     const TABLE_WALK& walk, const std::vector<int32_t>& inTree, int workers,
                     bool keepOld, NOT_WHOLE& notWhole) {
    std::vector<size_t> order;
    std::vector<TREE_FILE> made;
    TakenFiles(walk, inTree, order, made);
    // Fewer workers where each would not have the descriptors it needs: only the time
    // changes, never a line.
    workers = tree.PrepareFiles(workers);
    MADE_FILES files(tree);
    files.Prepare(made);
    if (keepOld) files.KeepOldFiles();

    // The image is read once, front to back, whatever the number of workers.
    std::vector<PASS_RANGE> ranges;
    ranges.reserve(order.size());
    for (const size_t index : order) {
        ranges.push_back(PASS_RANGE{walk.entries[index].start, walk.entries[index].size});
    }
    IMAGE_PASS pass(image, ranges);
    pass.Start(workers > 1);
    const LIVE_PROGRESS live(pass.BytesToRead());  // until the last line

    // The files shared out over the workers, each the next in image order; this thread writes
    // every file's lines in that order as their results come, and makes the files that no
    // worker takes (all of them on one). The group is declared after `files`, `pass`,
    // `handover` and `results`, which its workers use: it joins them before those go.
    HANDOVER handover(order.size());
    std::vector<FILE_RESULT> results(order.size());  // by place
    EXTRACTION job{order, image, pass, files, handover, results};
    const std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
    FOLDER_CACHE cache;
    WORKER_GROUP group(handover, workers, [&] {
        const std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
        FOLDER_CACHE cache;
        handover.TakeAll([&](size_t place) {
            ExtractOne(image, pass, files, cache, order[place], place, buffer.get(), &handover,
                       results[place]);
        });
    });
    const LINES_WRITTEN written =
        WriteLinesInOrder(job, cache, buffer.get(), log, plan, walk, notWhole);
    // A thread held by a read of the medium that does not return is not waited for: the run
    // ends here, its lines written, and the process with it.
    if (Interrupted() && (!group.JoinWithin(kStopGrace) || !pass.StopWithin(kStopGrace))) {
        WriteInterruptedLine(log, written.count, walk.totalFiles);
        EndInterruptedRun(log);
    }
    group.Join();
    return EndExtraction(job, cache, written, log, plan, walk, notWhole);
}

void WriteInterruptedLine(FILE* log, int32_t done, int32_t total) {
    const std::string line =
        "[" + std::to_string(done) + "/" + std::to_string(total) + "] - INTERRUPTED\n";
    fwrite(line.data(), 1, line.size(), log);
    WriteLine(stdout, line.data(), line.size());
}

void EndInterruptedRun(FILE* log) {
    EndLiveProgress();
    CloseLog(log);
    EndProcess(ExitStatus(CheckStandardOutput(OUTCOME::interrupted)));
}

bool CloseLog(FILE* log) {
    // The last block is written out before the close, whose own result some systems do
    // not tell.
    const bool logFault = fflush(log) != 0 || ferror(log) != 0;
    if (fclose(log) != 0 || logFault) {
        Print(stderr, "%s - WRITE ERROR\n", g_logShown.c_str());
        return false;
    }
    return true;
}

static_assert(kWalkRoot == kOutputFolder, "the plan numbers folders as the tree does");

bool MakePlannedFolders(const WALK_PLAN& plan, OUTPUT_TREE& tree, std::vector<int32_t>& inTree) {
    inTree.assign(plan.folders.size(), kOutputFolder);
    for (size_t f = 0; f < plan.folders.size(); ++f) {
        const PLANNED_FOLDER& folder = plan.folders[f];
        if (!folder.made) continue;
        if (Interrupted()) return false;
        const int32_t parent =
            folder.parent == kWalkRoot ? kOutputFolder : inTree[static_cast<size_t>(folder.parent)];
        inTree[f] = tree.MakeFolder(parent, folder.name);
    }
    return true;
}
