// The name rule: the names the walk refuses, and the ones it must keep, which a rule that
// looks at bytes instead of Shift-JIS characters would refuse.
#include "names/names.h"

#include <gtest/gtest.h>

namespace {

TEST(IsRefusedName, RefusesNamesThatLeaveTheFolderOrCannotBeStored) {
    const struct {
        std::string name;
        bool refused;
    } cases[] = {
        {"a.bin", false},
        {"..", true},
        {".", true},  // names no new entry, as ".." leaves the folder
        {"...", true},
        {". .", true},
        {".. ", true},
        {" ..", true},
        {". ", true},
        {"a..b", false},
        {"a.", false},
        {" ", false},
        {"..a", false},
        {"", true},
        {"a/b", true},
        {"/", true},
        {"a\\b", true},
        {"\\", true},
        {"\x95\x5C", false},                  // a kanji whose second byte is 0x5C
        {"\x83\x5C\x83\x74\x83\x67", false},  // three kanji, the first ending in 0x5C
        {"\x95\x5C\\", true},                 // the kanji, then a backslash of its own
        {"a\x95", true},  // ends inside a character: the separator after it would join
        {"\x95\x5C\x95", true},
        {"\x95", true},
        {"\x95\x95", false},  // one whole character
        {"\x81/..", true},    // a slash after a lead byte still splits a native path
        {"a\x01", true},
        {"\x1F", true},
        {"a\x7F", true},
        {"\x81\x7F", true},  // 0x7F is no second byte of a double-byte character
        {"\xA0\xDF\xFD\xFE\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsRefusedName(c.name.data(), c.name.size(), c.name), c.refused)
            << testing::PrintToString(c.name);
    }
}

// Where names can reach devices (Windows) these are refused too; this system is not one.
// They are judged on the name as the system holds it (UTF-8 here): 0xB9 after COM in the
// table is the katakana ｹ of code page 932, no superscript digit.
TEST(IsDeviceName, KnowsTheNamesThatWindowsResolvesToDevices) {
    const struct {
        std::string name;
        bool device;
    } cases[] = {
        {"CON", true},         {"con", true},         {"Con.txt", true},
        {"NUL.tar.gz", true},  {"AUX ", true},        {"PRN..", true},
        {"prn . x", true},     {"CONIN$", true},      {"conout$.log", true},
        {"COM0", true},        {"com9", true},        {"LPT1.x", true},
        {"COM\xC2\xB9", true}, {"lpt\xC2\xB2", true}, {"LPT\xC2\xB3 .", true},
        {"CONX", false},       {"COM10", false},      {"COM", false},
        {"xCON", false},       {"CON_", false},       {"LPT\xC2\xB4", false},
        {"", false},           {".CON", false},       {"COM\xEF\xBD\xB9", false},  // COMｹ
        {"COM\xB9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDeviceName(c.name.data(), c.name.size()), c.device)
            << testing::PrintToString(c.name);
    }
    EXPECT_FALSE(IsRefusedName("CON", 3, "CON"));
    EXPECT_FALSE(IsRefusedName("a:b", 3, "a:b"));
}

TEST(PrintablePath, ShowsControlBytesAsHexEscapes) {
    EXPECT_EQ(PrintablePath("out\\a\x01"
                            "b\x1B[2J\x7F"),
              "out\\a\\x01b\\x1B[2J\\x7F");
    EXPECT_EQ(PrintablePath("out\\\x95\x5C"), "out\\\x95\x5C");
}

}  // namespace
