/*
 * Turns the argument lists of two programs into plain structures, prints their help and version
 * texts, and makes the paths of a varnlake run. Reading prints nothing and does not stop the
 * program: the first fault is kept as a line in the result, beside the help and version flags, and
 * the caller decides what to do with them. Both readers share TakeWorkers and the option names
 * below. OutpathCanBeMade and DerivePaths work afterwards on the positions that were read, and
 * print their own line when they give false.
 */
#include "cli/command_line.h"

#include <cstdio>
#include <cstring>

#include "io/report.h"
#include "names/names.h"

namespace {

// The version line, which also opens the help text. The build gives VARNLAKE_VERSION.
const char kVersionLine[] = "Varnlake ver " VARNLAKE_VERSION "\n";

// The help text after the version line and the usage line, which names the program as
// this system does. Its lines are Shift-JIS; their text is given above each.
const char kUsageLine[] = "Usage: varnlake%s [indrive] [outpath] [-H]\n";
// A hex escape takes in every hex digit that follows it, so a plain digit or a letter from a to f
// right after one needs the literal closed and opened again. ShowHelp passes the text through
// HostText before printing it.
const char kHelpText[] =
    // "  [indrive]: PS2のディスクを挿入したドライブ名を指定します。必須です。"
    "  [indrive]: PS2\x82\xcc\x83\x66\x83\x42\x83\x58\x83\x4e\x82\xf0\x91\x7d\x93\xfc\x82\xb5"
    "\x82\xbd\x83\x68\x83\x89\x83\x43\x83\x75\x96\xbc\x82\xf0\x8e\x77\x92\xe8\x82\xb5\x82\xdc"
    "\x82\xb7\x81\x42\x95\x4b\x90\x7b\x82\xc5\x82\xb7\x81\x42\n"
    // "  [outpath]: 出力先ディレクトリを指定します。"
    "  [outpath]: \x8f\x6f\x97\xcd\x90\xe6\x83\x66\x83\x42\x83\x8c\x83\x4e\x83\x67\x83\x8a"
    "\x82\xf0\x8e\x77\x92\xe8\x82\xb5\x82\xdc\x82\xb7\x81\x42\n"
    // "           : 省略した場合は実行ファイルと同じディレクトリになります。"
    "           : \x8f\xc8\x97\xaa\x82\xb5\x82\xbd\x8f\xea\x8d\x87\x82\xcd\x8e\xc0\x8d\x73"
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc6\x93\xaf\x82\xb6\x83\x66\x83\x42\x83\x8c\x83\x4e"
    "\x83\x67\x83\x8a\x82\xc9\x82\xc8\x82\xe8\x82\xdc\x82\xb7\x81\x42\n"
    // "  -H : ヘルプ画面"
    "  -H : \x83\x77\x83\x8b\x83\x76\x89\xe6\x96\xca\n";

// What --help shows after the help text: every argument and option, in English. The same
// on every system.
const char kUsageText[] =
    "\n"
    "Usage: varnlake [indrive] [outpath] [pattern...] [-x pattern]... [-j N] [-k]\n"
    "                [--log FILE]\n"
    "       varnlake -H | --help | --version\n"
    "  indrive    where DDS3.DDT and DDS3.IMG are: a folder or a disc image file;\n"
    "             on Linux also a disc's device, on Windows a drive letter (E, E:\n"
    "             or E:\\); with no argument but -x, the current folder\n"
    "  outpath    the folder to unpack into, made if it is missing; without it,\n"
    "             the current folder\n"
    "  pattern    unpack only the files whose path below outpath it matches: names\n"
    "             between \\ or /, * and ? within a name, ** for any folders; a\n"
    "             folder takes all below it; letters in either case on Windows\n"
    "  -x pattern\n"
    "             leave out what the pattern matches; more than once, anywhere\n"
    "  -j N       make the files on N workers at once (also -jN; 1 to 256);\n"
    "             the lines come in the same order whatever N is\n"
    "  -k, --keep-old-files\n"
    "             keep the files that are there already; without it they are\n"
    "             replaced\n"
    "  --log FILE write the lines to FILE instead of log.txt\n"
    "  -H         the help text above; also -h, /H and /h\n"
    "  --help     the help text and this usage\n"
    "  --version  the version line\n"
    "Options count anywhere on the line up to a \"--\", after which every argument\n"
    "is a path or a pattern; help is shown before the version.\n"
    "log.txt, one line for each file, is written to the current folder.\n"
    "Exit status: 0 every file whole, 1 stopped before unpacking, 2 some file not\n"
    "whole or refused, or a pattern that matched nothing, 3 memory ran out,\n"
    "130 interrupted.\n";

// VARNLAKE_VERSION has to be a string literal, since it is joined to its neighbours at compile
// time.
const char kVarnpackVersionLine[] = "Varnpack ver " VARNLAKE_VERSION "\n";

// The limit of 256 workers is written out here and in kUsageText, while the fault line takes it
// from kMostWorkers, so a new limit has to be changed in each place.
const char kVarnpackUsage[] =
    "Usage: varnpack pack SRC_DIR DEST_DIR [--like ORIGINAL] [-j N]\n"
    "       varnpack patch DISC_IMAGE SRC_DIR NEW_IMAGE [-j N]\n"
    "       varnpack list [--sums] INDRIVE [PATTERN...] [-x PATTERN]... [-j N]\n"
    "       varnpack diff ORIGINAL TREE [-j N]\n"
    "       varnpack --help | --version\n"
    "  pack          pack the tree under SRC_DIR into DEST_DIR/DDS3.DDT and DDS3.IMG\n"
    "  --like ORIGINAL\n"
    "                with the table and layout of the archive on ORIGINAL, whose\n"
    "                files fill in what SRC_DIR lacks\n"
    "  patch         the same as pack --like DISC_IMAGE, written into NEW_IMAGE, a\n"
    "                copy of DISC_IMAGE in which every other file keeps its sectors\n"
    "  list          list the files of the archive on INDRIVE, or those the\n"
    "                patterns take, as varnlake takes them\n"
    "  --sums        the SHA-256 of each, in the lines of sha256sum\n"
    "  diff          name the files of TREE whose bytes differ from the archive's on\n"
    "                ORIGINAL, those it lacks and those it adds\n"
    "  -x PATTERN    leave out what the pattern takes; more than once\n"
    "  -j N          read or hash the files on N workers (also -jN; 1 to 256):\n"
    "                the same archive and lines whatever N is\n"
    "  --help        this usage (also -h, alone)\n"
    "  --version     the version line\n"
    "A command's options count anywhere after it, and \"--\" ends them; --help and\n"
    "--version count anywhere, and help is shown before the version.\n";

const char kLongHelpOption[] = "--help";
const char kKeepOption[] = "--keep-old-files";
const char kLogOption[] = "--log";
const char kLongVersionOption[] = "--version";
const char kLeaveOutOption[] = "-x";
const char kEndOfOptions[] = "--";

bool StartsWith(const std::string& text, const char* start) {
    // A text shorter than the start compares unequal, so no length test is needed first.
    return text.compare(0, strlen(start), start) == 0;
}

// Reads the -j option at `args[i]`, "-j N" or "-jN", into `workers`, and moves `i` past its
// number. Gives false, with the line in `fault` unless one is there already, when the
// number is none from 1 to kMostWorkers.
bool TakeWorkers(const ARGUMENTS& args, size_t& i, int& workers, std::string& fault) {
    // Bound before i moves, so it still names the option when the fault line is put together. The
    // caller must have seen that the argument begins with -j, which makes the substr(2) below
    // valid.
    const std::string& arg = args[i].shown;
    const bool apart = arg.size() == 2;
    const std::string number =
        apart ? (i + 1 < args.size() ? args[i + 1].shown : "") : arg.substr(2);
    // The next argument is used up even when it is no number: in "-j out" the word out becomes
    // part of the fault and not a position.
    if (apart && i + 1 < args.size()) ++i;
    long value = 0;
    bool digits = !number.empty() && number.size() <= 4;
    for (const char c : number) {
        digits = digits && c >= '0' && c <= '9';
        value = value * 10 + (c - '0');
    }
    // With the limit at 256, -j1 and -j256 pass, while -j0, -j257 and -j+8 do not. Leading zeros
    // count towards the four digits: -j0008 gives 8 and -j00008 is refused. On a refusal workers
    // keeps the value it had.
    if (!digits || value < 1 || value > kMostWorkers) {
        if (fault.empty()) {
            fault = (apart ? arg + " " + number : arg) + " - NOT A NUMBER OF WORKERS (1 TO " +
                    std::to_string(kMostWorkers) + ")";
        }
        return false;
    }
    workers = static_cast<int>(value);
    return true;
}

}  // namespace

bool IsHelpOption(const char* argument) {
    // The second byte is read only when the first is not the terminator, so an empty argument is
    // no help option. "--help" is not matched here, as its second byte is a dash, and callers
    // compare it apart.
    const bool letterH = argument[0] != '\0' && (argument[1] == 'H' || argument[1] == 'h');
    if (argument[0] == '-') return letterH;
    if (argument[0] != '/') return false;
    // Elsewhere an argument that begins with '/' is a path, such as /home/me/disc.
    if (SlashBeginsOptions()) return letterH || strcmp(argument, "/?") == 0;
    // letterH being true means the second byte is no terminator, so the third can be read. "/h"
    // asks for help and "/home" stays a path.
    return letterH && argument[2] == '\0';
}

int DefaultWorkers() {
    const int kDefaultWorkers = 16;
    const int processors = ProcessorCount();
    // The smaller of the two: 4 processors give 4 workers, 64 give 16.
    return processors < kDefaultWorkers ? processors : kDefaultWorkers;
}

// The order of the branches matters: "--" and the known long options have to be tried before the
// general test for a leading "--", which makes a fault of whatever is left. An argument with a
// single dash that no branch knows, such as -q, ends up as a position.
VARNLAKE_ARGUMENTS ReadVarnlakeArguments(const ARGUMENTS& args) {
    VARNLAKE_ARGUMENTS line;
    line.workers = DefaultWorkers();
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i].shown;
        if (optionsEnded) {
            line.positions.push_back(args[i]);
            continue;
        }
        // Help and the version are looked for in every argument, an option's value too.
        const auto lookForHelp = [&](const std::string& argument) {
            // The flags are only ever turned on, so a later argument cannot take help back. --help
            // sets both help and usage, -H sets help alone.
            line.help = line.help || IsHelpOption(argument.c_str()) || argument == kLongHelpOption;
            line.usage = line.usage || argument == kLongHelpOption;
            line.version = line.version || argument == kLongVersionOption;
        };
        if (arg == kEndOfOptions) {
            optionsEnded = true;
        } else if (StartsWith(arg, "-j")) {
            // TakeWorkers moves i only when the number stands apart, and then that argument is
            // looked at as well: "-j --help" records a fault and still asks for help.
            const size_t at = i;
            TakeWorkers(args, i, line.workers, line.fault);
            if (i != at) lookForHelp(args[i].shown);
        } else if (arg == kLeaveOutOption && i + 1 < args.size()) {
            // The next argument is the pattern whatever it looks like, so "-x -k" leaves out the
            // pattern -k and does not set keepOld. A last -x with nothing after it fails the test
            // above and becomes a position.
            line.leaveOut.push_back(args[++i].shown);
            lookForHelp(args[i].shown);
        } else if (arg == "-k" || arg == kKeepOption) {
            line.keepOld = true;
        } else if (arg == kLogOption || StartsWith(arg, "--log=")) {
            // The file is the next argument, or what follows the '=' (ASCII, and so as many
            // bytes in either form).
            line.log = FS_PATH{};
            // The log was emptied just above, so the last --log on the line decides: "--log a
            // --log" ends with no file and a fault.
            if (arg != kLogOption) {
                const size_t skip = strlen("--log=");
                line.log = FS_PATH{arg.substr(skip), args[i].native.substr(skip)};
            } else if (i + 1 < args.size()) {
                line.log = args[++i];
                lookForHelp(line.log.shown);
            }
            // One test covers all the ways to give no file: --log as the last argument, "--log="
            // with nothing after it, and an empty argument after --log. A fault stays even if a
            // later --log names a file.
            line.logGiven = !line.log.native.empty();
            if (!line.logGiven && line.fault.empty()) line.fault = "--log - FILE NEEDED";
        } else if (IsHelpOption(arg.c_str()) || arg == kLongHelpOption ||
                   arg == kLongVersionOption) {
            lookForHelp(arg);
        } else if (StartsWith(arg, "--")) {
            if (line.fault.empty()) line.fault = arg + " - UNKNOWN OPTION";
        } else {
            line.positions.push_back(args[i]);
        }
    }
    return line;
}

// Goes over the arguments twice. The first pass only looks for --help and --version, so that they
// are found even when the command is unknown and the second pass is never reached. The second pass
// sorts options from positions for the command, and the counts are checked at the end.
VARNPACK_ARGUMENTS ReadVarnpackArguments(const ARGUMENTS& args) {
    VARNPACK_ARGUMENTS line;
    line.workers = DefaultWorkers();
    // Keeps the first fault together with its own wish for the usage. TakeWorkers writes
    // line.fault directly and leaves faultWantsUsage false, and a later call here cannot change
    // that, as the fault is no longer empty.
    const auto fail = [&](const std::string& what, bool usage) {
        if (!line.fault.empty()) return;
        line.fault = what;
        line.faultWantsUsage = usage;
    };
    // -h counts only alone (and /? where '/' begins options); --help and --version anywhere
    // before a "--".
    line.help = args.size() == 2 &&
                (args[1].shown == "-h" || (SlashBeginsOptions() && args[1].shown == "/?"));
    // Option values are looked at too, so "--like --help" asks for help although the second pass
    // takes --help as the original.
    for (size_t i = 1; i < args.size() && args[i].shown != kEndOfOptions; ++i) {
        line.help = line.help || args[i].shown == kLongHelpOption;
        line.version = line.version || args[i].shown == kLongVersionOption;
    }
    if (args.size() < 2) return line;  // no command: the usage alone
    const std::string& command = args[1].shown;
    if (command == "pack" || command == "patch" || command == "list" || command == "diff") {
        line.command = command;
    } else if (command != kLongHelpOption && command != kLongVersionOption) {
        // A lone -h also comes through here and gets a fault beside its help flag, so a caller has
        // to look at help before the fault.
        fail(command + (StartsWith(command, "--") ? " - UNKNOWN OPTION" : " - UNKNOWN COMMAND"),
             true);
        return line;
    }
    // When --help or --version stands in the command's place, command is empty and all four are
    // false. No positions are then asked for, and the options tied to a command are not
    // recognised.
    const bool pack = line.command == "pack";
    const bool patch = line.command == "patch";
    const bool list = line.command == "list";
    const bool diff = line.command == "diff";
    bool optionsEnded = false;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& arg = args[i].shown;
        if (optionsEnded) {
            line.positions.push_back(args[i]);
        } else if (arg == kEndOfOptions) {
            optionsEnded = true;
        } else if (arg == kLongHelpOption || arg == kLongVersionOption) {
            // The first pass has counted these already; without this branch they would fall
            // through to the unknown options.
            continue;
        } else if (!line.command.empty() && StartsWith(arg, "-j")) {
            // The result can be ignored because a bad number has left its line in the fault.
            TakeWorkers(args, i, line.workers, line.fault);
        } else if (pack && arg == "--like") {
            if (i + 1 == args.size()) {
                fail("--like - ORIGINAL NEEDED", true);
            } else {
                // Whatever follows is taken as the original, even a "--", which then does not end
                // the options. A second --like replaces the first.
                line.like = true;
                line.original = args[++i];
            }
        } else if (list && arg == "--sums") {
            line.sums = true;
        } else if (list && arg == kLeaveOutOption && i + 1 < args.size()) {
            // As for varnlake, a last -x without a pattern is left to become a position. With the
            // other commands every -x does.
            line.leaveOut.push_back(args[++i].shown);
        } else if (StartsWith(arg, "--")) {
            fail(arg + " - UNKNOWN OPTION", true);
        } else {
            line.positions.push_back(args[i]);
        }
    }
    // Zero means no upper bound, as list takes any number of patterns. For "pack a b c" two are
    // wanted, so the fault names positions[2], which is c.
    const size_t wanted = pack || diff ? 2 : patch ? 3 : 0;
    if (wanted > 0 && line.positions.size() > wanted) {
        fail(line.positions[wanted].shown + " - UNEXPECTED ARGUMENT", true);
    }
    // These tests go through fail as well, so an unknown option met earlier is reported in place
    // of the missing argument it may have caused.
    if (pack && line.positions.size() < 2) fail("pack - SRC_DIR AND DEST_DIR NEEDED", true);
    if (patch && line.positions.size() < 3) {
        fail("patch - DISC_IMAGE, SRC_DIR AND NEW_IMAGE NEEDED", true);
    }
    if (line.command == "list" && line.positions.empty()) fail("list - INDRIVE NEEDED", true);
    if (diff && line.positions.size() < 2) fail("diff - ORIGINAL AND TREE NEEDED", true);
    return line;
}

void ShowHelp(bool withUsage) {
    Print(stdout, "%s", kVersionLine);
    // kUsageLine is itself the format, and its one %s takes the program's suffix. The other texts
    // are printed through "%s", so a percent sign in them would be plain text.
    Print(stdout, kUsageLine, ProgramSuffix());
    Print(stdout, "%s", HostText(kHelpText).c_str());
    if (withUsage) Print(stdout, "%s", kUsageText);
}

void ShowVersion() {
    Print(stdout, "%s", kVersionLine);
}

void ShowVarnpackUsage(FILE* stream) {
    Print(stream, "%s", kVarnpackUsage);
}

void ShowVarnpackVersion() {
    Print(stdout, "%s", kVarnpackVersionLine);
}

FS_PATH FolderArgument(const FS_PATH& given) {
    // Both forms of the path are worked on in a copy, and they have to go on naming the same
    // folder.
    FS_PATH folder = given;
    TrimTrailingBackslash(folder.shown);
    // Where a backslash is no separator it is a byte of the folder's name. The native form
    // is no code page 932 there (UTF-8 on Windows), so its last byte is its last character.
    if (BackslashSeparates() && !folder.native.empty() && folder.native.back() == '\\' &&
        folder.shown.size() < given.shown.size()) {
        // The native form loses its backslash only when the shown form became shorter too, so
        // "H:\" becomes "H:" in both or in neither.
        folder.native.pop_back();
    }
    // Where the system leaves out the dots and spaces that end a name (Windows), the folder
    // is opened by the name it has.
    folder.native = AsTheSystemMakesIt(folder.native);
    return folder;
}

bool OutpathCanBeMade(const std::vector<FS_PATH>& positions) {
    // Without a second position the output goes to the current directory, which exists already, so
    // there is nothing to judge.
    if (positions.size() < 2) return true;
    const std::string& shown = positions[1].shown;
    // "\\?\" begins a long path on Windows, and is no pattern.
    const size_t from = BackslashSeparates() && shown.compare(0, 4, "\\\\?\\") == 0 ? 4 : 0;
    const char* reason = nullptr;
    // For a long path the search starts at byte 4, past the question mark of the prefix; otherwise
    // each such path would be refused as a pattern.
    if (shown.find_first_of("*?", from) != std::string::npos) {
        reason = "AN OUTPATH WITH * OR ?: PATTERNS COME AFTER OUTPATH";
    } else if (BackslashSeparates() && shown.find('"') != std::string::npos) {
        // In the usual Windows argument rules a backslash before the closing quote makes that
        // quote part of the argument, so "C:\out\" arrives with a quote in it, and perhaps with
        // the arguments after it.
        reason = kQuoteInPath;
    }
    if (reason == nullptr) return true;
    Print(stdout, "%s - REFUSED\n", shown.c_str());
    ReportReason(shown, reason);
    return false;
}

bool DerivePaths(const std::vector<FS_PATH>& positions, RUN_PATHS& paths) {
    // Set before anything can fail, so after false the structure is partly filled and not to be
    // used.
    paths.archive = positions.empty() ? ArchiveInCurrentDir() : ArchiveOnDrive(positions[0]);
    FS_PATH dir;
    if (positions.size() >= 2) {
        dir = positions[1];
    } else if (!GetCurrentDir(dir)) {
        // The current directory is asked for only when no outpath was given, so a run that names
        // one does not stop here.
        ReportCannotOpen("current directory");
        return false;
    }
    paths.outputDir = FolderArgument(dir);
    // A slash that ends it is no name: the lines join the tree's names to it by a backslash.
    std::string& shown = paths.outputDir.shown;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    // Where a backslash is no separator an empty path names no folder.
    if (paths.outputDir.native.empty() && !BackslashSeparates()) {
        // Tested on the native form, after FolderArgument has done its work, since that is the
        // form the folder is opened by.
        Print(stdout, "empty outpath - REFUSED\n");
        return false;
    }
    return true;
}
