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

namespace fs = std::filesystem;

namespace {

PROGRAM_RESULT PackLike(const std::string& src, const std::string& dest,
                        const std::string& original) {
    return RunProgram(VARNPACK_BINARY, {"pack", src, dest, "--like", original}, "/");
}

// What varnlake unpacks from `disc` into `out` (made here), log.txt left out.
TREE Unpacked(const std::string& disc, const std::string& out) {
    fs::create_directories(out);
    RunProgram(VARNLAKE_BINARY, {disc, out}, out);
    fs::remove(out + "/log.txt");
    return ListTree(out);
}

// A file as varnpack list shows it.
struct LISTED {
    int64_t start;
    int32_t size;
    uint32_t key;
    std::string path;
};

// The files of the archive on `disc`, in image order, and in `summary` the counts that
// start list's summary (up to its ';').
std::vector<LISTED> Listed(const std::string& disc, std::string& summary) {
    const PROGRAM_RESULT listed = RunProgram(VARNPACK_BINARY, {"list", disc}, "/");
    std::vector<LISTED> files;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        LISTED file;
        if (fields >> file.start >> file.size >> file.key) {
            file.path = line.substr(line.find("  \\") + 2);
            files.push_back(file);
        } else {
            summary = line.substr(0, line.find(';'));
        }
    }
    return files;
}

std::vector<LISTED> Listed(const std::string& disc) {
    std::string summary;
    return Listed(disc, summary);
}

int64_t NextSector(int64_t end) {
    return (end + 2047) / 2048 * 2048;
}

size_t CountFiles(const TREE& tree) {
    size_t files = 0;
    for (const auto& item : tree) files += item.first.back() != '/';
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
    return {
        {"made by varnpack: keys that are sectors, an empty file on a shared sector",
         SampleArchive()},
        {"keys that are not sectors, padding that is not zero", BuildArchive(MainTree(), '\xA5')},
        {"a tail past the last file", tail},
        {"an image that ends inside the last gap", endsInAGap},
        {"refused names, two files at one path, empty files",
         BuildArchive({Folder("..", {File("x", Bytes(3000, 1), 5)}), File("keep", Bytes(70, 2), 3),
                       File("twice.bin", "earlier", 9), File("twice.bin", "later", 8),
                       File("e", "", 4), Folder("a", {File("e", "", 4), File("b", "b", 1)})},
                      '\x11')},
        {"forty files of one key", OneKeyArchive()},
        {"no files, only a tail", onlyATail},
        {"an image that ends with its last file's bytes, empty files after them",
         endsAtItsLastBytes},
    };
}

// Packed over its original, the tree varnlake unpacks from it, and an empty tree, give the
// original's two files back, byte for byte; so does the other order of the arguments.
TEST(PackLike, GivesTheOriginalBackForAnUnchangedOrEmptyTree) {
    for (const ORIGINAL_CASE& c : Originals()) {
        SCOPED_TRACE(c.what);
        SCRATCH_DIR dir;
        const std::string disc = dir.path + "/disc";
        fs::create_directories(disc);
        fs::create_directories(dir.path + "/empty");
        WriteArchive(disc, c.archive);
        const TREE tree = Unpacked(disc, dir.path + "/tree");
        std::string counts;
        Listed(disc, counts);
        const size_t files = CountFiles(tree);

        const struct {
            std::vector<std::string> args;
            size_t fromTree;
        } runs[] = {
            {{"pack", dir.path + "/tree", dir.path + "/a", "--like", disc}, files},
            {{"pack", dir.path + "/empty", dir.path + "/b", "--like", disc}, 0},
            {{"pack", "--like", disc, dir.path + "/tree", dir.path + "/c"}, files},
        };
        for (const auto& run : runs) {
            SCOPED_TRACE(testing::PrintToString(run.args));
            const PROGRAM_RESULT packed = RunProgram(VARNPACK_BINARY, run.args, "/");
            const std::string dest = run.args[1] == "--like" ? run.args[4] : run.args[2];
            EXPECT_EQ(packed.err, "");
            EXPECT_EQ(packed.status, 0);
            const std::string total = counts.substr(0, counts.find(' '));
            EXPECT_EQ(packed.out, counts + "; " + std::to_string(run.fromTree) +
                                      " from the tree, " +
                                      std::to_string(std::stoul(total) - run.fromTree) +
                                      " from the original\n");
            EXPECT_EQ(ReadFile(dest + "/DDS3.DDT"), c.archive.table);
            EXPECT_EQ(ReadFile(dest + "/DDS3.IMG"), c.archive.image);
        }
    }
}

// Runs `binary` as RunProgram does, under the locale `locale`.
PROGRAM_RESULT RunIn(const char* locale, const std::string& binary,
                     const std::vector<std::string>& args) {
    return RunProgram(binary, args, "/", [locale] { setenv("LC_ALL", locale, 1); });
}

// A tree that varnlake unpacked under one locale packs over its original under either: each
// file is matched to its record by the table bytes its names stand for, whichever form the
// names took (the disc's bytes under LC_ALL=C, UTF-8 under C.UTF-8, where ト's last byte,
// 0x88, would start a Shift-JIS character). A name typed with U+301C, which many input
// methods give for 0x81 0x60 (the disc's 〜, which varnlake writes as U+FF5E), is packed as
// plain pack packs it.
TEST(PackLike, MatchesTheTreeWhateverLocaleItWasUnpackedIn) {
    const ARCHIVE original = BuildArchive(
        {Folder("\x83\x43\x83\x78\x83\x93\x83\x67",  // イベント
                {File("\x95\x5C.bin", Bytes(3000, 1), 2), File("\x83\x67", Bytes(10, 2), 1)}),
         File("a.bin", "a", 3), File("\x81\x60.txt", "wave", 4)},
        '\x3C');
    const std::string changedPath = "\x83\x43\x83\x78\x83\x93\x83\x67/\x95\x5C.bin";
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
        SCRATCH_DIR dir;
        const std::string disc = dir.path + "/disc";
        const std::string tree = dir.path + "/tree";
        fs::create_directories(disc);
        fs::create_directories(tree);
        WriteArchive(disc, original);
        ASSERT_EQ(RunIn(c.unpackIn, VARNLAKE_BINARY, {disc, tree}).status, 0);
        fs::remove(tree + "/log.txt");
        const bool asText = std::string(c.unpackIn) == "C.UTF-8";
        WriteFile(tree + "/" + (asText ? FromShiftJis(changedPath) : changedPath), Bytes(3000, 7));

        const PROGRAM_RESULT packed =
            RunIn(c.packIn, VARNPACK_BINARY, {"pack", tree, dir.path + "/new", "--like", disc});
        EXPECT_EQ(packed.err, "");
        EXPECT_EQ(packed.out,
                  "4 files, 1 folders, 3015 bytes; 4 from the tree, 0 from the original\n");
        EXPECT_EQ(packed.status, 0);
        if (packed.status != 0) continue;
        EXPECT_EQ(ReadFile(dir.path + "/new/DDS3.DDT"), original.table);
        TREE expected = Unpacked(disc, dir.path + "/before");
        for (auto& item : expected) {
            if (item.first == changedPath) item.second = Bytes(3000, 7);
        }
        EXPECT_EQ(Unpacked(dir.path + "/new", dir.path + "/after"), expected);
    }

    // The wave dash as an input method types it, in the original's folder.
    SCRATCH_DIR dir;
    const std::string disc = dir.path + "/disc";
    fs::create_directories(disc);
    fs::create_directories(dir.path + "/typed");
    WriteArchive(disc, original);
    WriteFile(dir.path + "/typed/\xE3\x80\x9C.txt", "WAVE");  // U+301C
    PROGRAM_RESULT packed = RunIn("C.UTF-8", VARNPACK_BINARY,
                                  {"pack", dir.path + "/typed", dir.path + "/new", "--like", disc});
    EXPECT_EQ(packed.err, "");
    EXPECT_EQ(packed.status, 0);
    TREE expected = Unpacked(disc, dir.path + "/before");
    for (auto& item : expected) {
        if (item.first == "\x81\x60.txt") item.second = "WAVE";
    }
    EXPECT_EQ(Unpacked(dir.path + "/new", dir.path + "/after"), expected);
    // Plain pack gives the name the same bytes.
    packed = RunIn("C.UTF-8", VARNPACK_BINARY, {"pack", dir.path + "/typed", dir.path + "/plain"});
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
    } cases[] = {
        {"grown past its sector", BuildArchive(MainTree(), '\xA5'), "first.bin", Bytes(7000, 20)},
        {"shrunk to one byte", BuildArchive(MainTree(), '\xA5'), "data/b.bin", "x"},
        {"emptied", BuildArchive(MainTree(), '\xA5'), "last.bin", ""},
        {"same size, other bytes", BuildArchive(MainTree(), '\xA5'), "data/a.bin", Bytes(10, 21)},
        {"grown, keys that are sectors", SampleArchive(), "SYSTEM/FONT/ASCII.FNT", Bytes(5000, 22)},
        {"shrunk, keys that are sectors", SampleArchive(), "EVENT/E001.BIN", Bytes(3, 23)},
        {"an empty file filled, keys that are sectors", SampleArchive(), "EVENT/EMPTY.BIN",
         Bytes(2500, 24)},
        {"grown among files of one key", OneKeyArchive(), "f3", Bytes(6000, 25)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SCRATCH_DIR dir;
        const std::string disc = dir.path + "/disc";
        const std::string dest = dir.path + "/new";
        fs::create_directories(disc);
        WriteArchive(disc, c.archive);
        TREE tree = Unpacked(disc, dir.path + "/tree");
        WriteFile(dir.path + "/tree/" + c.path, c.bytes);
        for (auto& item : tree) {
            if (item.first == c.path) item.second = c.bytes;
        }

        const PROGRAM_RESULT packed = PackLike(dir.path + "/tree", dest, disc);
        EXPECT_EQ(packed.err, "");
        EXPECT_EQ(packed.status, 0);
        EXPECT_EQ(Unpacked(dest, dir.path + "/out"), tree);

        const std::vector<LISTED> before = Listed(disc);
        const std::vector<LISTED> after = Listed(dest);
        ASSERT_EQ(after.size(), before.size());
        std::string shownPath = "\\" + c.path;
        for (char& ch : shownPath) ch = ch == '/' ? '\\' : ch;
        const bool sectorKeys = c.archive.table == SampleArchive().table;
        std::string image = c.archive.image;
        for (size_t i = 0; i < before.size(); ++i) {
            SCOPED_TRACE(before[i].path);
            EXPECT_EQ(after[i].path, before[i].path);
            if (sectorKeys) {
                EXPECT_EQ(int64_t{after[i].key} * 2048, after[i].start);
            } else {
                EXPECT_EQ(after[i].key, before[i].key);
            }
            if (before[i].path != shownPath) continue;
            const int64_t start = before[i].start;
            const int64_t next = NextSector(start + before[i].size);
            std::string gap = image.substr(start + before[i].size, next - start - before[i].size);
            if (c.bytes.size() != static_cast<size_t>(before[i].size)) {
                gap = std::string(NextSector(c.bytes.size()) - c.bytes.size(), '\0');
            }
            image = image.substr(0, start) + c.bytes + gap + image.substr(next);
        }
        EXPECT_EQ(ReadFile(dest + "/DDS3.IMG"), image);
        if (!sectorKeys) {
            // Only the changed file's size differs, in its record.
            const std::string table = ReadFile(dest + "/DDS3.DDT");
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
}

// A tree that holds only the changed file, in its folder, gives the archive that the whole
// tree with that file changed gives; empty folders in it are passed over, and a symbolic
// link is left out with its warning, the original's file taken in its place.
TEST(PackLike, TakesFromTheOriginalWhatTheTreeLacks) {
    SCRATCH_DIR dir;
    const std::string disc = dir.path + "/disc";
    const std::string only = dir.path + "/only";
    fs::create_directories(disc);
    WriteArchive(disc, BuildArchive(MainTree(), '\xA5'));
    Unpacked(disc, dir.path + "/tree");
    WriteFile(dir.path + "/tree/data/b.bin", Bytes(4000, 30));
    ASSERT_EQ(PackLike(dir.path + "/tree", dir.path + "/whole", disc).status, 0);
    const TREE whole = ListTree(dir.path + "/whole");

    fs::create_directories(only + "/data/deep");
    fs::create_directories(only + "/elsewhere/empty");
    WriteFile(only + "/data/b.bin", Bytes(4000, 30));
    PROGRAM_RESULT packed = PackLike(only, dir.path + "/overlay", disc);
    EXPECT_EQ(packed.err, "");
    EXPECT_EQ(packed.out, "5 files, 2 folders, 9059 bytes; 1 from the tree, 4 from the original\n");
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(ListTree(dir.path + "/overlay"), whole);

    fs::create_symlink("data/b.bin", only + "/last.bin");
    packed = PackLike(only, dir.path + "/linked", disc);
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
        SCRATCH_DIR dir;
        const std::string disc = dir.path + "/disc";
        const std::string src = dir.path + "/src";
        const std::string dest = dir.path + "/archive";
        fs::create_directories(disc);
        fs::create_directories(dest);
        WriteArchive(disc, BuildArchive(MainTree()));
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
        const PROGRAM_RESULT packed = PackLike(src, dest, disc);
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
        {"no table", std::nullopt, main.image, "$:\\DDS3.DDT - CANNOT OPEN\n", ""},
        {"no image", main.table, std::nullopt, "$:\\DDS3.IMG - CANNOT OPEN\n", ""},
        {"an image that ends inside first.bin", main.table, main.image.substr(0, 3000), "",
         "$:\\DDS3.IMG - READ ERROR\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SCRATCH_DIR dir;
        const std::string disc = dir.path + "/disc";
        const std::string src = dir.path + "/src";
        fs::create_directories(disc);
        fs::create_directories(src + "/data");
        WriteFile(src + "/data/b.bin", "changed");
        if (c.table) WriteFile(disc + "/DDS3.DDT", *c.table);
        if (c.image) WriteFile(disc + "/DDS3.IMG", *c.image);
        auto expand = [&](std::string text) {
            for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at)) {
                text.replace(at, 1, disc);
            }
            return text;
        };
        const PROGRAM_RESULT packed = PackLike(src, dir.path + "/new", disc);
        EXPECT_EQ(packed.out, expand(c.out));
        EXPECT_EQ(packed.err, expand(c.err));
        EXPECT_EQ(packed.status, 1);
        EXPECT_FALSE(fs::exists(dir.path + "/new"));
    }

    // What the tree holds is not read from the original: an image cut short is enough when
    // the tree has every file that lies past its end.
    SCRATCH_DIR dir;
    fs::create_directories(dir.path + "/disc");
    WriteArchive(dir.path + "/disc", ARCHIVE{main.table, main.image.substr(0, 3000)});
    TREE tree = TreeOf(MainTree());
    for (const char* file : {"first.bin", "data/b.bin", "last.bin"}) {
        fs::create_directories(fs::path(dir.path + "/src/" + file).parent_path());
        for (const auto& item : tree) {
            if (item.first == file) WriteFile(dir.path + "/src/" + file, item.second);
        }
    }
    const PROGRAM_RESULT packed =
        PackLike(dir.path + "/src", dir.path + "/new", dir.path + "/disc");
    EXPECT_EQ(packed.err, "");
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(Unpacked(dir.path + "/new", dir.path + "/out"), tree);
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

    SCRATCH_DIR dir;
    const std::string disc = dir.path + "/disc";
    fs::create_directories(disc);
    WriteArchive(disc, ARCHIVE{table, image});
    fs::create_directories(dir.path + "/same/A");
    WriteFile(dir.path + "/same/A/f", Bytes(100, 3));
    PROGRAM_RESULT packed = PackLike(dir.path + "/same", dir.path + "/new", disc);
    EXPECT_EQ(packed.err, "");
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(ReadFile(dir.path + "/new/DDS3.DDT"), table);
    EXPECT_EQ(Unpacked(dir.path + "/new", dir.path + "/out"), (TREE{{"A/", ""},
                                                                    {"A/f", Bytes(100, 3)},
                                                                    {"B/", ""},
                                                                    {"B/f", Bytes(100, 2)},
                                                                    {"g", "ggggg"}}));

    fs::create_directories(dir.path + "/other/A");
    WriteFile(dir.path + "/other/A/f", Bytes(99, 3));
    packed = PackLike(dir.path + "/other", dir.path + "/refused", disc);
    EXPECT_EQ(packed.err, dir.path + "/other/A/f - SHARED RECORD, SIZE CANNOT CHANGE\n");
    EXPECT_EQ(packed.out, "");
    EXPECT_EQ(packed.status, 1);
    EXPECT_FALSE(fs::exists(dir.path + "/refused"));
}

}  // namespace
