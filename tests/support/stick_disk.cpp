/*
 * Makes an image file in the scratch folder, formats it as exFAT or FAT and mounts it through a
 * FUSE driver for the life of the object. The constructor does not throw for a failed step but
 * leaves the reason in `problem`, with `missing` set where the machine lacks a requirement. The
 * object must be destroyed before its scratch folder is removed, so that the mount is gone by
 * then.
 */
#include "support/stick_disk.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/run_program.h"

namespace {

// A mounted file system has another device number than the folder above it, while a plain folder
// shares its parent's. If either stat fails, the answer is false.
bool IsMountRoot(const std::string& path) {
    struct stat self {};
    struct stat parent {};
    return stat(path.c_str(), &self) == 0 && stat((path + "/..").c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

bool Found(const char* program) {
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        if (access((std::string(folder) + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace

const char* FormatName(STICK_FORMAT format) {
    return format == STICK_FORMAT::exfat ? "exFAT" : "FAT";
}

STICK_DISK::STICK_DISK(STICK_FORMAT format, const std::string& scratch)
    : mountPath(scratch + "/stick") {
    const bool exfat = format == STICK_FORMAT::exfat;
    const char* format_program = exfat ? "mkfs.exfat" : "mkfs.vfat";
    const char* driver = exfat ? "mount.exfat-fuse" : "fusefat";
    if (geteuid() != 0) {
        problem = "mounting it needs root";
    } else if (access("/dev/fuse", R_OK | W_OK) != 0) {
        // errno is still that of the access call in the condition just above.
        problem = "/dev/fuse cannot be opened: " + std::string(strerror(errno));
    } else if (!Found(format_program) || !Found(driver)) {
        problem = std::string(format_program) + " or " + driver +
                  " is missing (exfatprogs, exfat-fuse, dosfstools, fusefat)";
    }
    if (!problem.empty()) {
        missing = true;
        return;
    }
    const std::string image = scratch + "/stick.img";
    const PROGRAM_RESULT made = RunProgram("truncate", {"-s", "64M", image}, scratch);
    const PROGRAM_RESULT formatted = RunProgram(format_program, {image}, scratch);
    // The mount folder is made only if both commands succeeded, as the test stops at the first
    // failure.
    if (made.status != 0 || formatted.status != 0 || mkdir(mountPath.c_str(), 0755) != 0) {
        problem = "cannot format " + image + ": " + made.err + formatted.err;
        return;
    }
    const std::string shim = VARNLAKE_EXFAT_SHIM;
    const PROGRAM_RESULT mount =
        RunProgram(driver,
                   exfat ? std::vector<std::string>{image, mountPath}
                         : std::vector<std::string>{"-o", "rw+", image, mountPath},
                   scratch, [&] {
                       // Set in the child alone, so the shim is loaded into the exFAT driver and
                       // not into the test process.
                       if (exfat) setenv("LD_PRELOAD", shim.c_str(), 1);
                   });
    // Exit status 0 is not enough: without the second check, tests could write into the plain
    // folder beneath and pass without touching the stick.
    mounted = mount.status == 0 && IsMountRoot(mountPath);
    if (!mounted) problem = std::string(driver) + " did not mount: " + mount.out + mount.err;
}

STICK_DISK::~STICK_DISK() {
    if (!mounted) return;
    // If something still holds the mount busy, it is detached from the tree now and released once
    // its last user is done.
    if (umount2(mountPath.c_str(), 0) != 0) umount2(mountPath.c_str(), MNT_DETACH);
}
