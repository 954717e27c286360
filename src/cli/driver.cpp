#include "cli/driver.h"

#include <cstdio>
#include <new>

#include "names/names.h"
#include "platform/platform.h"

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
