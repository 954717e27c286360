#include "extract/extract.h"

#include <memory>

#include "table/walk.h"

namespace {

// Writes one line about `entry` to the log, then the same line to standard output.
void WriteEntryLine(FILE* log, const FOLDER_HEADER& entry, const char* outcome,
                    const std::string& other = "") {
    static std::string line;  // kept, so that its storage is reused line after line
    line.assign(entry.path).append(1, '(').append(std::to_string(entry.size));
    line.append(") - ").append(outcome).append(other).append(1, '\n');
    fwrite(line.data(), 1, line.size(), log);
    fwrite(line.data(), 1, line.size(), stdout);
}

// Makes the entry's file in the tree and copies its bytes; gives whole when it came out
// whole and replaced nothing this run made, interrupted when an interrupt cut its copy.
OUTCOME ExtractEntry(FILE* log, const OPEN_FILE& image, OUTPUT_TREE& tree, size_t index,
                     int32_t count, char* buffer) {
    const FOLDER_HEADER& entry = g_entries[index];
    MADE_FILE made = MakeTreeFile(tree, entry.folder, entry.name, index);
    if (made.sameAs != nullptr) {
        WriteEntryLine(log, entry, "SAME FILE AS ", made.sameAs->shown);
        return OUTCOME::notWhole;
    }
    if (!made.file.IsOpen()) {
        WriteEntryLine(log, entry, "CANNOT OPEN");
        return OUTCOME::notWhole;
    }
    WriteEntryLine(log, entry, "OK");
    if (made.replacedMade) WriteEntryLine(log, g_entries[made.replaced], "REPLACED BY ", entry.path);
    if (count % kProgressInterval == 0) PrintProgress(count, g_totalFiles);

    COPY_RESULT result = image.CopyTo(entry.start, entry.size, made.file, buffer, kCopyBufferSize);
    if (!made.file.Close() && result == COPY_RESULT::whole) result = COPY_RESULT::writeError;
    switch (result) {
        case COPY_RESULT::whole:
            return made.replacedMade ? OUTCOME::notWhole : OUTCOME::whole;
        case COPY_RESULT::readError:
            WriteEntryLine(log, entry, "READ ERROR");
            break;
        case COPY_RESULT::writeError:
            WriteEntryLine(log, entry, "WRITE ERROR");
            break;
        case COPY_RESULT::interrupted:
            // The file keeps the bytes it got; this line marks it as cut.
            WriteEntryLine(log, entry, "INTERRUPTED");
            return OUTCOME::interrupted;
    }
    return OUTCOME::notWhole;
}

}  // namespace

FILE* CreateLog(const std::vector<OWN_FILE>& own) {
    const char kLogName[] = "log.txt";
    const FOLDER_HANDLE here = OpenFolder(".");
    FILE_ID id;
    const OWN_FILE* sameAs = nullptr;
    if (here.IsOpen() && InspectChild(here, kLogName, id) == ENTRY_KIND::other) {
        sameAs = FindOwnFile(own, id);
    }
    if (sameAs != nullptr) {
        printf("%s - SAME FILE AS %s\n", kLogName, sameAs->shown.c_str());
        return nullptr;
    }
    OPEN_FILE file = here.IsOpen() ? CreateNewFile(here, kLogName) : OPEN_FILE();
    FILE* log = file.IsOpen() ? StreamOver(file.descriptor, "wb") : nullptr;
    if (log == nullptr) {
        ReportCannotOpen(kLogName);
        return nullptr;
    }
    file.descriptor = kNoFile;  // the stream owns it now
    static char logBuffer[kLineBufferSize];
    setvbuf(log, logBuffer, _IOFBF, sizeof logBuffer);
    return log;
}

OUTCOME ExtractFiles(const OPEN_FILE& image, FILE* log, OUTPUT_TREE& tree) {
    // Obtained whole and once; its pages are touched only where the system cannot copy.
    std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);

    OUTCOME outcome = OUTCOME::whole;
    int32_t count = 0;
    for (size_t i = 0; i < g_entries.size() && outcome != OUTCOME::interrupted; ++i) {
        if (g_entries[i].refused || !g_entries[i].selected) continue;
        if (Interrupted()) {
            outcome = OUTCOME::interrupted;
            break;
        }
        ++count;
        outcome = Worse(outcome, ExtractEntry(log, image, tree, i, count, buffer.get()));
    }
    if (Interrupted()) outcome = OUTCOME::interrupted;
    if (outcome != OUTCOME::interrupted) PrintProgress(count, g_totalFiles);
    return outcome;
}

bool CloseLog(FILE* log) {
    // The last block is written out before the close, whose own result some systems do
    // not tell.
    const bool logFault = fflush(log) != 0 || ferror(log) != 0;
    if (fclose(log) != 0 || logFault) {
        fputs("log.txt - WRITE ERROR\n", stderr);
        return false;
    }
    return true;
}
