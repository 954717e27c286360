#include "cli/command_line.h"

#include <cstdio>
#include <cstring>

#include "io/report.h"

namespace {

// The version line, which also opens the help text.
const char kVersionLine[] = "Varnlake ver 0.1a\n";

// The help text after the version line. Lines 3 to 6 are Shift-JIS; their text is given
// above each.
const char kHelpText[] =
    "Usage: varnlake.exe [indrive] [outpath] [-H]\n"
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
    "Usage: varnlake [indrive] [outpath] [pattern...] [-x pattern]...\n"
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

bool HasHelpOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (IsHelpOption(argv[i])) return true;
    }
    return HasLongOption(argc, argv, kLongHelpOption);
}

bool HasLongOption(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], option) == 0) return true;
    }
    return false;
}

void ShowHelp(bool withUsage) {
    fputs(kVersionLine, stdout);
    fputs(kHelpText, stdout);
    if (withUsage) fputs(kUsageText, stdout);
}

void ShowVersion() {
    fputs(kVersionLine, stdout);
}

void TrimTrailingBackslash(std::string& dir) {
    size_t last = 0;  // where the last character starts
    for (size_t i = 0; i < dir.size(); ++i) {
        last = i;
        if (IsLeadByte(static_cast<unsigned char>(dir[i]))) ++i;
    }
    if (!dir.empty() && last == dir.size() - 1 && dir[last] == '\\') dir.pop_back();
}

FS_PATH FolderArgument(const std::string& given) {
    std::string shown = given;
    TrimTrailingBackslash(shown);
    // Where a backslash is no separator it is a byte of the folder's name.
    return FS_PATH{shown, BackslashSeparates() ? shown : given};
}

bool DerivePaths(int argc, char** argv, RUN_PATHS& paths) {
    paths.archive = argc < 2 ? ArchiveInCurrentDir() : ArchiveOnDrive(argv[1]);
    std::string dir;
    if (argc >= 3) {
        dir = argv[2];
    } else if (!GetCurrentDir(dir)) {
        ReportCannotOpen("current directory");
        return false;
    }
    paths.outputDir = FolderArgument(dir);
    // Where a backslash is no separator an empty path names no folder.
    if (paths.outputDir.native.empty() && !BackslashSeparates()) {
        printf("empty outpath - REFUSED\n");
        return false;
    }
    return true;
}

void TakeLeaveOutOptions(int argc, char** argv, std::vector<char*>& positional,
                         SELECTION& selection) {
    positional.assign(argv, argv + (argc > 0 ? 1 : 0));
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], kLeaveOutOption) == 0 && i + 1 < argc) {
            AddPattern(selection, argv[++i], true);
        } else {
            positional.push_back(argv[i]);
        }
    }
}
