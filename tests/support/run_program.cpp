/*
 * Runs a program in a forked child whose output goes to files in a scratch folder, then waits for
 * it and reads those files back. A failed fork throws in the parent, while a child that cannot be
 * set up or cannot start the program exits with 127. The tree and input listings are sorted, so
 * tests can compare them directly.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

PROGRAM_RESULT RunProgram(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& cwd, const std::function<void()>& inChild,
                          const std::function<void(int pid)>& whileRunning) {
    // Files rather than pipes take the output, so a program that prints a lot cannot block on a
    // full pipe while the parent waits. They must be read before `capture` leaves scope and
    // removes them.
    SCRATCH_DIR capture;
    const std::string outPath = capture.path + "/out";
    const std::string errPath = capture.path + "/err";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // Output still buffered here would be copied into the child too, and could then be printed
    // twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The folder changes before execvp, so a relative `binary` with a slash is found from
        // `cwd`, not from the caller's folder.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        // Names keep their bytes unless a test asks for a locale of its own.
        setenv("LC_ALL", "C", 1);
        // Comes after the redirection and LC_ALL=C, so the hook can replace the locale or give up
        // rights while the output files stay open.
        if (inChild) inChild();
        execvp(binary.c_str(), argv.data());
        _exit(127);
    }
    if (whileRunning) whileRunning(pid);
    int wstatus = 0;
    // A signal can interrupt the wait, which then returns -1 and is tried again.
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    PROGRAM_RESULT result;
    // A program that exits with 3 gives 3; one killed by a signal gives -1.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

SCRATCH_DIR::SCRATCH_DIR() {
    std::string pattern = (fs::temp_directory_path() / "varnlake-test-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("cannot make a scratch folder");
    path = pattern;
}

SCRATCH_DIR::~SCRATCH_DIR() {
    // The overload with an error code keeps the destructor from throwing.
    std::error_code error;
    fs::remove_all(path, error);
    // A tree deeper than the longest path the system takes is left to rm, which walks it
    // one folder at a time.
    if (error && system(("rm -rf '" + path + "'").c_str()) != 0) {
        fprintf(stderr, "cannot remove %s\n", path.c_str());
    }
}

std::string ReadFile(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("cannot open " + path);
    std::string bytes;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    fclose(file);
    return bytes;
}

TREE ListTree(const std::string& dir) {
    TREE tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        const std::string relative = fs::relative(entry.path(), dir).string();
        if (entry.is_directory()) {
            tree.emplace_back(relative + "/", "");
        } else {
            tree.emplace_back(relative, ReadFile(entry.path().string()));
        }
    }
    // Directory iteration has no fixed order. By bytes, "a.txt" comes before "a/", and "a/" before
    // "a/b".
    std::sort(tree.begin(), tree.end());
    return tree;
}

std::vector<std::string> FuzzInputs(const std::string& kind) {
    std::vector<std::string> inputs;
    for (const std::string folder : {"/fuzz/corpus/", "/fuzz/regressions/"}) {
        for (const fs::directory_entry& entry :
             fs::directory_iterator(std::string(VARNLAKE_SOURCE_DIR) + folder + kind)) {
            if (entry.path().filename() != "README.md") inputs.push_back(entry.path().string());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

std::vector<std::string> FuzzTables() {
    return FuzzInputs("table");
}
