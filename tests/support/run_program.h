// Runs a program the way a user would, and keeps what it printed and how it ended; the
// scratch folders the tests work in, and the files and trees they read back.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Files and folders below a folder, as ListTree gives them.
using TREE = std::vector<std::pair<std::string, std::string>>;

struct PROGRAM_RESULT {
    int status = -1;  // the exit status, or -1 when the program did not exit by itself
    std::string out;
    std::string err;
};

// Runs `binary` (looked up on PATH when it has no slash) with `args` in the folder `cwd`,
// standard input empty, LC_ALL=C. `inChild`, when given, runs in the new process just before the
// program starts (to lower a limit, say); `whileRunning`, when given, runs in this process
// once the program has started, with its process id (to signal it, say).
PROGRAM_RESULT RunProgram(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& cwd, const std::function<void()>& inChild = nullptr,
                          const std::function<void(int pid)>& whileRunning = nullptr);

// A new empty folder under the system's temporary folder, removed with all it holds at
// the end of its scope.
struct SCRATCH_DIR {
    SCRATCH_DIR();
    ~SCRATCH_DIR();
    SCRATCH_DIR(const SCRATCH_DIR&) = delete;
    SCRATCH_DIR& operator=(const SCRATCH_DIR&) = delete;
    std::string path;
};

// The whole content of the file at `path`; fails the test when it cannot be read.
std::string ReadFile(const std::string& path);

// Every file below `dir`, as its path relative to `dir` ('/'-joined) and its bytes,
// sorted by path; folders show as their path followed by '/' and no bytes.
TREE ListTree(const std::string& dir);

// The seeds of the fuzzer of `kind` ("table", "disc") and every input that once broke one
// of its properties (fuzz/corpus/<kind>, fuzz/regressions/<kind>), as paths.
std::vector<std::string> FuzzInputs(const std::string& kind);

// The table fuzzer's: FuzzInputs("table").
std::vector<std::string> FuzzTables();
