/*
 * Finds missing tools by asking sh, because `command -v` is built into the shell, and recognises
 * CI only by the exact value "true", so CI=1 does not count.
 */
#include "support/skips.h"

#include <cstdlib>

#include "support/run_program.h"

bool UnderCi() {
    const char* ci = getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

std::string MissingTool(std::initializer_list<const char*> tools) {
    for (const char* tool : tools) {
        if (RunProgram("sh", {"-c", std::string("command -v ") + tool}, "/").status != 0) {
            return std::string(tool) + " is not installed";
        }
    }
    return "";
}
