// The command line: which arguments ask for help, how the output directory is trimmed, and
// the paths a run reads and writes.
#include "cli/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(IsHelpOption, LooksAtTheFirstTwoBytesOnly) {
    const struct {
        const char* argument;
        bool help;
    } cases[] = {
        {"-h", true},    {"-H", true},  {"/h", true},      {"/H", true},  {"-help", true},
        {"/Help", true}, {"-Hx", true}, {"--help", false}, {"-?", false}, {"/?", false},
        {"-", false},    {"h", false},  {"", false},       {"H", false},  {"x-h", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsHelpOption(c.argument), c.help) << c.argument;
}

TEST(TrimTrailingBackslash, RemovesOneBackslashButNoPartOfACharacter) {
    const struct {
        std::string dir;
        std::string trimmed;
    } cases[] = {
        {"C:\\out\\", "C:\\out"},
        {"C:\\out\\\\", "C:\\out\\"},
        {"C:\\", "C:"},
        {"\\", ""},
        {"", ""},
        {"C:\\out/", "C:\\out/"},
        {"C:\\out", "C:\\out"},
        {"C:\\\x95\x5C", "C:\\\x95\x5C"},  // ends in 表, whose second byte is 0x5C
        {"C:\\\x95\x5C\\", "C:\\\x95\x5C"},
        {"C:\\\x95\x95\x5C", "C:\\\x95\x95"},  // 0x95 0x95 is one character; 0x5C stands alone
    };
    for (const auto& c : cases) {
        std::string dir = c.dir;
        TrimTrailingBackslash(dir);
        EXPECT_EQ(dir, c.trimmed) << testing::PrintToString(c.dir);
    }
}

TEST(DerivePaths, ReadsFromTheDriveAndWritesToOutpathOrTheCurrentDirectory) {
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    const std::string cwd = buffer;
    const struct {
        std::vector<std::string> args;
        std::string tableShown, tableNative, imageShown, imageNative, outShown, outNative;
    } cases[] = {
        {{}, "DDS3.DDT", "DDS3.DDT", "DDS3.IMG", "DDS3.IMG", cwd, cwd},
        {{"E"}, "E:\\DDS3.DDT", "E/DDS3.DDT", "E:\\DDS3.IMG", "E/DDS3.IMG", cwd, cwd},
        {{"E:"}, "E::\\DDS3.DDT", "E:/DDS3.DDT", "E::\\DDS3.IMG", "E:/DDS3.IMG", cwd, cwd},
        // Here a backslash is a byte of a name: the trim changes only what is shown.
        {{"/mnt/disc", "out\\"},
         "/mnt/disc:\\DDS3.DDT",
         "/mnt/disc/DDS3.DDT",
         "/mnt/disc:\\DDS3.IMG",
         "/mnt/disc/DDS3.IMG",
         "out",
         "out\\"},
        {{"-x", "-y", "-z"},
         "-x:\\DDS3.DDT",
         "-x/DDS3.DDT",
         "-x:\\DDS3.IMG",
         "-x/DDS3.IMG",
         "-y",
         "-y"},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv{const_cast<char*>("varnlake")};
        for (const std::string& arg : c.args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        RUN_PATHS paths;
        ASSERT_TRUE(DerivePaths(static_cast<int>(argv.size() - 1), argv.data(), paths));
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(paths.archive.table.shown, c.tableShown);
        EXPECT_EQ(paths.archive.table.native, c.tableNative);
        EXPECT_EQ(paths.archive.image.shown, c.imageShown);
        EXPECT_EQ(paths.archive.image.native, c.imageNative);
        EXPECT_EQ(paths.archive.discImage, "");
        EXPECT_EQ(paths.outputDir.shown, c.outShown);
        EXPECT_EQ(paths.outputDir.native, c.outNative);
    }
}

// -x takes the argument after it wherever it stands; what is left keeps its order, so that
// indrive and outpath are counted without the -x options.
TEST(TakeLeaveOutOptions, TakesEachXWithItsPatternAndLeavesTheRestInOrder) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> positional;  // after the program's path
        std::vector<std::string> leftOut;
    } cases[] = {
        {{}, {}, {}},
        {{"E", "out", "a", "b"}, {"E", "out", "a", "b"}, {}},
        {{"-x", "a", "E", "out"}, {"E", "out"}, {"a"}},
        {{"E", "-x", "a", "out", "-x", "b", "c"}, {"E", "out", "c"}, {"a", "b"}},
        {{"E", "out", "-x", "-x"}, {"E", "out"}, {"-x"}},
        {{"E", "out", "-x"}, {"E", "out", "-x"}, {}},  // nothing after it to take
        {{"-x", "a", "-x"}, {"-x"}, {"a"}},
        {{"E", "out", "-X", "a", "--x", "b"}, {"E", "out", "-X", "a", "--x", "b"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<char*> argv{const_cast<char*>("varnlake")};
        for (const std::string& arg : c.args) argv.push_back(const_cast<char*>(arg.c_str()));
        std::vector<char*> positional;
        SELECTION selection;
        TakeLeaveOutOptions(static_cast<int>(argv.size()), argv.data(), positional, selection);
        ASSERT_FALSE(positional.empty());
        EXPECT_STREQ(positional[0], "varnlake");
        EXPECT_EQ(std::vector<std::string>(positional.begin() + 1, positional.end()), c.positional);
        std::vector<std::string> leftOut;
        for (const PATTERN& pattern : selection.patterns) {
            EXPECT_TRUE(pattern.leaveOut);
            leftOut.push_back(pattern.given);
        }
        EXPECT_EQ(leftOut, c.leftOut);
    }
}

// An empty outpath would name the file system's root here: it is refused.
TEST(DerivePaths, RefusesAnEmptyOutpath) {
    char* argv[] = {const_cast<char*>("varnlake"), const_cast<char*>("E"), const_cast<char*>(""),
                    nullptr};
    RUN_PATHS paths;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(DerivePaths(3, argv, paths));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "empty outpath - REFUSED\n");
}

}  // namespace
