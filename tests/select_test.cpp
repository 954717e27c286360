// The selection: how patterns split into names and match the paths below the output
// folder, and which files, folders and refused records of a walk they take.
#include "extract/select.h"

#include <gtest/gtest.h>

#include "extract/plan.h"
#include "names/names.h"
#include "support/archive_writer.h"
#include "support/table_bytes.h"

namespace {

std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string_view> names;
    SplitNames(path, names);
    return std::vector<std::string>(names.begin(), names.end());
}

// 表 is 0x95 0x5C and ソ is 0x83 0x5C: their second byte is the byte of a backslash.
TEST(SplitNames, SplitsAtEitherSeparatorButNeverInsideACharacter) {
    const struct {
        std::string path;
        std::vector<std::string> names;
    } cases[] = {
        {"EVENT\\E001.BIN", {"EVENT", "E001.BIN"}},
        {"EVENT/sub\\E001.BIN", {"EVENT", "sub", "E001.BIN"}},
        {"\\EVENT\\\\sub//", {"EVENT", "sub"}},
        {"", {}},
        {"\\/", {}},
        {"\x95\x5C\\a", {"\x95\x5C", "a"}},
        {"\x95\x5C\x83\x5C", {"\x95\x5C\x83\x5C"}},
        {"a\x95\x5C\\\x95", {"a\x95\x5C", "\x95"}},  // a lead byte at the end stands alone
        {"\x95\x95\\x", {"\x95\x95", "x"}},          // one character, then a separator
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Split(c.path), c.names) << testing::PrintToString(c.path);
    }
}

TEST(NameMatches, MatchesStarsAndQuestionMarksByCharacter) {
    const struct {
        std::string pattern, name;
        bool exact, ignoringCase;  // the result matching case exactly, and ignoring it
    } cases[] = {
        {"E001.BIN", "E001.BIN", true, true},
        {"E001.BIN", "E001.BI", false, false},
        {"e001.bin", "E001.BIN", false, true},
        {"*", "anything", true, true},
        {"*", "", true, true},
        {"*.BIN", "E001.BIN", true, true},
        {"*.BIN", "E001.BIN.TXT", false, false},
        {"*.*", "NODOT", false, false},
        {"E*1*", "E001.BIN", true, true},
        {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
        {"E00?.BIN", "E001.BIN", true, true},
        {"E00?.BIN", "E0010.BIN", false, false},
        {"?", "", false, false},
        // A double-byte character is one character for ? and *, and is matched whole.
        {"?.BIN", "\x95\x5C.BIN", true, true},
        {"??.BIN", "\x95\x5C.BIN", false, false},
        {"*\x5C*", "\x95\x5C", false, false},
        {"\x95*", "\x95\x5C", false, false},
        {"*X", "\x83X", false, false},  // 0x83 0x58 is ス, no X
        // Only single-byte ASCII letters have a case: ア (0x83 0x41) is not ャ (0x83 0x61).
        {"\x83\x61", "\x83\x41", false, false},
        {"\xE0", "\xC0", false, false},  // no case beyond ASCII
        {"[a]", "[a]", true, true},      // brackets are themselves
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.pattern) + " " + testing::PrintToString(c.name));
        EXPECT_EQ(NameMatches(c.pattern, c.name, false), c.exact);
        EXPECT_EQ(NameMatches(c.pattern, c.name, true), c.ignoringCase);
    }
}

TEST(PatternTakes, TakesAPathOrAnythingBelowAFolderItNames) {
    const struct {
        std::string pattern, path;
        bool takes;
    } cases[] = {
        {"SCRIPT\\MSG01.BIN", "SCRIPT\\MSG01.BIN", true},
        {"SCRIPT/MSG01.BIN", "SCRIPT\\MSG01.BIN", true},
        {"\\SCRIPT\\MSG01.BIN", "SCRIPT\\MSG01.BIN", true},
        {"MSG01.BIN", "SCRIPT\\MSG01.BIN", false},  // from the top, not anywhere
        {"SCRIPT", "SCRIPT\\sub\\MSG01.BIN", true},
        {"SCRIPT\\", "SCRIPT\\MSG01.BIN", true},
        {"SCRIPT\\MSG01.BIN\\x", "SCRIPT\\MSG01.BIN", false},
        {"SCR", "SCRIPT\\MSG01.BIN", false},
        {"*", "SCRIPT\\MSG01.BIN", true},
        {"*\\*.BIN", "SCRIPT\\MSG01.BIN", true},
        {"*\\*.BIN", "top.BIN", false},
        {"**", "a\\b\\c", true},
        {"**\\c", "a\\b\\c", true},
        {"**\\c", "c", true},  // ** may stand for no folder
        {"**\\b", "a\\b\\c", true},
        {"a\\**\\c", "a\\c", true},
        {"a\\**\\c", "a\\x\\y\\c", true},
        {"a\\**\\c", "a\\x\\y\\d", false},
        {"**\\**\\z", "a\\b\\c\\d\\e\\f\\g\\h\\z", true},
        {"**\\*.TXT", "a\\b.BIN", false},
        {"a**", "ab\\c", true},  // within a name, ** is a star
        {"", "a", false},
        {"\\", "a", false},
        {"\x95\x5C\\a", "\x95\x5C\\a", true},
        {"\x95\\a", "\x95\x5C\\a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.pattern) + " " + testing::PrintToString(c.path));
        SELECTION selection;
        AddPattern(selection, c.pattern, false);
        std::vector<std::string_view> path;
        SplitNames(c.path, path);
        EXPECT_EQ(PatternTakes(selection.patterns[0].names, path, false), c.takes);
    }
}

TEST(SelectPath, TakesWhatAPatternTakesAndNoLeaveOutPatternDoes) {
    const struct {
        std::vector<std::string> take, leaveOut;
        std::string path;
        bool taken;
    } cases[] = {
        {{}, {}, "a\\b", true},
        {{"a"}, {}, "a\\b", true},
        {{"x", "a"}, {}, "a\\b", true},
        {{"x"}, {}, "a\\b", false},
        {{}, {"a\\b"}, "a\\b", false},
        {{}, {"x"}, "a\\b", true},  // leaving out alone takes the rest
        {{"a"}, {"a\\*"}, "a\\b", false},
        {{"a"}, {"a\\*"}, "a", true},
        {{"**"}, {"*\\b"}, "a\\b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.take) + " -x " + testing::PrintToString(c.leaveOut));
        SELECTION selection;
        selection.ignoreCase = false;
        for (const std::string& p : c.take) AddPattern(selection, p, false);
        for (const std::string& p : c.leaveOut) AddPattern(selection, p, true);
        EXPECT_EQ(SelectPath(selection, c.path), c.taken);
    }
}

// Patterns that took nothing are named as given, in order; leaving out nothing is no fault,
// nor is a pattern whose file was left out after it took it.
TEST(SelectPath, NamesThePatternsThatTookNothing) {
    SELECTION selection;
    selection.ignoreCase = false;
    for (const char* p : {"a\\b", "none\\", "/a", "NOPE*"}) AddPattern(selection, p, false);
    AddPattern(selection, "also-none", true);
    AddPattern(selection, "a", true);
    EXPECT_FALSE(SelectPath(selection, "a\\b"));
    EXPECT_FALSE(SelectPath(selection, "c"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(PrintNotInArchive(selection, stderr), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "none\\ - NOT IN THE ARCHIVE\nNOPE* - NOT IN THE ARCHIVE\n");
}

struct SELECTED {
    std::vector<std::string> files;    // shown paths of the files taken, in walk order
    std::vector<std::string> folders;  // the folders made, below the output folder
    std::vector<std::string> refused;  // the refusals reported
    std::vector<bool> refusedEntries;  // `selected` of each refused entry, in walk order
    int32_t made = 0;
    int32_t totalFiles = 0;  // as the walk counts them after the selection
};

SELECTED Select(const std::vector<NODE>& tree, const std::vector<std::string>& take,
                const std::vector<std::string>& leaveOut = {}) {
    const TABLE_BUFFER table = TableFrom(BuildArchive(tree).table);
    WALK_PLAN plan;
    TABLE_WALK walk = WalkTable(table, PlanningInto(plan, table, "D:\\out"));
    SELECTION selection;
    selection.ignoreCase = false;
    for (const std::string& p : take) AddPattern(selection, p, false);
    for (const std::string& p : leaveOut) AddPattern(selection, p, true);
    SELECTED selected;
    selected.made = SelectMembers(selection, plan, walk);
    selected.totalFiles = walk.totalFiles;
    for (const FOLDER_HEADER& entry : walk.entries) {
        if (entry.refused) {
            selected.refusedEntries.push_back(entry.selected);
        } else if (entry.selected) {
            selected.files.push_back(ShownPath(plan, entry));
        }
    }
    for (const PLANNED_FOLDER& folder : plan.folders) {
        if (folder.made) selected.folders.push_back(folder.below);
    }
    for (const PLANNED_REFUSAL& refusal : plan.refused) {
        if (refusal.taken) selected.refused.push_back("D:\\out\\" + refusal.below);
    }
    return selected;
}

// A tree with a refused folder between two refused files, so that each refused entry
// belongs to the refusal before it.
std::vector<NODE> RefusalTree() {
    return {
        Folder("EVENT", {File("E1.BIN", "1"), Folder("..", {File("x", "2"), File("y", "3")}),
                         Folder("empty", {File("a/b", "4")})}),
        File("ok", "5"),
        File("bad\x01", "6"),
    };
}

TEST(SelectMembers, MakesTheFoldersOnTheWayAndCountsTheFilesTaken) {
    // Without patterns everything is taken and made.
    SELECTED all = Select(RefusalTree(), {});
    EXPECT_EQ(all.files, (std::vector<std::string>{"D:\\out\\EVENT\\E1.BIN", "D:\\out\\ok"}));
    EXPECT_EQ(all.folders, (std::vector<std::string>{"EVENT", "EVENT\\empty"}));
    EXPECT_EQ(all.made, 2);
    EXPECT_EQ(all.refused.size(), 3u);
    EXPECT_EQ(all.refusedEntries, (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(all.totalFiles, 2);

    // A file takes the folders on its way, and nothing else.
    SELECTED one = Select(RefusalTree(), {"EVENT\\E1.BIN"});
    EXPECT_EQ(one.files, std::vector<std::string>{"D:\\out\\EVENT\\E1.BIN"});
    EXPECT_EQ(one.folders, std::vector<std::string>{"EVENT"});
    EXPECT_EQ(one.made, 1);
    EXPECT_TRUE(one.refused.empty());
    EXPECT_EQ(one.refusedEntries, (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(one.totalFiles, 1);

    // A folder that is taken is made even when nothing below it is.
    SELECTED empty = Select(RefusalTree(), {"EVENT\\empty"});
    EXPECT_TRUE(empty.files.empty());
    EXPECT_EQ(empty.folders, (std::vector<std::string>{"EVENT", "EVENT\\empty"}));
    EXPECT_EQ(empty.refused, std::vector<std::string>{"D:\\out\\EVENT\\empty\\a/b"});
    EXPECT_EQ(empty.refusedEntries, (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(empty.totalFiles, 0);

    // A refused record is reported only when its path is taken; its files follow it.
    SELECTED refused = Select(RefusalTree(), {"**"}, {"EVENT\\empty", "ok"});
    EXPECT_EQ(refused.files, std::vector<std::string>{"D:\\out\\EVENT\\E1.BIN"});
    EXPECT_EQ(refused.folders, std::vector<std::string>{"EVENT"});
    EXPECT_EQ(refused.refused,
              (std::vector<std::string>{"D:\\out\\EVENT\\..", "D:\\out\\bad\x01"}));
    EXPECT_EQ(refused.refusedEntries, (std::vector<bool>{true, true, false, true}));
}

}  // namespace
