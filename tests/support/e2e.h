// The end-to-end cases that hold on every system, and how one is run and checked against
// a build of the program. A case is an archive, a command line, and what the run must
// print, log and leave behind. In arguments and expected text, $DISC stands for the indrive
// that names the disc folder (or the disc image made of it), $OUT for the output folder, as
// each system spells them, and $EXE for the ending of a program's name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/archive_writer.h"
#include "support/runs.h"

// `size` bytes of a pattern that differs with `seed` and does not repeat every 256 bytes.
std::string Bytes(size_t size, unsigned seed);

// What unpacking `nodes` must leave in the output folder.
TREE TreeOf(const std::vector<NODE>& nodes);

// Nested folders, sizes around 2048, an empty file, and keys that put the image in another
// order than the table; kMainLines are its result lines (for $OUT).
std::vector<NODE> MainTree();
extern const char kMainLines[];

struct E2E_CASE {
    std::string name;                  // letters, digits and underscores
    std::optional<std::string> table;  // DDS3.DDT in disc/, if there is one
    std::optional<std::string> image;  // DDS3.IMG in disc/, if there is one
    // Pieces written into the image at offsets past its end, leaving it sparse.
    std::vector<std::pair<int64_t, std::string>> imagePieces;
    std::vector<std::string> folders;  // made in the run folder before the run
    TREE files;                        // written into the run folder before the run
    std::optional<std::string> oldLog = std::string("old\n");  // log.txt before the run
    // disc/ made into the disc image disc.iso beside it, as a PS2 disc is made (ISO 9660
    // names only), which $DISC then names.
    bool fromDiscImage = false;

    std::vector<std::string> args;
    std::string out;  // standard output, lines ending in "\n"
    std::string err;  // standard error, likewise
    int status = 0;
    std::optional<std::string> log;  // log.txt after the run; unset: as it was before
    std::optional<TREE> outFiles;    // the output folder after the run, when checked
};

std::vector<E2E_CASE> SharedCases();

// Shows a case by its name in test output.
void PrintTo(const E2E_CASE& c, std::ostream* os);

// `utf8` in code page 932 (Shift-JIS), as the tables of the system's iconv give it.
std::string ToShiftJis(const std::string& utf8);

// The reverse: code page 932 text in UTF-8.
std::string FromShiftJis(const std::string& shiftJis);

// A build of the program and how its runs look.
struct E2E_TARGET {
    std::string disc;       // what $DISC becomes
    std::string discImage;  // what $DISC becomes for a case read from disc.iso
    std::string out;        // what $OUT becomes
    std::string exe;        // what $EXE becomes: how the system's programs end their names
    bool crlf;              // standard output and error end their lines in CR LF
    // Runs the program in `dir` with the arguments, $DISC and $OUT already replaced.
    std::function<PROGRAM_RESULT(const RUN_DIR& dir, const std::vector<std::string>& args)> run;
    // The output folder as the program's system names its files.
    std::function<TREE(const std::string& dir)> listTree;
};

// Sets up a run folder for `c`, runs it on `target` and checks every expectation of `c`,
// and that nothing appeared in the run folder beside disc/, out/ and log.txt.
void CheckCase(const E2E_CASE& c, const E2E_TARGET& target);
