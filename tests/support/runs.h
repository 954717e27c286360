// How the tests run varnlake and varnpack, and the folders they set up for it: a run is made
// in a folder, with arguments, under a locale and a limit of the test's choosing, and gives
// what it printed and its status; an unpacking gives log.txt and the tree it left too.
// RunProgram (run_program.h) is left for other tools and for runs a test reaches into while
// they go (a signal, a terminal, standard output elsewhere).
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

#include "support/archive_writer.h"
#include "support/run_program.h"

// A folder laid out as a user would have it for unpacking: the archive in disc/, the output
// folder out/, and the folder itself as the current directory, where log.txt goes.
struct RUN_DIR : SCRATCH_DIR {
    RUN_DIR();
    std::string Disc() const;
    std::string Out() const;
    // log.txt's bytes; fails the test where there is no log.txt.
    std::string Log() const;
};

// A folder laid out for packing: the tree to pack in src/, the destination in archive/, and
// disc/ for the original that pack --like takes; all three made empty.
struct PACK_DIR : SCRATCH_DIR {
    PACK_DIR();
    const std::string src = path + "/src";
    const std::string dest = path + "/archive";
    const std::string original = path + "/disc";
};

// What a run is given besides its arguments: LC_ALL, and one limit of the process
// (setrlimit's RLIMIT_AS, RLIMIT_NOFILE) lowered before the program starts; where the
// limit cannot be set, the run ends with status 126 before the program starts.
struct RUN_ENV {
    std::string locale = "C";
    int limited = -1;  // the resource, or -1 for none
    rlim_t limit = 0;
};

RUN_ENV InLocale(const std::string& locale);
RUN_ENV UnderLimit(int resource, rlim_t limit);

// What an unpacking printed and left.
struct UNPACK_RESULT {
    std::string out;
    std::string err;
    int status = -1;  // the exit status, or -1 when the program did not exit by itself
    std::string log;  // log.txt where the program ran, after it; "(none)" where there is none
    TREE tree;        // the output folder after the run, as ListTree gives it
};

// Runs varnlake, or varnpack, with `args` in the folder `cwd` under `env`, standard input
// empty; gives what it printed and its status.
PROGRAM_RESULT RunVarnlake(const std::string& cwd, const std::vector<std::string>& args,
                           const RUN_ENV& env = {});
PROGRAM_RESULT RunVarnpack(const std::string& cwd, const std::vector<std::string>& args,
                           const RUN_ENV& env = {});

// Runs varnlake in `dir` with `args` (by default from disc/ into out/); the tree is out/'s,
// which the run must leave there (ListTree fails the test otherwise).
UNPACK_RESULT Unpack(const RUN_DIR& dir, const std::vector<std::string>& args = {"disc", "out"},
                     const RUN_ENV& env = {});

// The same in a run folder of its own, `archive` written into its disc/ first.
UNPACK_RESULT Unpack(const ARCHIVE& archive, const std::vector<std::string>& args = {"disc", "out"},
                     const RUN_ENV& env = {});

// Runs varnlake on the archive on `disc` with the output folder `out` (both absolute paths),
// `out` made first with its parents, from a folder of its own, so that log.txt stays out of
// the tree.
UNPACK_RESULT UnpackInto(const std::string& disc, const std::string& out, const RUN_ENV& env = {});

// Runs `varnpack pack SRC DEST` with `options` after them (--like ORIGINAL, -j N) in /.
PROGRAM_RESULT Pack(const std::string& src, const std::string& dest,
                    const std::vector<std::string>& options = {}, const RUN_ENV& env = {});

// A normal user to run a program as: where the tests run as root, "varnlake-user" (made with
// useradd, a home under /home, where it is missing); else the user the tests run as. Empty
// where none can be had.
std::string NormalUser();

// Runs `args[0]` with the rest of `args` as the user `user` (NormalUser) in `cwd`, LC_ALL=C,
// HOME that user's home.
PROGRAM_RESULT RunAs(const std::string& user, const std::string& cwd,
                     const std::vector<std::string>& args);
