#include "io/report.h"

#include <cstdio>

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
    fputs("standard output - WRITE ERROR\n", stderr);
    return Worse(outcome, OUTCOME::notWhole);
}

void ReportCannotOpen(const std::string& shown) {
    printf("%s - CANNOT OPEN\n", shown.c_str());
}

void PrintProgress(int32_t count, int32_t total) {
    printf("[%d/%d]\n", count, total);
}
