#include "extract/extract.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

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
bool ExtractEntry(FILE* log, int image, const std::vector<EXTENT>& extents,
                  const FOLDER_HEADER& entry, int32_t count, char* buffer) {
    const int out = CreateRaw(entry.nativePath);
    if (out == kNoFile) {
        WriteEntryLine(log, entry, "CANNOT OPEN");
        return false;
    }
    WriteEntryLine(log, entry, "OK");
    if (count % 100 == 0) printf("[%d/%d]\n", count, g_totalFiles);

    COPY_RESULT result = CopyRange(image, extents, entry.start, entry.size, out, buffer);
    if (!CloseRaw(out) && result == COPY_RESULT::whole) result = COPY_RESULT::writeError;
    if (result == COPY_RESULT::readError) WriteEntryLine(log, entry, "READ ERROR");
    if (result == COPY_RESULT::writeError) WriteEntryLine(log, entry, "WRITE ERROR");
    return result == COPY_RESULT::whole;
}

}  // namespace

COPY_RESULT CopyRun(int image, int64_t at, int64_t length, int out, char* buffer) {
    int64_t done = 0;
    while (done < length) {
        const int64_t copied = CopyAt(image, at + done, out, static_cast<size_t>(length - done));
        if (copied <= 0) break;
        done += copied;
    }
    // What the system did not copy goes through the buffer, which also tells a fault of
    // the image from one of the output file.
    while (done < length) {
        const size_t chunk = static_cast<size_t>(std::min<int64_t>(length - done, kCopyBufferSize));
        const int64_t got = ReadAt(image, at + done, buffer, chunk);
        if (got < 0) return COPY_RESULT::readError;
        if (got > 0 && !WriteAll(out, buffer, static_cast<size_t>(got))) {
            return COPY_RESULT::writeError;
        }
        if (static_cast<size_t>(got) != chunk) return COPY_RESULT::readError;
        done += got;
    }
    return COPY_RESULT::whole;
}

COPY_RESULT CopyRange(int image, const std::vector<EXTENT>& extents, int64_t start, int32_t size,
                      int out, char* buffer) {
    for (int64_t done = 0; done < size;) {
        const EXTENT run = LocateInMember(extents, start + done);
        if (run.length == 0) return COPY_RESULT::readError;  // past the image's end
        const int64_t length = std::min<int64_t>(size - done, run.length);
        const COPY_RESULT result = CopyRun(image, run.offset, length, out, buffer);
        if (result != COPY_RESULT::whole) return result;
        done += length;
    }
    return COPY_RESULT::whole;
}

EXTRACT_OUTCOME ExtractFiles(const ARCHIVE_MEMBER& image) {
    FILE_HANDLE log(OpenFile(CurrentDirFilePath("log.txt").native, "wb"));
    if (!log) {
        printf("log.txt - CANNOT OPEN\n");
        return EXTRACT_OUTCOME::stopped;
    }
    static char logBuffer[kLineBufferSize];
    setvbuf(log.get(), logBuffer, _IOFBF, sizeof logBuffer);
    // Extraction reads the image from start to end.
    const RAW_FILE imageFile(image.found ? OpenRaw(image.path.native, true) : kNoFile);
    if (imageFile.file == kNoFile) {
        printf("%s - CANNOT OPEN\n", image.path.shown.c_str());
        return EXTRACT_OUTCOME::stopped;
    }
    // Obtained whole and once; its pages are touched only where the system cannot copy.
    std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);

    bool allWhole = true;
    int32_t count = 0;
    for (const FOLDER_HEADER& entry : g_entries) {
        if (entry.refused) continue;
        ++count;
        if (!ExtractEntry(log.get(), imageFile.file, image.extents, entry, count, buffer.get())) {
            allWhole = false;
        }
    }
    printf("[%d/%d]\n", count, g_totalFiles);

    const bool logFault = ferror(log.get()) != 0;
    if (fclose(log.release()) != 0 || logFault) {
        fputs("log.txt - WRITE ERROR\n", stderr);
        allWhole = false;
    }
    return allWhole ? EXTRACT_OUTCOME::allWhole : EXTRACT_OUTCOME::someNotWhole;
}
