// varnpack pack --like end to end: a tree packed over the archive it came from gives that
// archive back byte for byte while nothing changed, and where a file changed, only that
// file's bytes and what lies after it; a tree that holds only the changed files gives the
// same; files the original lacks, and originals that cannot be read, stop it before
// anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "support/archive_writer.h"
#include "support/e2e.h"
#include "support/run_program.h"
#include "support/runs.h"

namespace fs = std::filesystem;

namespace {

// A file as varnpack list shows it.
struct LISTED {
    int64_t start;
    int32_t size;
    uint32_t key;
    std::string path;
};

// The files of the archive on `disc`, in image order.
std::vector<LISTED> Listed(const std::string& disc) {
    const PROGRAM_RESULT listed = RunVarnpack("/", {"list", disc});
    std::vector<LISTED> files;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        LISTED file;
        if (fields >> file.start >> file.size >> file.key) {
            file.path = line.substr(line.find("  \\") + 2);
            files.push_back(file);
        }
    }
    return files;
}

ARCHIVE SampleArchive() {
    const std::string sample = std::string(VARNLAKE_SOURCE_DIR) + "/examples/sample";
    return ARCHIVE{ReadFile(sample + "/DDS3.DDT"), ReadFile(sample + "/DDS3.IMG")};
}

// Forty files of one key: varnlake's sort puts them in an order of its own, not the walk's.
ARCHIVE OneKeyArchive() {
    std::vector<NODE> files;
    for (int i = 0; i < 40; ++i) {
        files.push_back(File("f" + std::to_string(i), Bytes(100 + 37 * i, i), 7));
    }
    return BuildArchive(files, '\xC3');
}

struct ORIGINAL_CASE {
    const char* what;
    ARCHIVE archive;
    std::string fromTree;      // the line of a pack of the tree varnlake unpacks from it
    std::string fromOriginal;  // the line of a pack of an empty tree
};

std::vector<ORIGINAL_CASE> Originals() {
    ARCHIVE tail = BuildArchive(MainTree(), '\x5A');
    tail.image += Bytes(5000, 9);
    ARCHIVE endsInAGap = BuildArchive(MainTree(), '\xA5');
    endsInAGap.image.resize(8192 + 2049 + 100);  // 100 bytes past last.bin's end
    ARCHIVE onlyATail = BuildArchive({});
    onlyATail.image = Bytes(3000, 5);
    ARCHIVE endsAtItsLastBytes = BuildArchive(
        {File("a", Bytes(3000, 6), 1), Folder("d", {File("e", "", 3)}), File("z", "", 2)});
    endsAtItsLastBytes.image.resize(3000);
    const std::string mainCounts = "5 files, 2 folders, 7107 bytes; ";
    return {
        {"made by varnpack: keys that are sectors, an empty file on a shared sector",
         SampleArchive(), "7 files, 3 folders, 11283 bytes; 7 from the tree, 0 from the original\n",
         "7 files, 3 folders, 11283 bytes; 0 from the tree, 7 from the original\n"},
        {"keys that are not sectors, padding that is not zero", BuildArchive(MainTree(), '\xA5'),
         mainCounts + "5 from the tree, 0 from the original\n",
         mainCounts + "0 from the tree, 5 from the original\n"},
        {"a tail past the last file", tail, mainCounts + "5 from the tree, 0 from the original\n",
         mainCounts + "0 from the tree, 5 from the original\n"},
        {"an image that ends inside the last gap", endsInAGap,
         mainCounts + "5 from the tree, 0 from the original\n",
         mainCounts + "0 from the tree, 5 from the original\n"},
        // The tree holds one file of the two at one path: the other comes from the original.
        {"refused names, two files at one path, empty files",
         BuildArchive({Folder("..", {File("x", Bytes(3000, 1), 5)}), File("keep", Bytes(70, 2), 3),
                       File("twice.bin", "earlier", 9), File("twice.bin", "later", 8),
                       File("e", "", 4), Folder("a", {File("e", "", 4), File("b", "b", 1)})},
                      '\x11'),
         "6 files, 1 folders, 83 bytes; 5 from the tree, 1 from the original\n",
         "6 files, 1 folders, 83 bytes; 0 from the tree, 6 from the original\n"},
        {"forty files of one key", OneKeyArchive(),
         "40 files, 0 folders, 32860 bytes; 40 from the tree, 0 from the original\n",
         "40 files, 0 folders, 32860 bytes; 0 from the tree, 40 from the original\n"},
        {"no files, only a tail", onlyATail,
         "0 files, 0 folders, 0 bytes; 0 from the tree, 0 from the original\n",
         "0 files, 0 folders, 0 bytes; 0 from the tree, 0 from the original\n"},
        {"an image that ends with its last file's bytes, empty files after them",
         endsAtItsLastBytes,
         "3 files, 1 folders, 3000 bytes; 3 from the tree, 0 from the original\n",
         "3 files, 1 folders, 3000 bytes; 0 from the tree, 3 from the original\n"},
    };
}

// Packed over its original, the tree varnlake unpacks from it, and an empty tree, give the
// original's two files back, byte for byte; so does the other order of the arguments.
TEST(PackLike, GivesTheOriginalBackForAnUnchangedOrEmptyTree) {
    for (const ORIGINAL_CASE& c : Originals()) {
        SCOPED_TRACE(c.what);
        PACK_DIR dir;
        const std::string& disc = dir.original;
        const std::string& tree = dir.src;
        const std::string empty = dir.path + "/empty";
        fs::create_directories(empty);
        WriteArchive(disc, c.archive);
        UnpackInto(disc, tree);

        const struct {
            std::vector<std::string> args;
            const std::string& out;
        } runs[] = {
            {{"pack", tree, dir.path + "/a", "--like", disc}, c.fromTree},
            {{"pack", empty, dir.path + "/b", "--like", disc}, c.fromOriginal},
            {{"pack", "--like", disc, tree, dir.path + "/c"}, c.fromTree},
        };
        for (const auto& run : runs) {
            SCOPED_TRACE(testing::PrintToString(run.args));
            const PROGRAM_RESULT packed = RunVarnpack("/", run.args);
            const std::string dest = run.args[1] == "--like" ? run.args[4] : run.args[2];
            EXPECT_EQ(packed.err, "");
            EXPECT_EQ(packed.status, 0);
            EXPECT_EQ(packed.out, run.out);
            EXPECT_EQ(ReadFile(dest + "/DDS3.DDT"), c.archive.table);
            EXPECT_EQ(ReadFile(dest + "/DDS3.IMG"), c.archive.image);
        }
    }
}

// A tree that varnlake unpacked under one locale packs over its original under either: each
// file is matched to its record by the table bytes its names stand for, whichever form the
// names took (the disc's bytes under LC_ALL=C, UTF-8 under C.UTF-8, where ト's last byte,
// 0x88, would start a Shift-JIS character). A name typed with U+301C, which many input
// methods give for 0x81 0x60 (the disc's 〜, which varnlake writes as U+FF5E), is packed as
// plain pack packs it.
TEST(PackLike, MatchesTheTreeWhateverLocaleItWasUnpackedIn) {
    const std::string event = "\x83\x43\x83\x78\x83\x93\x83\x67";  // イベント
    const ARCHIVE original = BuildArchive({Folder(event, {File("\x95\x5C.bin", Bytes(3000, 1), 2),
                                                          File("\x83\x67", Bytes(10, 2), 1)}),
                                           File("a.bin", "a", 3), File("\x81\x60.txt", "wave", 4)},
                                          '\x3C');
    const std::string changedPath = event + "/\x95\x5C.bin";
    // What varnlake unpacks under LC_ALL=C from the packs below: the original's tree with
    // the changed file, or with the wave dash's file as typed.
    const TREE changed = {{"a.bin", "a"},
                          {"\x81\x60.txt", "wave"},
                          {event + "/", ""},
                          {event + "/\x83\x67", Bytes(10, 2)},
                          {event + "/\x95\x5C.bin", Bytes(3000, 7)}};
    const TREE typed = {{"a.bin", "a"},
                        {"\x81\x60.txt", "WAVE"},
                        {event + "/", ""},
                        {event + "/\x83\x67", Bytes(10, 2)},
                        {event + "/\x95\x5C.bin", Bytes(3000, 1)}};
    const struct {
        const char* unpackIn;
        const char* packIn;
    } cases[] = {
        {"C", "C.UTF-8"},
        {"C.UTF-8", "C"},
        {"C", "C"},
        {"C.UTF-8", "C.UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("unpacked under ") + c.unpackIn + ", packed under " + c.packIn);
        PACK_DIR dir;
        WriteArchive(dir.original, original);
        ASSERT_EQ(UnpackInto(dir.original, dir.src, InLocale(c.unpackIn)).status, 0);
        const bool asText = std::string(c.unpackIn) == "C.UTF-8";
        WriteFile(dir.src + "/" + (asText ? FromShiftJis(changedPath) : changedPath),
                  Bytes(3000, 7));

        const PROGRAM_RESULT packed =
            Pack(dir.src, dir.dest, {"--like", dir.original}, InLocale(c.packIn));
        EXPECT_EQ(packed.err, "");
        EXPECT_EQ(packed.out,
                  "4 files, 1 folders, 3015 bytes; 4 from the tree, 0 from the original\n");
        EXPECT_EQ(packed.status, 0);
        if (packed.status != 0) continue;
        EXPECT_EQ(ReadFile(dir.dest + "/DDS3.DDT"), original.table);
        EXPECT_EQ(UnpackInto(dir.dest, dir.path + "/after").tree, changed);
    }

    // The wave dash as an input method types it, in the original's folder.
    PACK_DIR dir;
    WriteArchive(dir.original, original);
    WriteFile(dir.src + "/\xE3\x80\x9C.txt", "WAVE");  // U+301C
    PROGRAM_RESULT packed = Pack(dir.src, dir.dest, {"--like", dir.original}, InLocale("C.UTF-8"));
    EXPECT_EQ(packed.err, "");
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(UnpackInto(dir.dest, dir.path + "/after").tree, typed);
    // Plain pack gives the name the same bytes.
    packed = Pack(dir.src, dir.path + "/plain", {}, InLocale("C.UTF-8"));
    EXPECT_EQ(packed.status, 0);
    EXPECT_NE(ReadFile(dir.path + "/plain/DDS3.DDT").find("\x81\x60.txt"), std::string::npos);
}

// One file changed in the unpacked tree: varnlake unpacks the new archive to the tree with
// that file changed; the image holds the original's bytes before the file, the new bytes,
// and the original's bytes from the next file on; the table keeps its order and its keys,
// or, where the keys are sectors, gives every file its new sector.
TEST(PackLike, ChangesOnlyTheChangedFileAndWhatFollowsIt) {
    const struct {
        const char* what;
        ARCHIVE archive;
        std::string path;  // as ListTree names it
        std::string bytes;
        // The new image: the original's bytes up to `before` (where the file starts), the
        // new bytes, `zeros` zero bytes, the original's bytes from `from` (the next file) on.
        // A file of another size is followed by zeros to its sector's end, one of the same
        // size by the original's gap.
        int64_t before, zeros, from;
        // Where the keys are sectors: varnpack list of the new archive. Elsewhere the keys
        // and their order are the original's.
        std::string listed;
    } cases[] = {
        {"grown past its sector", BuildArchive(MainTree(), '\xA5'), "first.bin", Bytes(7000, 20),
         2048, 1192, 6144, ""},
        {"shrunk to one byte", BuildArchive(MainTree(), '\xA5'), "data/b.bin", "x", 6144, 2047,
         8192, ""},
        {"emptied", BuildArchive(MainTree(), '\xA5'), "last.bin", "", 8192, 0, 12288, ""},
        {"same size, other bytes", BuildArchive(MainTree(), '\xA5'), "data/a.bin", Bytes(10, 21), 0,
         0, 10, ""},
        {"grown, keys that are sectors", SampleArchive(), "SYSTEM/FONT/ASCII.FNT", Bytes(5000, 22),
         8192, 1144, 12288,
         "           0       2048          0  \\EVENT\\E001.BIN\n"
         "        2048          1          1  \\EVENT\\E002.BIN\n"
         "        4096          0          2  \\EVENT\\EMPTY.BIN\n"
         "        4096         60          2  \\README.TXT\n"
         "        6144         30          3  \\SYSTEM\\BOOT.CFG\n"
         "        8192       5000          4  \\SYSTEM\\FONT\\ASCII.FNT\n"
         "       14336       6144          7  \\SYSTEM\\FONT\\KANJI.FNT\n"
         "7 files, 3 folders, 13283 bytes; the table needs 20480 bytes of image, DDS3.IMG has "
         "20480\n"},
        {"shrunk, keys that are sectors", SampleArchive(), "EVENT/E001.BIN", Bytes(3, 23), 0, 2045,
         2048,
         "           0          3          0  \\EVENT\\E001.BIN\n"
         "        2048          1          1  \\EVENT\\E002.BIN\n"
         "        4096          0          2  \\EVENT\\EMPTY.BIN\n"
         "        4096         60          2  \\README.TXT\n"
         "        6144         30          3  \\SYSTEM\\BOOT.CFG\n"
         "        8192       3000          4  \\SYSTEM\\FONT\\ASCII.FNT\n"
         "       12288       6144          6  \\SYSTEM\\FONT\\KANJI.FNT\n"
         "7 files, 3 folders, 9238 bytes; the table needs 18432 bytes of image, DDS3.IMG has "
         "18432\n"},
        // EMPTY.BIN shared its sector with README.TXT, which moves a sector on with the rest.
        {"an empty file filled, keys that are sectors", SampleArchive(), "EVENT/EMPTY.BIN",
         Bytes(2500, 24), 4096, 1596, 4096,
         "           0       2048          0  \\EVENT\\E001.BIN\n"
         "        2048          1          1  \\EVENT\\E002.BIN\n"
         "        4096       2500          2  \\EVENT\\EMPTY.BIN\n"
         "        8192         60          4  \\README.TXT\n"
         "       10240         30          5  \\SYSTEM\\BOOT.CFG\n"
         "       12288       3000          6  \\SYSTEM\\FONT\\ASCII.FNT\n"
         "       16384       6144          8  \\SYSTEM\\FONT\\KANJI.FNT\n"
         "7 files, 3 folders, 13783 bytes; the table needs 22528 bytes of image, DDS3.IMG has "
         "22528\n"},
        // f3 (211 bytes) is the 24th in the order varnlake's sort gives the forty.
        {"grown among files of one key", OneKeyArchive(), "f3", Bytes(6000, 25), 47104, 144, 49152,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PACK_DIR dir;
        WriteArchive(dir.original, c.archive);
        TREE tree = UnpackInto(dir.original, dir.src).tree;
        WriteFile(dir.src + "/" + c.path, c.bytes);
        for (auto& item : tree) {
            if (item.first == c.path) item.second = c.bytes;
        }

        const PROGRAM_RESULT packed = Pack(dir.src, dir.dest, {"--like", dir.original});
        EXPECT_EQ(packed.err, "");
        EXPECT_EQ(packed.status, 0);
        EXPECT_EQ(UnpackInto(dir.dest, dir.path + "/out").tree, tree);

        const std::string& original = c.archive.image;
        EXPECT_EQ(ReadFile(dir.dest + "/DDS3.IMG"), original.substr(0, c.before) + c.bytes +
                                                        std::string(c.zeros, '\0') +
                                                        original.substr(c.from));
        if (!c.listed.empty()) {
            EXPECT_EQ(RunVarnpack("/", {"list", dir.dest}).out, c.listed);
            continue;
        }
        const std::vector<LISTED> before = Listed(dir.original);
        const std::vector<LISTED> after = Listed(dir.dest);
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < before.size(); ++i) {
            SCOPED_TRACE(before[i].path);
            EXPECT_EQ(after[i].path, before[i].path);
            EXPECT_EQ(after[i].key, before[i].key);
        }
        // Only the changed file's size differs, in its record.
        const std::string table = ReadFile(dir.dest + "/DDS3.DDT");
        ASSERT_EQ(table.size(), c.archive.table.size());
        size_t first = table.size(), last = 0;
        for (size_t i = 0; i < table.size(); ++i) {
            if (table[i] != c.archive.table[i]) {
                first = std::min(first, i);
                last = i;
            }
        }
        EXPECT_TRUE(first == table.size() || last - first < 4) << first << " " << last;
    }
}

// A tree that holds only the changed file, in its folder, gives the archive that the whole
// tree with that file changed gives; empty folders in it are passed over, and a symbolic
// link is left out with its warning, the original's file taken in its place.
TEST(PackLike, TakesFromTheOriginalWhatTheTreeLacks) {
    PACK_DIR dir;
    const std::vector<std::string> like = {"--like", dir.original};
    const std::string only = dir.path + "/only";
    WriteArchive(dir.original, BuildArchive(MainTree(), '\xA5'));
    UnpackInto(dir.original, dir.src);
    WriteFile(dir.src + "/data/b.bin", Bytes(4000, 30));
    ASSERT_EQ(Pack(dir.src, dir.dest, like).status, 0);
    const TREE whole = ListTree(dir.dest);

    fs::create_directories(only + "/data/deep");
    fs::create_directories(only + "/elsewhere/empty");
    WriteFile(only + "/data/b.bin", Bytes(4000, 30));
    PROGRAM_RESULT packed = Pack(only, dir.path + "/overlay", like);
    EXPECT_EQ(packed.err, "");
    EXPECT_EQ(packed.out, "5 files, 2 folders, 9059 bytes; 1 from the tree, 4 from the original\n");
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(ListTree(dir.path + "/overlay"), whole);

    fs::create_symlink("data/b.bin", only + "/last.bin");
    packed = Pack(only, dir.path + "/linked", like);
    EXPECT_EQ(packed.err, only + "/last.bin - SYMBOLIC LINK, SKIPPED\n");
    EXPECT_EQ(packed.out, "5 files, 2 folders, 9059 bytes; 1 from the tree, 4 from the original\n");
    EXPECT_EQ(packed.status, 2);
    EXPECT_EQ(ListTree(dir.path + "/linked"), whole);
}

// A file of the tree at a path where the original has no file stops the pack, each such
// file named, and the destination keeps what it had.
TEST(PackLike, StopsOnFilesTheOriginalLacks) {
    const struct {
        const char* what;
        std::vector<std::string> files;  // written under the tree, besides data/b.bin
        std::string err;                 // after the tree's path, per line
    } cases[] = {
        {"a new file", {"new.bin"}, "/new.bin - NOT IN THE ORIGINAL\n"},
        {"a file in a new folder, and one more",
         {"extra/x.bin", "zz"},
         "/extra/x.bin - NOT IN THE ORIGINAL\n$/zz - NOT IN THE ORIGINAL\n"},
        {"a folder where the original has a file",
         {"first.bin/x"},
         "/first.bin/x - NOT IN THE ORIGINAL\n"},
        {"a file where the original has a folder",
         {"data/deep"},
         "/data/deep - NOT IN THE ORIGINAL\n"},
        {"a name in another case", {"DATA/a.bin"}, "/DATA/a.bin - NOT IN THE ORIGINAL\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PACK_DIR dir;
        const std::string& src = dir.src;
        const std::string& dest = dir.dest;
        WriteArchive(dir.original, BuildArchive(MainTree()));
        WriteArchive(dest, ARCHIVE{"old table", "old image"});
        fs::create_directories(src + "/data");
        WriteFile(src + "/data/b.bin", "changed");
        for (const std::string& file : c.files) {
            fs::create_directories(fs::path(src + "/" + file).parent_path());
            WriteFile(src + "/" + file, "x");
        }
        std::string err = src + c.err;
        for (size_t at = err.find('$'); at != std::string::npos; at = err.find('$', at)) {
            err.replace(at, 1, src);
        }
        const PROGRAM_RESULT packed = Pack(src, dest, {"--like", dir.original});
        EXPECT_EQ(packed.err, err);
        EXPECT_EQ(packed.out, "");
        EXPECT_EQ(packed.status, 1);
        EXPECT_EQ(ListTree(dest), (TREE{{"DDS3.DDT", "old table"}, {"DDS3.IMG", "old image"}}));
    }
}

// An original that cannot be read whole as varnlake reads it stops the pack with the line
// varnlake prints, or, where the image ends before a file the tree lacks, a read error of
// the image; nothing is written, not even the missing destination folder.
TEST(PackLike, StopsOnAnOriginalItCannotRead) {
    const ARCHIVE main = BuildArchive(MainTree());
    std::string corrupt = main.table;
    PutRecord(corrupt, 12, 999999, 0, 1);
    const struct {
        const char* what;
        std::optional<std::string> table, image;
        std::string out, err;  // $ stands for the original's folder
    } cases[] = {
        {"a corrupt table", corrupt, main.image,
         "$:\\DDS3.DDT - CORRUPT: name outside the table (record at 12)\n", ""},
        {"no table", std::nullopt, main.image, "$:\\DDS3.DDT - CANNOT OPEN\n",
         "$ - NO DDS3.DDT IN THIS FOLDER\n"},
        {"no image", main.table, std::nullopt, "$:\\DDS3.IMG - CANNOT OPEN\n",
         "$ - NO DDS3.IMG IN THIS FOLDER\n"},
        {"an image that ends inside first.bin", main.table, main.image.substr(0, 3000), "",
         "$:\\DDS3.IMG - READ ERROR\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PACK_DIR dir;
        const std::string& disc = dir.original;
        fs::create_directories(dir.src + "/data");
        WriteFile(dir.src + "/data/b.bin", "changed");
        if (c.table) WriteFile(disc + "/DDS3.DDT", *c.table);
        if (c.image) WriteFile(disc + "/DDS3.IMG", *c.image);
        auto expand = [&](std::string text) {
            for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at)) {
                text.replace(at, 1, disc);
            }
            return text;
        };
        const PROGRAM_RESULT packed = Pack(dir.src, dir.path + "/new", {"--like", disc});
        EXPECT_EQ(packed.out, expand(c.out));
        EXPECT_EQ(packed.err, expand(c.err));
        EXPECT_EQ(packed.status, 1);
        EXPECT_FALSE(fs::exists(dir.path + "/new"));
    }

    // What the tree holds is not read from the original: an image cut short is enough when
    // the tree has every file that lies past its end.
    PACK_DIR dir;
    WriteArchive(dir.original, ARCHIVE{main.table, main.image.substr(0, 3000)});
    const TREE tree = TreeOf(MainTree());
    for (const char* file : {"first.bin", "data/b.bin", "last.bin"}) {
        fs::create_directories(fs::path(dir.src + "/" + file).parent_path());
        for (const auto& item : tree) {
            if (item.first == file) WriteFile(dir.src + "/" + file, item.second);
        }
    }
    const PROGRAM_RESULT packed = Pack(dir.src, dir.dest, {"--like", dir.original});
    EXPECT_EQ(packed.err, "");
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(UnpackInto(dir.dest, dir.path + "/out").tree, tree);
}

// Two folders that share one array of records give one file record two paths, and two
// places in the image: each path takes the tree's bytes on its own, but the record has one
// size.
TEST(PackLike, KeepsTheSizeOfARecordTwoPathsShare) {
    std::string table;
    PutRecord(table, 0, 0, 0, -3);
    PutRecord(table, 12, 60, 48, -1);  // A
    PutRecord(table, 24, 62, 48, -1);  // B
    PutRecord(table, 36, 64, 9, 5);    // g
    PutRecord(table, 48, 66, 1, 100);  // A/f and B/f
    PutName(table, 60, "A");
    PutName(table, 62, "B");
    PutName(table, 64, "g");
    PutName(table, 66, "f");
    std::string image = Bytes(100, 1);
    image.resize(2048, '\x77');
    image += Bytes(100, 2);
    image.resize(4096, '\x77');
    image += "ggggg";

    PACK_DIR dir;
    WriteArchive(dir.original, ARCHIVE{table, image});
    fs::create_directories(dir.src + "/A");
    WriteFile(dir.src + "/A/f", Bytes(100, 3));
    PROGRAM_RESULT packed = Pack(dir.src, dir.dest, {"--like", dir.original});
    EXPECT_EQ(packed.err, "");
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(ReadFile(dir.dest + "/DDS3.DDT"), table);
    EXPECT_EQ(UnpackInto(dir.dest, dir.path + "/out").tree, (TREE{{"A/", ""},
                                                                  {"A/f", Bytes(100, 3)},
                                                                  {"B/", ""},
                                                                  {"B/f", Bytes(100, 2)},
                                                                  {"g", "ggggg"}}));

    fs::create_directories(dir.path + "/other/A");
    WriteFile(dir.path + "/other/A/f", Bytes(99, 3));
    packed = Pack(dir.path + "/other", dir.path + "/refused", {"--like", dir.original});
    EXPECT_EQ(packed.err, dir.path + "/other/A/f - SHARED RECORD, SIZE CANNOT CHANGE\n");
    EXPECT_EQ(packed.out, "");
    EXPECT_EQ(packed.status, 1);
    EXPECT_FALSE(fs::exists(dir.path + "/refused"));
}

}  // namespace
