#include "extract/extract.h"

#include <memory>

#include "table/walk.h"

namespace {

// Writes one line about `entry` to the log, then the same line to standard output.
void WriteEntryLine(FILE* log, const FOLDER_HEADER& entry, const char* outcome) {
    fprintf(log, "%s(%d) - %s\n", entry.path.c_str(), entry.size, outcome);
    printf("%s(%d) - %s\n", entry.path.c_str(), entry.size, outcome);
}

// Creates the entry's file and copies its bytes; gives whether it came out whole.
bool ExtractEntry(FILE* log, FILE* image, const FOLDER_HEADER& entry, int32_t count, char* buffer) {
    FILE* out = OpenFile(entry.nativePath, "wb");
    if (out == nullptr) {
        WriteEntryLine(log, entry, "CANNOT OPEN");
        return false;
    }
    WriteEntryLine(log, entry, "OK");
    if (count % 100 == 0) printf("[%d/%d]\n", count, g_totalFiles);

    COPY_RESULT result = CopyRange(image, entry.start, entry.size, out, buffer);
    if (fclose(out) != 0 && result == COPY_RESULT::whole) result = COPY_RESULT::writeError;
    if (result == COPY_RESULT::readError) WriteEntryLine(log, entry, "READ ERROR");
    if (result == COPY_RESULT::writeError) WriteEntryLine(log, entry, "WRITE ERROR");
    return result == COPY_RESULT::whole;
}

}  // namespace

COPY_RESULT CopyRange(FILE* image, int64_t start, int32_t size, FILE* out, char* buffer) {
    if (size == 0) return COPY_RESULT::whole;
    if (!SeekFile(image, start)) return COPY_RESULT::readError;
    size_t remaining = static_cast<size_t>(size);
    while (remaining != 0) {
        const size_t chunk = remaining < kCopyBufferSize ? remaining : kCopyBufferSize;
        const size_t got = fread(buffer, 1, chunk, image);
        if (got != 0 && fwrite(buffer, 1, got, out) != got) return COPY_RESULT::writeError;
        if (got != chunk) return COPY_RESULT::readError;
        remaining -= chunk;
    }
    return COPY_RESULT::whole;
}

EXTRACT_OUTCOME ExtractFiles(const FS_PATH& image) {
    FILE_HANDLE log(OpenFile(CurrentDirFilePath("log.txt").native, "wb"));
    if (!log) {
        printf("log.txt - CANNOT OPEN\n");
        return EXTRACT_OUTCOME::stopped;
    }
    FILE_HANDLE imageFile(OpenFile(image.native, "rb"));
    if (!imageFile) {
        printf("%s - CANNOT OPEN\n", image.shown.c_str());
        return EXTRACT_OUTCOME::stopped;
    }
    // Obtained whole and once; its pages are touched only as far as files fill it.
    std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);

    bool allWhole = true;
    int32_t count = 0;
    for (const FOLDER_HEADER& entry : g_entries) {
        if (entry.refused) continue;
        ++count;
        if (!ExtractEntry(log.get(), imageFile.get(), entry, count, buffer.get())) {
            allWhole = false;
        }
    }
    printf("[%d/%d]\n", count, g_totalFiles);

    imageFile.reset();
    const bool logFault = ferror(log.get()) != 0;
    if (fclose(log.release()) != 0 || logFault) {
        fputs("log.txt - WRITE ERROR\n", stderr);
        allWhole = false;
    }
    return allWhole ? EXTRACT_OUTCOME::allWhole : EXTRACT_OUTCOME::someNotWhole;
}
