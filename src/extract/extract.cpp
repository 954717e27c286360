#include "extract/extract.h"

#include <cstdio>
#include <memory>

#include "table/walk.h"

namespace {

// Writes one line about `entry` to the log, then the same line to standard output.
void WriteEntryLine(FILE* log, const FOLDER_HEADER& entry, const char* outcome) {
    static std::string line;  // kept, so that its storage is reused line after line
    line.assign(entry.path).append(1, '(').append(std::to_string(entry.size));
    line.append(") - ").append(outcome).append(1, '\n');
    fwrite(line.data(), 1, line.size(), log);
    fwrite(line.data(), 1, line.size(), stdout);
}

// Creates the entry's file and copies its bytes; gives whether it came out whole.
bool ExtractEntry(FILE* log, const OPEN_FILE& image, const FOLDER_HEADER& entry, int32_t count,
                  char* buffer) {
    OPEN_FILE out = CreateOutput(entry.nativePath);
    if (!out.IsOpen()) {
        WriteEntryLine(log, entry, "CANNOT OPEN");
        return false;
    }
    WriteEntryLine(log, entry, "OK");
    if (count % kProgressInterval == 0) PrintProgress(count, g_totalFiles);

    COPY_RESULT result = image.CopyTo(entry.start, entry.size, out, buffer, kCopyBufferSize);
    if (!out.Close() && result == COPY_RESULT::whole) result = COPY_RESULT::writeError;
    if (result == COPY_RESULT::readError) WriteEntryLine(log, entry, "READ ERROR");
    if (result == COPY_RESULT::writeError) WriteEntryLine(log, entry, "WRITE ERROR");
    return result == COPY_RESULT::whole;
}

}  // namespace

OUTCOME ExtractFiles(const OPEN_FILE& image, const std::string& imageShown) {
    FILE_HANDLE log(OpenFile(CurrentDirFilePath("log.txt").native, "wb"));
    if (!log) {
        ReportCannotOpen("log.txt");
        return OUTCOME::stopped;
    }
    static char logBuffer[kLineBufferSize];
    setvbuf(log.get(), logBuffer, _IOFBF, sizeof logBuffer);
    if (!image.IsOpen()) {
        ReportCannotOpen(imageShown);
        return OUTCOME::stopped;
    }
    // Obtained whole and once; its pages are touched only where the system cannot copy.
    std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);

    OUTCOME outcome = OUTCOME::whole;
    int32_t count = 0;
    for (const FOLDER_HEADER& entry : g_entries) {
        if (entry.refused) continue;
        ++count;
        if (!ExtractEntry(log.get(), image, entry, count, buffer.get())) {
            outcome = OUTCOME::notWhole;
        }
    }
    PrintProgress(count, g_totalFiles);

    const bool logFault = ferror(log.get()) != 0;
    if (fclose(log.release()) != 0 || logFault) {
        fputs("log.txt - WRITE ERROR\n", stderr);
        outcome = OUTCOME::notWhole;
    }
    return outcome;
}
