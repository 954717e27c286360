#include "cli/command_line.h"

#include <cstdio>

#include "io/report.h"

namespace {

// The version line, which also opens the help text. The build gives VARNLAKE_VERSION.
const char kVersionLine[] = "Varnlake ver " VARNLAKE_VERSION "\n";

// The help text after the version line and the usage line, which names the program as
// this system does. Its lines are Shift-JIS; their text is given above each.
const char kUsageLine[] = "Usage: varnlake%s [indrive] [outpath] [-H]\n";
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
    "Usage: varnlake [indrive] [outpath] [pattern...] [-x pattern]... [-j N]\n"
    "       varnlake -H | --help | --version\n"
    "  indrive    where DDS3.DDT and DDS3.IMG are: on Linux a folder, a disc image\n"
    "             file or a disc's device; on Windows a drive letter (E, E: or E:\\)\n"
    "             or a folder; with no argument but -x, the current folder\n"
    "  outpath    the folder to unpack into, made if it is missing; without it,\n"
    "             the current folder\n"
    "  pattern    unpack only the files whose path below outpath it matches: names\n"
    "             between \\ or /, * and ? within a name, ** for any folders; a\n"
    "             folder takes all below it; letters in either case on Windows\n"
    "  -x pattern\n"
    "             leave out what the pattern matches; more than once, anywhere\n"
    "  -j N       make the files on N workers at once (also -jN; 1 to 256);\n"
    "             the lines come in the same order whatever N is\n"
    "  -H         the help text above; also -h, /H and /h\n"
    "  --help     the help text and this usage\n"
    "  --version  the version line\n"
    "Options count anywhere on the line; help is shown before the version.\n"
    "log.txt, one line for each file, is always written to the current folder.\n"
    "Exit status: 0 every file whole, 1 stopped before unpacking, 2 some file not\n"
    "whole or refused, or a pattern that matched nothing, 3 memory ran out,\n"
    "130 interrupted.\n";

}  // namespace

const char kLongHelpOption[] = "--help";
const char kLongVersionOption[] = "--version";
const char kLeaveOutOption[] = "-x";

bool IsHelpOption(const char* argument) {
    return (argument[0] == '-' || argument[0] == '/') && (argument[1] == 'H' || argument[1] == 'h');
}

bool HasHelpOption(const ARGUMENTS& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (IsHelpOption(args[i].shown.c_str())) return true;
    }
    return HasLongOption(args, kLongHelpOption);
}

bool HasLongOption(const ARGUMENTS& args, const char* option) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].shown == option) return true;
    }
    return false;
}

int DefaultWorkers() {
    const int kDefaultWorkers = 16;
    const int processors = ProcessorCount();
    return processors < kDefaultWorkers ? processors : kDefaultWorkers;
}

bool TakeWorkersOption(ARGUMENTS& args, int& workers, FILE* lines) {
    for (size_t i = 1; i < args.size();) {
        const std::string& arg = args[i].shown;
        if (arg.compare(0, 2, "-j") != 0) {
            ++i;
            continue;
        }
        // "-j N" or "-jN".
        const bool apart = arg.size() == 2;
        const std::string number =
            apart ? (i + 1 < args.size() ? args[i + 1].shown : "") : arg.substr(2);
        const std::string given = apart ? arg + " " + number : arg;
        long value = 0;
        bool digits = !number.empty() && number.size() <= 4;
        for (const char c : number) {
            digits = digits && c >= '0' && c <= '9';
            value = value * 10 + (c - '0');
        }
        if (!digits || value < 1 || value > kMostWorkers) {
            Print(lines, "%s - NOT A NUMBER OF WORKERS (1 TO %d)\n", given.c_str(), kMostWorkers);
            return false;
        }
        workers = static_cast<int>(value);
        args.erase(args.begin() + static_cast<long>(i),
                   args.begin() + static_cast<long>(i) + (apart ? 2 : 1));
    }
    return true;
}

void ShowHelp(bool withUsage) {
    Print(stdout, "%s", kVersionLine);
    Print(stdout, kUsageLine, ProgramSuffix());
    Print(stdout, "%s", HostText(kHelpText).c_str());
    if (withUsage) Print(stdout, "%s", kUsageText);
}

void ShowVersion() {
    Print(stdout, "%s", kVersionLine);
}

void TrimTrailingBackslash(std::string& dir) {
    size_t last = 0;  // where the last character starts
    for (size_t i = 0; i < dir.size(); ++i) {
        last = i;
        if (IsLeadByte(static_cast<unsigned char>(dir[i]))) ++i;
    }
    if (!dir.empty() && last == dir.size() - 1 && dir[last] == '\\') dir.pop_back();
}

FS_PATH FolderArgument(const FS_PATH& given) {
    FS_PATH folder = given;
    TrimTrailingBackslash(folder.shown);
    // Where a backslash is no separator it is a byte of the folder's name. The native form
    // is no code page 932 there (UTF-8 on Windows), so its last byte is its last character.
    if (BackslashSeparates() && !folder.native.empty() && folder.native.back() == '\\' &&
        folder.shown.size() < given.shown.size()) {
        folder.native.pop_back();
    }
    return folder;
}

bool DerivePaths(const ARGUMENTS& args, RUN_PATHS& paths) {
    paths.archive = args.size() < 2 ? ArchiveInCurrentDir() : ArchiveOnDrive(args[1]);
    FS_PATH dir;
    if (args.size() >= 3) {
        dir = args[2];
    } else if (!GetCurrentDir(dir)) {
        ReportCannotOpen("current directory");
        return false;
    }
    paths.outputDir = FolderArgument(dir);
    // Where a backslash is no separator an empty path names no folder.
    if (paths.outputDir.native.empty() && !BackslashSeparates()) {
        Print(stdout, "empty outpath - REFUSED\n");
        return false;
    }
    return true;
}

void TakeLeaveOutOptions(ARGUMENTS& args, SELECTION& selection) {
    for (size_t i = 1; i < args.size();) {
        if (args[i].shown == kLeaveOutOption && i + 1 < args.size()) {
            AddPattern(selection, args[i + 1].shown, true);
            args.erase(args.begin() + static_cast<long>(i),
                       args.begin() + static_cast<long>(i) + 2);
        } else {
            ++i;
        }
    }
}
