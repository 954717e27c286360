// The command line: which arguments ask for help, how the output directory is trimmed, and
// the paths a run reads and writes.
#include "cli/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A command line of `args` after the program's path.
ARGUMENTS Arguments(const std::vector<std::string>& args) {
    ARGUMENTS arguments{FS_PATH{"varnlake", "varnlake"}};
    for (const std::string& arg : args) arguments.push_back(FS_PATH{arg, arg});
    return arguments;
}

std::vector<std::string> Shown(const ARGUMENTS& arguments) {
    std::vector<std::string> shown;
    for (size_t i = 1; i < arguments.size(); ++i) shown.push_back(arguments[i].shown);
    return shown;
}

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
        RUN_PATHS paths;
        ASSERT_TRUE(DerivePaths(Arguments(c.args), paths));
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

// -j N and -jN are taken out of the line wherever they stand; anything else that starts
// with -j and is no number from 1 to 256 stops the run with its line.
TEST(TakeWorkersOption, TakesTheWorkersFromAnywhereOnTheLine) {
    const struct {
        std::vector<std::string> args;
        bool taken;
        int workers;
        std::vector<std::string> left;
        std::string line;
    } cases[] = {
        {{"E", "out"}, true, 7, {"E", "out"}, ""},
        {{"-j4", "E", "out"}, true, 4, {"E", "out"}, ""},
        {{"E", "-j", "16", "out"}, true, 16, {"E", "out"}, ""},
        {{"E", "out", "-j1", "-j", "3"}, true, 3, {"E", "out"}, ""},
        {{"-j256"}, true, 256, {}, ""},
        {{"E", "-j0"}, false, 7, {}, "-j0 - NOT A NUMBER OF WORKERS (1 TO 256)\n"},
        {{"E", "-j257"}, false, 7, {}, "-j257 - NOT A NUMBER OF WORKERS (1 TO 256)\n"},
        {{"E", "-jx"}, false, 7, {}, "-jx - NOT A NUMBER OF WORKERS (1 TO 256)\n"},
        {{"E", "out", "-j"}, false, 7, {}, "-j  - NOT A NUMBER OF WORKERS (1 TO 256)\n"},
        {{"E", "-j", "two"}, false, 7, {}, "-j two - NOT A NUMBER OF WORKERS (1 TO 256)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ARGUMENTS args = Arguments(c.args);
        int workers = 7;
        testing::internal::CaptureStdout();
        EXPECT_EQ(TakeWorkersOption(args, workers, stdout), c.taken);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        if (c.taken) {
            EXPECT_EQ(workers, c.workers);
            EXPECT_EQ(Shown(args), c.left);
        }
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
        ARGUMENTS args = Arguments(c.args);
        SELECTION selection;
        TakeLeaveOutOptions(args, selection);
        EXPECT_EQ(Shown(args), c.positional);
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
    RUN_PATHS paths;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(DerivePaths(Arguments({"E", ""}), paths));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "empty outpath - REFUSED\n");
}

}  // namespace
