/*
 * Runs the drive model as a child process for the length of a test and collects its counts. The
 * constructor checks what the machine offers, forks and executes the model, then polls until the
 * mount appears or the child ends. Unmounting makes the model finish; its exit status is checked
 * before its stats file is read. The process id ties these steps together: while it is not
 * negative, there is a child still to be reaped.
 */
#include "support/drive_model.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace {

const int kWaitSteps = 1000;  // of 10 ms: how long the model has to mount, and to end
const useconds_t kWaitStep = 10000;

// What the model printed, for a failure's message.
std::string ModelLog(const std::string& logPath) {
    std::ifstream in(logPath);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return log.empty() ? "(it printed nothing)" : log;
}

// Whether `path` is the root of a mount other than its parent's.
bool IsMountRoot(const std::string& path) {
    // Before the mount, the folder and its parent normally share a device number; a FUSE mount
    // brings its own. A failed stat counts as not mounted.
    struct stat self {};
    struct stat parent {};
    return stat(path.c_str(), &self) == 0 && stat((path + "/..").c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

// Waits for the model to end, killing it after kWaitSteps; gives its wait status, or -1.
int WaitForModel(int pid) {
    int status = 0;
    for (int step = 0; step < kWaitSteps; ++step) {
        // With WNOHANG the call gives 0 while the child runs, so the loop sleeps and asks again,
        // for 1000 steps of 10 ms, about 10 s.
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) return status;
        if (ended < 0 && errno != EINTR) return -1;
        usleep(kWaitStep);
    }
    kill(pid, SIGKILL);
    // SIGKILL alone would leave a zombie; this wait reaps it.
    waitpid(pid, &status, 0);
    return -1;
}

}  // namespace

MOUNTED_DRIVE::MOUNTED_DRIVE(const std::string& folder, const std::string& scratch,
                             const std::vector<std::string>& options)
    : mountPath(scratch + "/mnt"),
      statsPath(scratch + "/drive-stats"),
      logPath(scratch + "/drive-log") {
    const std::string model = VARNLAKE_DRIVE_MODEL;
    if (model.empty()) {
        problem = "the drive model is not built (libfuse3 was not found)";
    } else if (geteuid() != 0) {
        problem = "mounting it needs root";
    } else if (access("/dev/fuse", R_OK | W_OK) != 0) {
        problem = "/dev/fuse cannot be opened: " + std::string(strerror(errno));
    }
    // Only these three causes set `missing`; later failures leave it false, so the macro fails the
    // test instead of skipping it.
    if (!problem.empty()) {
        missing = true;
        return;
    }
    if (mkdir(mountPath.c_str(), 0755) != 0) {
        problem = "cannot make " + mountPath;
        return;
    }

    std::vector<std::string> args = {model};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--stats=" + statsPath);
    args.push_back(folder);
    args.push_back(mountPath);
    std::vector<char*> argv;
    // These pointers reach into the strings of `args`, which must not change or grow before execv.
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        problem = "cannot start the model";
        return;
    }
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || log < 0 || dup2(in, 0) < 0 || dup2(in, 1) < 0 || dup2(log, 2) < 0) {
            _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    modelPid = pid;
    for (int step = 0; step < kWaitSteps; ++step) {
        int status = 0;
        // Looking for an early end first reports a failed launch, such as exit status 127, without
        // waiting out all the steps.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            modelPid = -1;
            problem = "the model ended before it mounted: " + ModelLog(logPath);
            return;
        }
        if (IsMountRoot(mountPath)) {
            mounted = true;
            return;
        }
        usleep(kWaitStep);
    }
    problem = "the model did not mount " + mountPath + ": " + ModelLog(logPath);
    kill(pid, SIGKILL);
    WaitForModel(pid);
    modelPid = -1;
}

MOUNTED_DRIVE::~MOUNTED_DRIVE() {
    // After an explicit Unmount the id is -1, so nothing is done twice.
    if (modelPid >= 0) Unmount();
}

bool MOUNTED_DRIVE::Unmount() {
    if (modelPid < 0) {
        problem = "the drive was not mounted";
        return false;
    }
    // A file a test still holds open keeps the mount busy for a moment: then the mount is
    // taken away from the files, and the model ends once they are closed.
    if (mounted && umount2(mountPath.c_str(), 0) != 0) umount2(mountPath.c_str(), MNT_DETACH);
    mounted = false;
    const int status = WaitForModel(modelPid);
    modelPid = -1;
    // The -1 of a failed wait must be ruled out first, as it is no status the macros can decode.
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        problem = "the model did not end well: " + ModelLog(logPath);
        return false;
    }
    std::map<std::string, double> counts;
    std::ifstream in(statsPath);
    std::string name;
    double value = 0;
    while (in >> name >> value) counts[name] = value;
    if (counts.count("seeks") == 0 || counts.count("bytes") == 0) {
        problem = "the model wrote no counts: " + ModelLog(logPath);
        return false;
    }
    seeks = static_cast<long long>(counts["seeks"]);
    // Only seeks and bytes are required: a missing "reads" or "failed" is created by operator[] as
    // 0.
    reads = static_cast<long long>(counts["reads"]);
    bytes = static_cast<long long>(counts["bytes"]);
    failedReads = static_cast<long long>(counts["failed"]);
    return true;
}
