/*
 * Builds each kind of test run on RunProgram: the locale, limit or user is applied in the child
 * just before the program starts, so the test process keeps its own. Unpackings go through one
 * helper that gathers the printed output, log.txt and the output tree after the program has ended.
 * A child that cannot get its limit or user exits with 126, which tells it apart from the 127 of a
 * program that could not be started.
 */
#include "support/runs.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

PROGRAM_RESULT RunUnder(const char* binary, const std::string& cwd,
                        const std::vector<std::string>& args, const RUN_ENV& env) {
    // RunProgram has already set LC_ALL=C in the child, and this replaces it. Soft and hard limit
    // are lowered together, so an unprivileged program cannot raise its limit again. Resource
    // numbers start at 0, which is why a negative one means no limit.
    return RunProgram(binary, args, cwd, [env] {
        setenv("LC_ALL", env.locale.c_str(), 1);
        if (env.limited >= 0) {
            const rlimit lowered{env.limit, env.limit};
            if (setrlimit(env.limited, &lowered) != 0) _exit(126);
        }
    });
}

// "(none)" keeps a log that was never written apart from an empty one, which gives "".
std::string LogOf(const std::string& cwd) {
    const std::string log = cwd + "/log.txt";
    return fs::exists(log) ? ReadFile(log) : "(none)";
}

UNPACK_RESULT Unpacked(const PROGRAM_RESULT& run, const std::string& cwd, const std::string& out) {
    return UNPACK_RESULT{run.out, run.err, run.status, LogOf(cwd), ListTree(out)};
}

}  // namespace

// The base class has made the scratch folder by now, so `path` is set.
RUN_DIR::RUN_DIR() {
    fs::create_directory(Disc());
    fs::create_directory(Out());
}

std::string RUN_DIR::Disc() const {
    return path + "/disc";
}

std::string RUN_DIR::Out() const {
    return path + "/out";
}

std::string RUN_DIR::Log() const {
    return ReadFile(path + "/log.txt");
}

PACK_DIR::PACK_DIR() {
    for (const std::string& folder : {src, dest, original}) fs::create_directory(folder);
}

RUN_ENV InLocale(const std::string& locale) {
    RUN_ENV env;
    env.locale = locale;
    return env;
}

RUN_ENV UnderLimit(int resource, rlim_t limit) {
    RUN_ENV env;
    env.limited = resource;
    env.limit = limit;
    return env;
}

PROGRAM_RESULT RunVarnlake(const std::string& cwd, const std::vector<std::string>& args,
                           const RUN_ENV& env) {
    return RunUnder(VARNLAKE_BINARY, cwd, args, env);
}

PROGRAM_RESULT RunVarnpack(const std::string& cwd, const std::vector<std::string>& args,
                           const RUN_ENV& env) {
    return RunUnder(VARNPACK_BINARY, cwd, args, env);
}

UNPACK_RESULT Unpack(const RUN_DIR& dir, const std::vector<std::string>& args, const RUN_ENV& env) {
    return Unpacked(RunVarnlake(dir.path, args, env), dir.path, dir.Out());
}

UNPACK_RESULT Unpack(const ARCHIVE& archive, const std::vector<std::string>& args,
                     const RUN_ENV& env) {
    // The folder is removed on return; the result holds the log and the tree as bytes, so it
    // outlives them.
    RUN_DIR dir;
    WriteArchive(dir.Disc(), archive);
    return Unpack(dir, args, env);
}

UNPACK_RESULT UnpackInto(const std::string& disc, const std::string& out, const RUN_ENV& env) {
    fs::create_directories(out);
    SCRATCH_DIR cwd;
    return Unpacked(RunVarnlake(cwd.path, {disc, out}, env), cwd.path, out);
}

// The run is made in /, so `src` and `dest` should be absolute: "a/src" would mean "/a/src".
PROGRAM_RESULT Pack(const std::string& src, const std::string& dest,
                    const std::vector<std::string>& options, const RUN_ENV& env) {
    std::vector<std::string> args = {"pack", src, dest};
    args.insert(args.end(), options.begin(), options.end());
    return RunVarnpack("/", args, env);
}

std::string NormalUser() {
    if (geteuid() != 0) {
        const passwd* me = getpwuid(geteuid());
        return me != nullptr ? me->pw_name : "";
    }
    const char kUser[] = "varnlake-user";
    if (getpwnam(kUser) == nullptr) {
        // The result of useradd is not looked at; the lookup below decides, and gives "" if the
        // user still does not exist.
        RunProgram("useradd", {"--create-home", "--home-dir", std::string("/home/") + kUser,
                               "--shell", "/bin/sh", kUser},
                   "/");
    }
    return getpwnam(kUser) != nullptr ? kUser : "";
}

// An unknown user or empty `args` gives a default result, status -1 with no output, and nothing is
// run.
PROGRAM_RESULT RunAs(const std::string& user, const std::string& cwd,
                     const std::vector<std::string>& args) {
    const passwd* entry = getpwnam(user.c_str());
    if (entry == nullptr || args.empty()) return PROGRAM_RESULT{};
    // Copied out because getpwnam returns static storage that a later lookup may overwrite.
    const uid_t uid = entry->pw_uid;
    const gid_t gid = entry->pw_gid;
    const std::string home = entry->pw_dir;
    return RunProgram(args[0], std::vector<std::string>(args.begin() + 1, args.end()), cwd,
                      [uid, gid, home] {
                          // Groups go first and the user last, since after setuid the process
                          // would no longer have the right to change its groups. The output files
                          // were opened and `cwd` entered before this, so the user needs no rights
                          // to the capture folder. Where the tests do not run as root, no switch
                          // is made and only HOME changes.
                          if (geteuid() == 0 &&
                              (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
                              _exit(126);
                          }
                          setenv("HOME", home.c_str(), 1);
                      });
}
