// What both programs' runs share around them: the process set up, the exit status of the
// outcome, and the end where memory runs out.
#pragma once

#include "io/report.h"

// Sets the process up (SetUpProcess, ChooseNameForm), then gives the exit status of what
// `run` gives for the command line; where memory runs out inside it, writes out what the streams
// hold, prints "Abnormal program termination" on standard error and gives kExitNoMemory. Both
// programs end that way.
int RunEndingOnExhaustedMemory(OUTCOME (*run)(int, char**), int argc, char** argv);
