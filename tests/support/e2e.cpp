#include "support/e2e.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <set>
#include <stdexcept>

#include "support/table_bytes.h"

namespace fs = std::filesystem;

std::string Bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xFF);
    }
    return bytes;
}

namespace {

void AddToTree(const std::vector<NODE>& nodes, const std::string& prefix, TREE& tree) {
    for (const NODE& node : nodes) {
        if (node.folder) {
            tree.emplace_back(prefix + node.name + "/", "");
            AddToTree(node.children, prefix + node.name + "/", tree);
        } else {
            tree.emplace_back(prefix + node.name, node.data);
        }
    }
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string ForTarget(const std::string& text, const E2E_TARGET& target, bool fromDiscImage) {
    return Replace(Replace(Replace(text, "$DISC", fromDiscImage ? target.discImage : target.disc),
                           "$OUT", target.out),
                   "$EXE", target.exe);
}

std::string WithLineEnds(const std::string& text, const E2E_TARGET& target) {
    return target.crlf ? Replace(text, "\n", "\r\n") : text;
}

E2E_CASE ArchiveCase(std::string name, const ARCHIVE& archive) {
    E2E_CASE c;
    c.name = std::move(name);
    c.table = archive.table;
    c.image = archive.image;
    c.args = {"$DISC", "$OUT"};
    return c;
}

// The run stops before extraction: one line, status 1, log.txt untouched.
E2E_CASE StopCase(std::string name, std::vector<std::string> args, std::string line) {
    E2E_CASE c = ArchiveCase(std::move(name), BuildArchive(MainTree()));
    c.args = std::move(args);
    c.out = std::move(line);
    c.status = 1;
    c.outFiles = TREE{};
    return c;
}

std::string IdentifierFor(const std::string& text) {
    std::string id;
    for (const char c : text) id += isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return id;
}

std::string HelpText() {
    return "Varnlake ver 0.1a\n"
           "Usage: varnlake$EXE [indrive] [outpath] [-H]\n" +
           ToShiftJis(
               "  [indrive]: PS2のディスクを挿入したドライブ名を指定します。必須です。\n"
               "  [outpath]: 出力先ディレクトリを指定します。\n"
               "           : 省略した場合は実行ファイルと同じディレクトリになります。\n"
               "  -H : ヘルプ画面\n");
}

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

void AddHelpCases(std::vector<E2E_CASE>& cases) {
    // A help option anywhere shows the help text and touches nothing; only two bytes count.
    // --help, anywhere too, adds the usage; --version shows the first line alone. Help is
    // shown before the version, whichever comes first.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } options[] = {
        {{"-h"}, HelpText()},
        {{"-H"}, HelpText()},
        {{"/h"}, HelpText()},
        {{"/H"}, HelpText()},
        {{"$DISC", "-h"}, HelpText()},
        {{"$DISC", "$OUT", "-h"}, HelpText()},
        {{"-help"}, HelpText()},
        {{"-Hx"}, HelpText()},
        {{"$DISC", "$OUT", "x", "/H"}, HelpText()},
        {{"--help"}, HelpText() + kUsageText},
        {{"$DISC", "--help"}, HelpText() + kUsageText},
        {{"$DISC", "$OUT", "x", "--help"}, HelpText() + kUsageText},
        {{"-h", "--help"}, HelpText() + kUsageText},
        {{"--version"}, "Varnlake ver 0.1a\n"},
        {{"$DISC", "$OUT", "--version"}, "Varnlake ver 0.1a\n"},
        {{"--version", "-H"}, HelpText()},
        {{"--version", "--help"}, HelpText() + kUsageText},
        // What -x takes is an argument like any other for the help options.
        {{"$DISC", "$OUT", "-x", "-h"}, HelpText()},
        {{"-x", "--version"}, "Varnlake ver 0.1a\n"},
    };
    for (size_t i = 0; i < std::size(options); ++i) {
        std::string name = "Help" + std::to_string(i);
        for (const std::string& arg : options[i].args) name += IdentifierFor(arg);
        E2E_CASE c = StopCase(name, options[i].args, options[i].out);
        c.status = 0;
        cases.push_back(c);
    }
    // Anything else in the first place is taken as indrive, whatever it holds, but for an
    // argument that begins with "--" and is no option: that stops the run, before anything
    // is opened or made, wherever it stands.
    const std::vector<std::string> notHelp = {"-?", "-", "h", "nodisc", "-version"};
    for (size_t i = 0; i < notHelp.size(); ++i) {
        E2E_CASE c = StopCase("NotHelp" + std::to_string(i) + IdentifierFor(notHelp[i]),
                              {notHelp[i], "$OUT"}, notHelp[i] + ":\\DDS3.DDT - CANNOT OPEN\n");
        c.err = notHelp[i] + " - NO SUCH FILE OR FOLDER\n";
        cases.push_back(c);
    }
    const std::vector<std::vector<std::string>> unknown = {
        {"--HELP", "$OUT"},          {"--help=x"},
        {"--ver", "$OUT"},           {"--version="},
        {"$DISC", "$OUT", "--hlep"}, {"$DISC", "$OUT", "x", "--jobs=4", "--later"},
        {"$DISC", "--x", "-j0"},
    };
    for (size_t i = 0; i < unknown.size(); ++i) {
        const auto option =
            std::find_if(unknown[i].begin(), unknown[i].end(),
                         [](const std::string& a) { return a.compare(0, 2, "--") == 0; });
        cases.push_back(StopCase("UnknownOption" + std::to_string(i) + IdentifierFor(*option),
                                 unknown[i], *option + " - UNKNOWN OPTION\n"));
    }
    // From the third on they are patterns, whatever they hold.
    E2E_CASE beyond =
        ArchiveCase("OptionsAsOutpathAndBeyond",
                    BuildArchive({Folder("data", {Folder("deep", {File("z.bin", "")})})}));
    beyond.args = {"$DISC", "-y", "-?", "data"};
    beyond.folders = {"-y"};
    beyond.out = "-y\\data\\deep\\z.bin(0) - OK\n[1/1]\n";
    beyond.err = "-? - NOT IN THE ARCHIVE\n";
    beyond.log = "-y\\data\\deep\\z.bin(0) - OK\n" + beyond.err;
    beyond.status = 2;
    cases.push_back(beyond);
}

void AddStopCases(std::vector<E2E_CASE>& cases) {
    E2E_CASE tableFolder =
        StopCase("TableIsAFolder", {"$DISC", "$OUT"}, "$DISC:\\DDS3.DDT - CANNOT OPEN\n");
    tableFolder.table.reset();
    tableFolder.folders = {"disc/DDS3.DDT"};
    tableFolder.err = "$DISC:\\DDS3.DDT - A FOLDER, NOT A FILE\n";
    cases.push_back(tableFolder);

    // Nothing is made before the table, the image and log.txt are had.
    E2E_CASE logFolder = StopCase("LogIsAFolder", {"$DISC", "$OUT"}, "log.txt - CANNOT OPEN\n");
    logFolder.oldLog.reset();
    logFolder.folders = {"log.txt"};
    logFolder.err = "log.txt - A FOLDER, NOT A FILE; --log FILE WRITES IT ELSEWHERE\n";
    cases.push_back(logFolder);
    // So is the file of --log, which names itself; without a file the run does not begin.
    E2E_CASE givenLog =
        StopCase("GivenLogIsAFolder", {"$DISC", "$OUT", "--log", "logs"}, "logs - CANNOT OPEN\n");
    givenLog.folders = {"logs"};
    givenLog.err = "logs - A FOLDER, NOT A FILE\n";
    cases.push_back(givenLog);
    cases.push_back(
        StopCase("LogWithoutAFile", {"$DISC", "$OUT", "--log="}, "--log - FILE NEEDED\n"));

    // An outpath that holds a star or a question mark is a pattern given in its place:
    // refused before anything is opened or made, the table not even read.
    for (const char* outpath : {"EVENT\\*.BIN", "E00?.BIN", "*"}) {
        E2E_CASE pattern = StopCase("OutpathLikeAPattern" + IdentifierFor(outpath),
                                    {"$DISC", outpath}, std::string(outpath) + " - REFUSED\n");
        pattern.table.reset();
        pattern.err =
            std::string(outpath) + " - AN OUTPATH WITH * OR ?: PATTERNS COME AFTER OUTPATH\n";
        cases.push_back(pattern);
    }

    std::string emptyTable;
    PutRecord(emptyTable, 0, 0, 0, 0);
    E2E_CASE noImage = StopCase("NoImage", {"$DISC", "$OUT"}, "$DISC:\\DDS3.IMG - CANNOT OPEN\n");
    noImage.image.reset();
    noImage.err = "$DISC - NO DDS3.IMG IN THIS FOLDER\n";
    cases.push_back(noImage);
    E2E_CASE noTable = StopCase("NoTable", {"$DISC", "$OUT"}, "$DISC:\\DDS3.DDT - CANNOT OPEN\n");
    noTable.table.reset();
    noTable.err = "$DISC - NO DDS3.DDT IN THIS FOLDER\n";
    cases.push_back(noTable);

    // A run that stops leaves log.txt as it was and makes nothing: not the output folder
    // that it made on its way, not a log.txt emptied before the output folder failed.
    E2E_CASE underAFile =
        StopCase("OutpathUnderAFile", {"$DISC", "afile/out"}, "afile/out - CANNOT OPEN\n");
    underAFile.files = {{"afile", ""}};
    underAFile.oldLog = "keep\n";
    underAFile.err = "afile/out - NO SUCH FILE OR FOLDER\n";
    cases.push_back(underAFile);
    E2E_CASE noLog =
        StopCase("NoLogMakesNoOutpath", {"$DISC", "made/deeper"}, "log.txt - CANNOT OPEN\n");
    noLog.oldLog.reset();
    noLog.folders = {"log.txt"};
    noLog.err = "log.txt - A FOLDER, NOT A FILE; --log FILE WRITES IT ELSEWHERE\n";
    cases.push_back(noLog);

    E2E_CASE empty = ArchiveCase("EmptyTable", ARCHIVE{emptyTable, ""});
    empty.out = "[0/0]\n";
    empty.log = "";
    empty.outFiles = TREE{};
    cases.push_back(empty);
}

// The archive read from a disc image file, as from a folder: the same lines, log.txt and
// files, and the same stops where the image lacks a file.
void AddDiscImageCases(std::vector<E2E_CASE>& cases) {
    E2E_CASE main = ArchiveCase("ImageUnpacksEveryFile", BuildArchive(MainTree(), '\xA5'));
    main.fromDiscImage = true;
    main.log = kMainLines;
    main.out = std::string(kMainLines) + "[5/5]\n";
    main.outFiles = TreeOf(MainTree());
    cases.push_back(main);

    E2E_CASE some = main;
    some.name = "ImageUnpacksWhatAPatternTakes";
    some.args = {"$DISC", "$OUT", "data"};
    some.log =
        "$OUT\\data\\deep\\z.bin(0) - OK\n"
        "$OUT\\data\\a.bin(10) - OK\n"
        "$OUT\\data\\b.bin(2048) - OK\n";
    some.out = *some.log + "[3/3]\n";
    some.outFiles = TREE{{"data/", ""},
                         {"data/a.bin", Bytes(10, 2)},
                         {"data/b.bin", Bytes(2048, 3)},
                         {"data/deep/", ""},
                         {"data/deep/z.bin", ""}};
    cases.push_back(some);

    E2E_CASE noImage =
        StopCase("ImageWithoutDds3Img", {"$DISC", "$OUT"}, "$DISC:\\DDS3.IMG - CANNOT OPEN\n");
    noImage.image.reset();
    noImage.fromDiscImage = true;
    noImage.err = "$DISC - A DISC IMAGE WITHOUT DDS3.IMG IN ITS ROOT FOLDER\n";
    cases.push_back(noImage);

    E2E_CASE noTable =
        StopCase("ImageWithoutDds3Ddt", {"$DISC", "$OUT"}, "$DISC:\\DDS3.DDT - CANNOT OPEN\n");
    noTable.table.reset();
    noTable.fromDiscImage = true;
    noTable.err = "$DISC - A DISC IMAGE WITHOUT DDS3.DDT IN ITS ROOT FOLDER\n";
    cases.push_back(noTable);
}

void AddUnpackCases(std::vector<E2E_CASE>& cases) {
    E2E_CASE main = ArchiveCase("UnpacksEveryFileInKeyOrder", BuildArchive(MainTree(), '\xA5'));
    main.out = std::string(kMainLines) + "[5/5]\n";
    main.log = kMainLines;
    main.outFiles = TreeOf(MainTree());
    cases.push_back(main);

    // An existing file is replaced; of two records with one path, the file keeps the later
    // one's bytes, and the line after it says which it replaced.
    std::vector<NODE> tree = MainTree();
    tree.push_back(File("twice.bin", "earlier", 60));
    tree.push_back(File("twice.bin", "later", 70));
    E2E_CASE again = ArchiveCase("ReplacesFilesAndKeepsTheLaterDuplicate", BuildArchive(tree));
    again.files = {{"out/first.bin", std::string(9000, 'x')}};
    again.log = std::string(kMainLines) +
                "$OUT\\twice.bin(7) - OK\n"
                "$OUT\\twice.bin(5) - OK\n"
                "$OUT\\twice.bin(7) - REPLACED BY $OUT\\twice.bin\n";
    again.out = *again.log + "[7/7]\n";
    again.status = 2;
    again.outFiles = TreeOf(MainTree());
    again.outFiles->emplace_back("twice.bin", "later");
    cases.push_back(again);

    // Progress lines follow every hundredth created file and end the run; a file that
    // cannot be created gets its line, counts, and makes the status 2.
    const struct {
        int files;
        int blocked;  // the number of the file that cannot be created, or 0
        std::vector<std::pair<int, std::string>> progress;  // after which file, which line
    } progress[] = {
        {100, 0, {{100, "[100/100]\n"}, {100, "[100/100]\n"}}},
        {250, 200, {{100, "[100/250]\n"}, {250, "[250/250]\n"}}},
        {250, 100, {{200, "[200/250]\n"}, {250, "[250/250]\n"}}},
    };
    for (const auto& p : progress) {
        std::vector<NODE> files;
        for (int i = 1; i <= p.files; ++i) {
            files.push_back(File("f" + std::to_string(1000 + i), std::to_string(i)));
        }
        E2E_CASE c = ArchiveCase(
            "Progress" + std::to_string(p.files) + "Blocked" + std::to_string(p.blocked),
            BuildArchive({Folder("many", files)}));
        if (p.blocked != 0) c.folders = {"out/many/f" + std::to_string(1000 + p.blocked)};
        std::string log;
        auto next = p.progress.begin();
        for (int i = 1; i <= p.files; ++i) {
            const std::string line = "$OUT\\many\\f" + std::to_string(1000 + i) + "(" +
                                     std::to_string(std::to_string(i).size()) + ") - " +
                                     (i == p.blocked ? "CANNOT OPEN\n" : "OK\n");
            log += line;
            c.out += line;
            for (; next != p.progress.end() && next->first == i; ++next) c.out += next->second;
        }
        c.log = log;
        c.status = p.blocked == 0 ? 0 : 2;
        if (p.blocked != 0) c.err = "1 FILE NOT WHOLE: 1 CANNOT OPEN\n";
        cases.push_back(c);
    }

    // With -k (or --keep-old-files) what stands where a file goes stays as it is, with a line
    // that says so; the other files are made, and the run is whole.
    for (const char* keep : {"-k", "--keep-old-files"}) {
        E2E_CASE kept = ArchiveCase(std::string("KeepsOldFiles") + IdentifierFor(keep),
                                    BuildArchive(MainTree()));
        kept.args = {"$DISC", keep, "$OUT"};
        kept.folders = {"out/data"};
        kept.files = {{"out/first.bin", "my edit"}, {"out/data/a.bin", "mine"}};
        kept.log =
            "$OUT\\data\\deep\\z.bin(0) - OK\n"
            "$OUT\\data\\a.bin(10) - EXISTS, KEPT\n"
            "$OUT\\first.bin(3000) - EXISTS, KEPT\n"
            "$OUT\\data\\b.bin(2048) - OK\n"
            "$OUT\\last.bin(2049) - OK\n";
        kept.out = *kept.log + "[5/5]\n";
        kept.outFiles = TreeOf(MainTree());
        for (auto& file : *kept.outFiles) {
            if (file.first == "first.bin") file.second = "my edit";
            if (file.first == "data/a.bin") file.second = "mine";
        }
        cases.push_back(kept);
    }
    // A folder where a file goes is no file to keep: it stays, and the file is not made.
    E2E_CASE keptFolder = ArchiveCase("KeepsOldFilesButNoFolderIsOne", BuildArchive(MainTree()));
    keptFolder.args = {"$DISC", "$OUT", "-k"};
    keptFolder.folders = {"out/last.bin"};
    keptFolder.log = std::string(kMainLines);
    const std::string madeLine = "$OUT\\last.bin(2049) - OK";
    keptFolder.log->replace(keptFolder.log->find(madeLine), madeLine.size(),
                            "$OUT\\last.bin(2049) - CANNOT OPEN");
    keptFolder.out = *keptFolder.log + "[5/5]\n";
    keptFolder.err = "1 FILE NOT WHOLE: 1 CANNOT OPEN\n";
    keptFolder.status = 2;
    cases.push_back(keptFolder);

    // A slash that ends outpath is no name in the lines.
    E2E_CASE slash = ArchiveCase("OutpathEndingInASlash", BuildArchive(MainTree()));
    slash.args = {"$DISC", "$OUT/"};
    slash.log = kMainLines;
    slash.out = std::string(kMainLines) + "[5/5]\n";
    slash.outFiles = TreeOf(MainTree());
    cases.push_back(slash);
}

void AddRefusalCases(std::vector<E2E_CASE>& cases) {
    // Names that would lead out of the output folder, or cannot be stored, are refused with
    // a line on standard error; the files after them still get their own bytes.
    E2E_CASE refused = ArchiveCase("RefusesDangerousNamesAndKeepsTheLayout",
                                   BuildArchive({
                                       Folder("..", {File("escape.bin", Bytes(3000, 5), 1)}),
                                       File("bell\x07"
                                            "a",
                                            Bytes(100, 6), 2),
                                       File("keep.bin", Bytes(50, 7), 3),
                                       File(". .", "x", 4),
                                       File("a/b", "y", 5),
                                       File("\x95\x5C.bin", Bytes(70, 8), 6),
                                       // Ends in a lead byte: the separator after it
                                       // would be taken as its second byte.
                                       Folder("abc\x95", {File("x.bin", "z", 7)}),
                                   }));
    refused.err =
        "$OUT\\.. - REFUSED\n"
        "$OUT\\bell\\x07a - REFUSED\n"
        "$OUT\\. . - REFUSED\n"
        "$OUT\\a/b - REFUSED\n"
        "$OUT\\abc\x95 - REFUSED\n";
    refused.out = "$OUT\\keep.bin(50) - OK\n$OUT\\\x95\x5C.bin(70) - OK\n[2/2]\n";
    refused.log = refused.err + "$OUT\\keep.bin(50) - OK\n$OUT\\\x95\x5C.bin(70) - OK\n";
    refused.status = 2;
    refused.outFiles = TREE{{"keep.bin", Bytes(50, 7)}, {"\x95\x5C.bin", Bytes(70, 8)}};
    cases.push_back(refused);

    // A damaged table stops the run before any folder is made. The good folder first would
    // be created by a check made only as the walk goes.
    std::string good;
    PutRecord(good, 0, 0, 0, -2);
    PutRecord(good, 12, 60, 36, -1);
    PutRecord(good, 36, 60, 5, 1);
    PutName(good, 60, "made");
    const struct {
        const char* name;
        uint32_t nameOffset, location;
        int32_t sizeOrCount;
        const char* reason;
    } corrupt[] = {
        {"CorruptName", 9999, 1, 1, "name outside the table (record at 24)"},
        {"CorruptChildren", 60, 56, -1, "child records outside the table (record at 24)"},
        {"CorruptCycle", 60, 12, -2, "folder inside itself (record at 24)"},
    };
    for (const auto& k : corrupt) {
        E2E_CASE c = StopCase(k.name, {"$DISC", "$OUT"},
                              std::string("$DISC:\\DDS3.DDT - CORRUPT: ") + k.reason + "\n");
        c.table = good;
        PutRecord(*c.table, 24, k.nameOffset, k.location, k.sizeOrCount);
        c.image = "abcdef";
        cases.push_back(c);
    }
    E2E_CASE tooShort = StopCase("CorruptShort", {"$DISC", "$OUT"},
                                 "$DISC:\\DDS3.DDT - CORRUPT: shorter than 12 bytes\n");
    tooShort.table = std::string(5, '\0');
    cases.push_back(tooShort);
}

void AddImageCases(std::vector<E2E_CASE>& cases) {
    // An image shorter than the table says: the file cut short holds exactly the bytes
    // there are, and each file that is not whole gets a second line.
    ARCHIVE archive = BuildArchive({File("a", Bytes(100, 1)), File("b", Bytes(3000, 2)),
                                    File("c", Bytes(10, 3)), File("e", "")});
    archive.image.resize(2048 + 1000);
    E2E_CASE shortImage = ArchiveCase("ReportsFilesTheImageCannotFill", archive);
    shortImage.log =
        "$OUT\\a(100) - OK\n"
        "$OUT\\b(3000) - OK\n"
        "$OUT\\b(3000) - READ ERROR\n"
        "$OUT\\c(10) - OK\n"
        "$OUT\\c(10) - READ ERROR\n"
        "$OUT\\e(0) - OK\n";
    shortImage.out = *shortImage.log + "[4/4]\n";
    shortImage.err = "2 FILES NOT WHOLE: 2 READ ERROR\n";
    shortImage.status = 2;
    shortImage.outFiles =
        TREE{{"a", Bytes(100, 1)}, {"b", Bytes(3000, 2).substr(0, 1000)}, {"c", ""}, {"e", ""}};
    cases.push_back(shortImage);

    // Offsets are 64-bit: files that start past 2 GiB and 4 GiB come from the right bytes.
    // The two large files before them stand under a refused folder, so they take their
    // place in the image without being written out; the image is sparse.
    std::string table;
    PutRecord(table, 0, 0, 0, -3);
    PutRecord(table, 12, 100, 48, -2);     // ".." holding the two large files
    PutRecord(table, 24, 103, 2, 0x2000);  // spans.bin, across the 2 GiB mark
    PutRecord(table, 36, 113, 4, 5000);    // high.bin, at 4 GiB
    PutRecord(table, 48, 122, 1, 0x7FFFF000);
    PutRecord(table, 60, 122, 3, 0x7FFFF000);
    PutName(table, 100, "..");
    PutName(table, 103, "spans.bin");
    PutName(table, 113, "high.bin");
    PutName(table, 122, "pad");
    E2E_CASE high = ArchiveCase("ReadsFilesPast2And4GiBOfImage", ARCHIVE{table, ""});
    high.imagePieces = {{0x7FFFF000, Bytes(0x2000, 9)}, {0x100000000, Bytes(5000, 10)}};
    high.err = "$OUT\\.. - REFUSED\n";
    high.out = "$OUT\\spans.bin(8192) - OK\n$OUT\\high.bin(5000) - OK\n[2/2]\n";
    high.log = high.err + "$OUT\\spans.bin(8192) - OK\n$OUT\\high.bin(5000) - OK\n";
    high.status = 2;
    high.outFiles = TREE{{"high.bin", Bytes(5000, 10)}, {"spans.bin", Bytes(0x2000, 9)}};
    cases.push_back(high);
}

// Folders, a Shift-JIS folder and file whose second byte is 0x5C, and keys that put the
// image in another order than the walk: sub\E003.BIN, E002.BIN, MSG02.TXT, 表.BIN,
// MSG01.BIN, top.bin, E001.BIN, 表\a.bin, E10.BIN.
std::vector<NODE> PatternTree() {
    return {
        Folder("EVENT",
               {File("E001.BIN", Bytes(3000, 1), 7), File("E002.BIN", Bytes(10, 2), 2),
                File("E10.BIN", "ten", 9), Folder("sub", {File("E003.BIN", Bytes(2048, 3), 1)})}),
        Folder("SCRIPT", {File("MSG01.BIN", Bytes(500, 4), 5), File("MSG02.TXT", "two", 3),
                          Folder("\x95\x5C", {File("a.bin", "a", 8)})}),
        File("\x95\x5C.BIN", "hyou", 4),
        File("top.bin", Bytes(100, 5), 6),
    };
}

void AddPatternCases(std::vector<E2E_CASE>& cases) {
    // Each pattern takes the files whose lines are given, in image order as in a full run,
    // and the folders on their way (or the folders it takes, though nothing below them is);
    // a pattern that took nothing is named after them.
    const struct {
        const char* name;
        std::vector<std::string> patterns;  // after $DISC and $OUT
        std::string lines;
        std::string count;
        std::string err;
        int status;
        std::vector<std::string> outFiles;  // as ListTree names them; folders end in '/'
    } table[] = {
        {"AFile",
         {"SCRIPT\\MSG01.BIN"},
         "$OUT\\SCRIPT\\MSG01.BIN(500) - OK\n",
         "[1/1]\n",
         "",
         0,
         {"SCRIPT/", "SCRIPT/MSG01.BIN"}},
        {"AFileBySlashes",
         {"SCRIPT/MSG01.BIN"},
         "$OUT\\SCRIPT\\MSG01.BIN(500) - OK\n",
         "[1/1]\n",
         "",
         0,
         {"SCRIPT/", "SCRIPT/MSG01.BIN"}},
        {"AFolder",
         {"EVENT"},
         "$OUT\\EVENT\\sub\\E003.BIN(2048) - OK\n"
         "$OUT\\EVENT\\E002.BIN(10) - OK\n"
         "$OUT\\EVENT\\E001.BIN(3000) - OK\n"
         "$OUT\\EVENT\\E10.BIN(3) - OK\n",
         "[4/4]\n",
         "",
         0,
         {"EVENT/", "EVENT/E001.BIN", "EVENT/E002.BIN", "EVENT/E10.BIN", "EVENT/sub/",
          "EVENT/sub/E003.BIN"}},
        {"AFolderWithItsSeparator",
         {"EVENT\\"},
         "$OUT\\EVENT\\sub\\E003.BIN(2048) - OK\n"
         "$OUT\\EVENT\\E002.BIN(10) - OK\n"
         "$OUT\\EVENT\\E001.BIN(3000) - OK\n"
         "$OUT\\EVENT\\E10.BIN(3) - OK\n",
         "[4/4]\n",
         "",
         0,
         {"EVENT/", "EVENT/E001.BIN", "EVENT/E002.BIN", "EVENT/E10.BIN", "EVENT/sub/",
          "EVENT/sub/E003.BIN"}},
        {"AStarWithinAName",
         {"EVENT\\*.BIN"},
         "$OUT\\EVENT\\E002.BIN(10) - OK\n"
         "$OUT\\EVENT\\E001.BIN(3000) - OK\n"
         "$OUT\\EVENT\\E10.BIN(3) - OK\n",
         "[3/3]\n",
         "",
         0,
         {"EVENT/", "EVENT/E001.BIN", "EVENT/E002.BIN", "EVENT/E10.BIN"}},
        {"AQuestionMark",
         {"EVENT/E00?.BIN"},
         "$OUT\\EVENT\\E002.BIN(10) - OK\n"
         "$OUT\\EVENT\\E001.BIN(3000) - OK\n",
         "[2/2]\n",
         "",
         0,
         {"EVENT/", "EVENT/E001.BIN", "EVENT/E002.BIN"}},
        {"TwoStarsAcrossFolders",
         {"**\\E00*.BIN"},
         "$OUT\\EVENT\\sub\\E003.BIN(2048) - OK\n"
         "$OUT\\EVENT\\E002.BIN(10) - OK\n"
         "$OUT\\EVENT\\E001.BIN(3000) - OK\n",
         "[3/3]\n",
         "",
         0,
         {"EVENT/", "EVENT/E001.BIN", "EVENT/E002.BIN", "EVENT/sub/", "EVENT/sub/E003.BIN"}},
        {"LeavingOutAFolder",
         {"EVENT", "-x", "EVENT\\sub"},
         "$OUT\\EVENT\\E002.BIN(10) - OK\n"
         "$OUT\\EVENT\\E001.BIN(3000) - OK\n"
         "$OUT\\EVENT\\E10.BIN(3) - OK\n",
         "[3/3]\n",
         "",
         0,
         {"EVENT/", "EVENT/E001.BIN", "EVENT/E002.BIN", "EVENT/E10.BIN"}},
        // Leaving out alone takes the rest; a folder that is not left out is made.
        {"LeavingOutAlone",
         {"-x", "EVENT\\*", "-x", "SCRIPT"},
         "$OUT\\\x95\x5C.BIN(4) - OK\n"
         "$OUT\\top.bin(100) - OK\n",
         "[2/2]\n",
         "",
         0,
         {"EVENT/", "top.bin", "\x95\x5C.BIN"}},
        // 0x95 0x5C is one character, 表, in the pattern and in the path.
        {"ShiftJisInThePattern",
         {"\x95\x5C.BIN"},
         "$OUT\\\x95\x5C.BIN(4) - OK\n",
         "[1/1]\n",
         "",
         0,
         {"\x95\x5C.BIN"}},
        {"ShiftJisInThePath",
         {"?.BIN"},
         "$OUT\\\x95\x5C.BIN(4) - OK\n",
         "[1/1]\n",
         "",
         0,
         {"\x95\x5C.BIN"}},
        {"ShiftJisNameEndingIn5C",
         {"\x95\x5C"},
         "",
         "[0/0]\n",
         "\x95\x5C - NOT IN THE ARCHIVE\n",
         2,
         {}},
        {"ShiftJisFolder",
         {"SCRIPT\\\x95\x5C"},
         "$OUT\\SCRIPT\\\x95\x5C\\a.bin(1) - OK\n",
         "[1/1]\n",
         "",
         0,
         {"SCRIPT/", "SCRIPT/\x95\x5C/", "SCRIPT/\x95\x5C/a.bin"}},
        {"ShiftJisFolderAndFile",
         {"SCRIPT/\x95\x5C/a.bin"},
         "$OUT\\SCRIPT\\\x95\x5C\\a.bin(1) - OK\n",
         "[1/1]\n",
         "",
         0,
         {"SCRIPT/", "SCRIPT/\x95\x5C/", "SCRIPT/\x95\x5C/a.bin"}},
        {"NothingMatches", {"NOPE.BIN"}, "", "[0/0]\n", "NOPE.BIN - NOT IN THE ARCHIVE\n", 2, {}},
        {"OneOfTwoMatches",
         {"NOPE\\*", "SCRIPT\\MSG01.BIN", "-x", "NONE", "MSG01.BIN"},
         "$OUT\\SCRIPT\\MSG01.BIN(500) - OK\n",
         "[1/1]\n",
         "NOPE\\* - NOT IN THE ARCHIVE\n"
         "MSG01.BIN - NOT IN THE ARCHIVE\n",
         2,
         {"SCRIPT/", "SCRIPT/MSG01.BIN"}},
        // What a pattern took and -x left out is in the archive all the same.
        {"TakenAndLeftOut", {"top.bin", "-x", "top.bin"}, "", "[0/0]\n", "", 0, {}},
    };
    const std::vector<NODE> tree = PatternTree();
    const TREE whole = TreeOf(tree);
    const ARCHIVE archive = BuildArchive(tree);
    for (const auto& t : table) {
        E2E_CASE c = ArchiveCase(std::string("Pattern") + t.name, archive);
        c.args.insert(c.args.end(), t.patterns.begin(), t.patterns.end());
        c.out = t.lines + t.count;
        c.err = t.err;
        c.log = t.lines + t.err;
        c.status = t.status;
        c.outFiles = TREE{};
        for (const std::string& path : t.outFiles) {
            const auto file = std::find_if(whole.begin(), whole.end(),
                                           [&](const auto& item) { return item.first == path; });
            if (file == whole.end()) throw std::logic_error("no " + path + " in PatternTree");
            c.outFiles->push_back(*file);
        }
        cases.push_back(c);
    }

    // A refused name that no pattern takes is neither reported nor counted; one that a
    // pattern takes is both, and the pattern took something.
    const auto refused = std::find_if(cases.begin(), cases.end(), [](const E2E_CASE& c) {
        return c.name == "RefusesDangerousNamesAndKeepsTheLayout";
    });
    if (refused == cases.end()) throw std::logic_error("no case of refused names");
    E2E_CASE outside = *refused;
    outside.name = "PatternTakesNoRefusedName";
    outside.args = {"$DISC", "$OUT", "keep.bin"};
    outside.out = "$OUT\\keep.bin(50) - OK\n[1/1]\n";
    outside.err = "";
    outside.log = "$OUT\\keep.bin(50) - OK\n";
    outside.status = 0;
    outside.outFiles = TREE{{"keep.bin", Bytes(50, 7)}};
    E2E_CASE inside = outside;
    inside.name = "PatternTakesARefusedName";
    inside.args.push_back("..");
    inside.err = "$OUT\\.. - REFUSED\n";
    inside.log = inside.err + *outside.log;
    inside.status = 2;
    cases.push_back(outside);
    cases.push_back(inside);
}

// Patterns that take everything give a full run, byte for byte: the same lines, log.txt,
// REFUSED lines, files and status.
void AddMatchEverythingCases(std::vector<E2E_CASE>& cases) {
    const struct {
        const char* full;
        std::vector<std::string> patterns;
    } table[] = {
        {"UnpacksEveryFileInKeyOrder", {"**"}},
        {"UnpacksEveryFileInKeyOrder", {"*"}},
        {"UnpacksEveryFileInKeyOrder", {"-x", "NONE"}},
        {"UnpacksEveryFileInKeyOrder", {"data", "first.bin", "last.bin"}},
        {"RefusesDangerousNamesAndKeepsTheLayout", {"**"}},
        {"ReportsFilesTheImageCannotFill", {"**"}},
        {"ReplacesFilesAndKeepsTheLaterDuplicate", {"**"}},
        {"Progress250Blocked100", {"many"}},
    };
    for (size_t i = 0; i < std::size(table); ++i) {
        const auto full = std::find_if(cases.begin(), cases.end(),
                                       [&](const E2E_CASE& c) { return c.name == table[i].full; });
        if (full == cases.end()) throw std::logic_error(std::string("no case ") + table[i].full);
        E2E_CASE c = *full;
        c.name = "MatchEverything" + std::to_string(i) + c.name;
        c.args.insert(c.args.end(), table[i].patterns.begin(), table[i].patterns.end());
        cases.push_back(c);
    }
}

}  // namespace

namespace {

// `text` from the encoding `from` in the encoding `to`, by the system's iconv.
std::string Convert(const std::string& text, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 in iconv");
    std::string in = text;
    std::string out(text.size() * 4, '\0');
    char* inPtr = &in[0];
    char* outPtr = &out[0];
    size_t inLeft = in.size();
    size_t outLeft = out.size();
    const size_t converted = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (converted == static_cast<size_t>(-1)) {
        throw std::runtime_error(std::string("not ") + from + ": " + text);
    }
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

std::string ToShiftJis(const std::string& utf8) {
    return Convert(utf8, "UTF-8", "CP932");
}

std::string FromShiftJis(const std::string& shiftJis) {
    return Convert(shiftJis, "CP932", "UTF-8");
}

TREE TreeOf(const std::vector<NODE>& nodes) {
    TREE tree;
    AddToTree(nodes, "", tree);
    std::sort(tree.begin(), tree.end());
    return tree;
}

std::vector<NODE> MainTree() {
    return {
        File("first.bin", Bytes(3000, 1), 30),
        Folder("data", {File("a.bin", Bytes(10, 2), 20), Folder("deep", {File("z.bin", "", 10)}),
                        File("b.bin", Bytes(2048, 3), 40)}),
        File("last.bin", Bytes(2049, 4), 50),
    };
}

const char kMainLines[] =
    "$OUT\\data\\deep\\z.bin(0) - OK\n"
    "$OUT\\data\\a.bin(10) - OK\n"
    "$OUT\\first.bin(3000) - OK\n"
    "$OUT\\data\\b.bin(2048) - OK\n"
    "$OUT\\last.bin(2049) - OK\n";

std::vector<E2E_CASE> SharedCases() {
    std::vector<E2E_CASE> cases;
    AddUnpackCases(cases);
    AddHelpCases(cases);
    AddStopCases(cases);
    AddRefusalCases(cases);
    AddImageCases(cases);
    AddDiscImageCases(cases);
    AddPatternCases(cases);
    AddMatchEverythingCases(cases);
    return cases;
}

void PrintTo(const E2E_CASE& c, std::ostream* os) {
    *os << c.name;
}

void CheckCase(const E2E_CASE& c, const E2E_TARGET& target) {
    RUN_DIR dir;
    if (c.table) WriteFile(dir.Disc() + "/DDS3.DDT", *c.table);
    if (c.image) WriteFile(dir.Disc() + "/DDS3.IMG", *c.image);
    if (!c.imagePieces.empty()) {
        const int fd = open((dir.Disc() + "/DDS3.IMG").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (const auto& piece : c.imagePieces) {
            ASSERT_EQ(pwrite(fd, piece.second.data(), piece.second.size(), piece.first),
                      static_cast<ssize_t>(piece.second.size()));
        }
        close(fd);
    }
    std::set<std::string> expectedTop = {"disc", "out", "log.txt"};
    if (c.fromDiscImage) {
        const PROGRAM_RESULT made = RunProgram(
            "xorriso", {"-as", "mkisofs", "-quiet", "--norock", "-o", "disc.iso", "disc"},
            dir.path);
        ASSERT_EQ(made.status, 0) << made.err;
        expectedTop.insert("disc.iso");
    }
    for (const std::string& folder : c.folders) {
        fs::create_directories(dir.path + "/" + folder);
        expectedTop.insert(folder.substr(0, folder.find('/')));
    }
    for (const auto& file : c.files) {
        WriteFile(dir.path + "/" + file.first, file.second);
        expectedTop.insert(file.first.substr(0, file.first.find('/')));
    }
    if (c.oldLog) WriteFile(dir.path + "/log.txt", *c.oldLog);

    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(ForTarget(arg, target, c.fromDiscImage));
    const PROGRAM_RESULT result = target.run(dir, args);

    EXPECT_EQ(result.out, WithLineEnds(ForTarget(c.out, target, c.fromDiscImage), target));
    EXPECT_EQ(result.err, WithLineEnds(ForTarget(c.err, target, c.fromDiscImage), target));
    EXPECT_EQ(result.status, c.status);
    if (c.log) {
        EXPECT_EQ(dir.Log(), ForTarget(*c.log, target, c.fromDiscImage));
    } else if (c.oldLog) {
        EXPECT_EQ(dir.Log(), *c.oldLog);
    }
    if (c.outFiles) {
        EXPECT_EQ(target.listTree(dir.Out()), *c.outFiles);
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path)) {
        EXPECT_EQ(expectedTop.count(entry.path().filename().string()), 1u)
            << "the run made " << entry.path();
    }
}
