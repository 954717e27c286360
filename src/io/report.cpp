#include "io/report.h"

#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

OUTCOME Worse(OUTCOME a, OUTCOME b) {
    if (a == OUTCOME::interrupted || b == OUTCOME::interrupted) return OUTCOME::interrupted;
    if (a == OUTCOME::stopped || b == OUTCOME::stopped) return OUTCOME::stopped;
    if (a == OUTCOME::notWhole || b == OUTCOME::notWhole) return OUTCOME::notWhole;
    return OUTCOME::whole;
}

int ExitStatus(OUTCOME outcome) {
    switch (outcome) {
        case OUTCOME::whole:
            return 0;
        case OUTCOME::stopped:
            return 1;
        case OUTCOME::interrupted:
            return kExitInterrupted;
        case OUTCOME::notWhole:
            break;
    }
    return 2;
}

OUTCOME CheckStandardOutput(OUTCOME outcome) {
    if (fflush(stdout) == 0 && ferror(stdout) == 0) return outcome;
    Print(stderr, "standard output - WRITE ERROR\n");
    return Worse(outcome, OUTCOME::notWhole);
}

void Print(FILE* stream, const char* format, ...) {
    char small[256];
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (static_cast<size_t>(length) < sizeof small) {
        WriteText(stream, small, static_cast<size_t>(length));
        return;
    }
    std::string text(static_cast<size_t>(length) + 1, '\0');
    va_start(arguments, format);
    vsnprintf(&text[0], text.size(), format, arguments);
    va_end(arguments);
    WriteText(stream, text.data(), static_cast<size_t>(length));
}

void ReportCannotOpen(const std::string& shown) {
    Print(stdout, "%s - CANNOT OPEN\n", shown.c_str());
}

void PrintProgress(int32_t count, int32_t total) {
    Print(stdout, "[%d/%d]\n", count, total);
}
