// How the table's Shift-JIS names become names on Linux: under a UTF-8 locale they are
// text (files, lines, log.txt, the help), except where the conversion would not give the
// bytes back, which keep their bytes; under C they are bytes as on the disc. varnpack
// turns them back, so that unpacking and packing again gives the same archive in either.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "support/archive_writer.h"
#include "support/e2e.h"
#include "support/run_program.h"
#include "support/runs.h"

namespace fs = std::filesystem;

namespace {

const RUN_ENV kUtf8 = InLocale("C.UTF-8");

struct NAME_CASE {
    const char* what;
    std::string bytes;  // in the table
    std::string text;   // the name under a UTF-8 locale
};

std::vector<NAME_CASE> NameCases() {
    return {
        {"ASCII", "plain.bin", "plain.bin"},
        {"kana", ToShiftJis("かな"), "かな"},
        {"kanji", ToShiftJis("漢字.bin"), "漢字.bin"},
        {"half-width katakana", ToShiftJis("ｶﾀｶﾅ"), "ｶﾀｶﾅ"},
        {"a second byte of 0x5C", ToShiftJis("表ソ"), "表ソ"},
        {"a second byte of 0x7C", ToShiftJis("ポ"), "ポ"},
        {"the JIS form of a duplicate", "\x81\xE0", "≒"},
        // The NEC forms of characters that code page 932 also has elsewhere convert to the
        // same text as those, so they keep their bytes.
        {"the NEC form of a duplicate", "\x87\x90", "\x87\x90"},
        {"an NEC-selected IBM form", "\xEE\xEF", "\xEE\xEF"},
        {"bytes that are no Shift-JIS", "a\x81\x20z", "a\x81\x20z"},
    };
}

std::vector<NODE> NameTree() {
    std::vector<NODE> files;
    int i = 0;
    for (const NAME_CASE& c : NameCases()) files.push_back(File(c.bytes, std::to_string(i++)));
    return {Folder(ToShiftJis("フォルダ"), files)};
}

TEST(HostNames, AreTextUnderAUtf8LocaleAndBytesUnderC) {
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "C.UTF-8" : "C");
        RUN_DIR dir;
        WriteArchive(dir.Disc(), BuildArchive(NameTree()));
        const UNPACK_RESULT result = Unpack(dir, {"disc", "out"}, utf8 ? kUtf8 : RUN_ENV{});
        const std::string folder = utf8 ? "フォルダ" : ToShiftJis("フォルダ");
        TREE expected{{folder + "/", ""}};
        std::string lines;
        int i = 0;
        for (const NAME_CASE& c : NameCases()) {
            const std::string name = utf8 ? c.text : c.bytes;
            expected.emplace_back(folder + "/" + name, std::to_string(i));
            lines += "out\\" + folder + "\\" + name + "(" +
                     std::to_string(std::to_string(i).size()) + ") - OK\n";
            ++i;
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(result.out, lines + "[10/10]\n");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.log, lines);
        EXPECT_EQ(result.tree, expected);
    }
}

// A pattern is written as the lines show names, and `?` is one character in either locale:
// a UTF-8 sequence under UTF-8, a double-byte character under C and in a name that kept its
// bytes.
TEST(HostNames, PatternsCountCharactersAsTheLinesShowThem) {
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "C.UTF-8" : "C");
        RUN_DIR dir;
        WriteArchive(dir.Disc(), BuildArchive(NameTree()));
        const auto shown = [utf8](const std::string& text) {
            return utf8 ? text : ToShiftJis(text);
        };
        const UNPACK_RESULT result = Unpack(
            dir,
            {"disc", "out", shown("フォルダ/??.bin"), shown("フォルダ/????"), shown("フォルダ/?")},
            utf8 ? kUtf8 : RUN_ENV{});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        const std::string folder = shown("フォルダ");
        TREE expected{{folder + "/", ""}};
        int i = 0;
        for (const NAME_CASE& c : NameCases()) {
            const std::string what = c.what;
            if (what == "kanji" || what == "half-width katakana" ||
                what == "a second byte of 0x7C" || what == "the JIS form of a duplicate" ||
                what == "the NEC form of a duplicate" || what == "an NEC-selected IBM form") {
                expected.emplace_back(folder + "/" + (utf8 ? c.text : c.bytes), std::to_string(i));
            }
            ++i;
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(result.tree, expected);
    }
}

// Under a UTF-8 locale a name that keeps its bytes keeps them only where they read as no
// text: EF BD B1 (no code page 932) would be the name that B1 (ｱ) has, and varnpack would
// turn it into B1; E3 81 95 5C EE EF keeps its bytes (EE EF has no UTF-8 twin) but reads as
// さ and a backslash of its own. Both are refused, with a line that says LC_ALL=C keeps
// them, and come out under LC_ALL=C; the other names come out in either locale.
TEST(HostNames, RefusesKeptBytesThatReadAsOtherText) {
    const std::vector<NODE> tree = {File("\xB1", "katakana", 1), File("\xEF\xBD\xB1", "bytes", 2),
                                    File("\xE3\x81\x95\x5C\xEE\xEF", "split", 3),
                                    File("\xEE\xEF", "kept", 4)};
    {
        RUN_DIR dir;
        WriteArchive(dir.Disc(), BuildArchive(tree));
        const UNPACK_RESULT result = Unpack(dir, {"disc", "out"}, kUtf8);
        const std::string refused =
            "out\\\xEF\xBD\xB1 - REFUSED: NO UTF-8 NAME, LC_ALL=C KEEPS IT\n"
            "out\\\xE3\x81\x95\x5C\xEE\xEF - REFUSED: NO UTF-8 NAME, LC_ALL=C KEEPS IT\n";
        const std::string lines = "out\\ｱ(8) - OK\nout\\\xEE\xEF(4) - OK\n";
        EXPECT_EQ(result.err, refused);
        EXPECT_EQ(result.out, lines + "[2/2]\n");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.log, refused + lines);
        EXPECT_EQ(result.tree, (TREE{{"\xEE\xEF", "kept"}, {"ｱ", "katakana"}}));
    }
    RUN_DIR dir;
    WriteArchive(dir.Disc(), BuildArchive(tree));
    const UNPACK_RESULT result = Unpack(dir);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.tree.size(), 4u);
}

TEST(HostNames, TheHelpIsTextUnderAUtf8Locale) {
    SCRATCH_DIR dir;
    const PROGRAM_RESULT c = RunVarnlake(dir.path, {"-h"});
    const PROGRAM_RESULT utf8 = RunVarnlake(dir.path, {"-h"}, kUtf8);
    EXPECT_EQ(ToShiftJis(utf8.out), c.out);
    EXPECT_NE(utf8.out.find("  -H : ヘルプ画面\n"), std::string::npos);
    EXPECT_NE(utf8.out.find("Usage: varnlake [indrive] [outpath] [-H]\n"), std::string::npos);
}

// A name that code page 932 cannot hold cannot go into the table.
TEST(HostNames, VarnpackRefusesANameThatShiftJisCannotHold) {
    PACK_DIR dir;
    WriteFile(dir.src + "/ok.bin", "ok");
    WriteFile(dir.src + "/café.bin", "é");
    WriteArchive(dir.dest, ARCHIVE{"old table", "old image"});
    const PROGRAM_RESULT packed = RunVarnpack(dir.path, {"pack", "src", "archive"}, kUtf8);
    EXPECT_EQ(packed.err, "src/café.bin - NAME NOT IN SHIFT-JIS\n");
    EXPECT_EQ(packed.status, 1);
    EXPECT_EQ(ListTree(dir.dest), (TREE{{"DDS3.DDT", "old table"}, {"DDS3.IMG", "old image"}}));
}

// For trees of Japanese names made from a seed, unpacking and packing again under a UTF-8
// locale gives the archive that the same under C gives.
TEST(HostNames, UnpackAndPackGiveTheSameArchiveInEitherLocale) {
    const std::vector<std::string> pieces = {
        ToShiftJis("あ"),
        ToShiftJis("漢"),
        ToShiftJis("ｶ"),
        ToShiftJis("表"),
        ToShiftJis("ポ"),
        ToShiftJis("ー"),
        "\x81\xE0",
        "\x87\x90",
        "\xEE\xEF",
        "a",
        "_",
        ".bin",
    };
    for (unsigned seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::vector<NODE> top;
        for (int f = 0; f < 4; ++f) {
            std::vector<NODE> files;
            for (int i = 0; i < 6; ++i) {
                std::string name = "n" + std::to_string(i);
                for (int k = 0; k < 3; ++k) name += pieces[random() % pieces.size()];
                files.push_back(File(name, Bytes(random() % 5000, i)));
            }
            top.push_back(Folder(ToShiftJis("フォ") + std::to_string(f), files));
        }
        std::string archives[2];
        for (const bool utf8 : {false, true}) {
            RUN_DIR dir;
            fs::create_directory(dir.path + "/again");
            WriteArchive(dir.Disc(), BuildArchive(top));
            const RUN_ENV locale = utf8 ? kUtf8 : RUN_ENV{};
            ASSERT_EQ(RunVarnlake(dir.path, {"disc", "out"}, locale).status, 0);
            ASSERT_EQ(RunVarnpack(dir.path, {"pack", "out", "again"}, locale).status, 0);
            archives[utf8] = ReadFile(dir.path + "/again/DDS3.DDT") + "|" +
                             ReadFile(dir.path + "/again/DDS3.IMG");
        }
        EXPECT_EQ(archives[1], archives[0]);
    }
}

}  // namespace
