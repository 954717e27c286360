// The command line: which arguments ask for help, how the output directory is trimmed, and
// the paths a run reads and writes.
#include "cli/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "names/names.h"

namespace {

// A command line of `args` after the program's path.
ARGUMENTS Arguments(const std::vector<std::string>& args) {
    ARGUMENTS arguments{FS_PATH{"varnlake", "varnlake"}};
    for (const std::string& arg : args) arguments.push_back(FS_PATH{arg, arg});
    return arguments;
}

// Positions as the command line gives them.
std::vector<FS_PATH> Positions(const std::vector<std::string>& args) {
    std::vector<FS_PATH> positions;
    for (const std::string& arg : args) positions.push_back(FS_PATH{arg, arg});
    return positions;
}

TEST(IsHelpOption, LooksAtTheFirstTwoBytesOfADashOption) {
    const struct {
        const char* argument;
        bool help;
    } cases[] = {
        {"-h", true},
        {"-H", true},
        {"/h", true},
        {"/H", true},
        {"-help", true},
        {"-Hx", true},
        {"--help", false},
        {"-?", false},
        {"-", false},
        {"h", false},
        {"", false},
        {"H", false},
        {"x-h", false},
        // Here '/' begins a path: /H and /h alone are help, nothing longer.
        {"/Help", false},
        {"/home/me/disc", false},
        {"/hx", false},
        {"/?", false},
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
        ASSERT_TRUE(DerivePaths(Positions(c.args), paths));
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

// One pass over the line: -j N and -jN anywhere (the last counts), -x and the pattern after
// it anywhere, help and the version in any argument, the values of options too; the rest
// in order are the positions; "--" ends the options; the first fault is the one named.
TEST(ReadVarnlakeArguments, TakesOptionsAnywhereAndLeavesThePositionsInOrder) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> positions;
        std::vector<std::string> leftOut;
        int workers;
        std::string fault;
        bool help, version;
    } cases[] = {
        {{}, {}, {}, 7, "", false, false},
        {{"E", "out", "a", "b"}, {"E", "out", "a", "b"}, {}, 7, "", false, false},
        {{"-j4", "E", "out"}, {"E", "out"}, {}, 4, "", false, false},
        {{"E", "-j", "16", "out"}, {"E", "out"}, {}, 16, "", false, false},
        {{"E", "out", "-j1", "-j", "3"}, {"E", "out"}, {}, 3, "", false, false},
        {{"-j256"}, {}, {}, 256, "", false, false},
        {{"E", "-j0"}, {"E"}, {}, 7, "-j0 - NOT A NUMBER OF WORKERS (1 TO 256)", false, false},
        {{"E", "-j257"}, {"E"}, {}, 7, "-j257 - NOT A NUMBER OF WORKERS (1 TO 256)", false, false},
        {{"E", "-jx"}, {"E"}, {}, 7, "-jx - NOT A NUMBER OF WORKERS (1 TO 256)", false, false},
        {{"E", "out", "-j"},
         {"E", "out"},
         {},
         7,
         "-j  - NOT A NUMBER OF WORKERS (1 TO 256)",
         false,
         false},
        {{"E", "-j", "two"},
         {"E"},
         {},
         7,
         "-j two - NOT A NUMBER OF WORKERS (1 TO 256)",
         false,
         false},
        {{"-x", "a", "E", "out"}, {"E", "out"}, {"a"}, 7, "", false, false},
        {{"E", "-x", "a", "out", "-x", "b", "c"},
         {"E", "out", "c"},
         {"a", "b"},
         7,
         "",
         false,
         false},
        {{"E", "out", "-x", "-x"}, {"E", "out"}, {"-x"}, 7, "", false, false},
        {{"E", "out", "-x"}, {"E", "out", "-x"}, {}, 7, "", false, false},  // nothing to take
        {{"-x", "a", "-x"}, {"-x"}, {"a"}, 7, "", false, false},
        {{"E", "out", "-X", "a"}, {"E", "out", "-X", "a"}, {}, 7, "", false, false},
        // An argument that begins with "--" and is no option stops the run; the first names it.
        {{"E", "out", "--hlep", "--jobs=4"},
         {"E", "out"},
         {},
         7,
         "--hlep - UNKNOWN OPTION",
         false,
         false},
        {{"E", "--x", "-j0"}, {"E"}, {}, 7, "--x - UNKNOWN OPTION", false, false},
        {{"E", "-x", "--x"}, {"E"}, {"--x"}, 7, "", false, false},
        // Help and the version in any argument, an option's value too, and win over faults.
        {{"E", "out", "-x", "-h"}, {"E", "out"}, {"-h"}, 7, "", true, false},
        {{"E", "-j", "--help"},
         {"E"},
         {},
         7,
         "-j --help - NOT A NUMBER OF WORKERS (1 TO 256)",
         true,
         false},
        {{"--bad", "--version"}, {}, {}, 7, "--bad - UNKNOWN OPTION", false, true},
        // Here an argument that begins with '/' is a path, but for /H and /h alone.
        {{"/home/me/disc", "/home/me/out"},
         {"/home/me/disc", "/home/me/out"},
         {},
         7,
         "",
         false,
         false},
        {{"E", "/h"}, {"E"}, {}, 7, "", true, false},
        // After "--" every argument is a position, whatever it holds.
        {{"E", "out", "--", "-h", "--x", "-j0", "-x", "a"},
         {"E", "out", "-h", "--x", "-j0", "-x", "a"},
         {},
         7,
         "",
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const VARNLAKE_ARGUMENTS line = ReadVarnlakeArguments(Arguments(c.args));
        std::vector<std::string> positions;
        for (const FS_PATH& position : line.positions) positions.push_back(position.shown);
        EXPECT_EQ(positions, c.positions);
        EXPECT_EQ(line.leaveOut, c.leftOut);
        if (c.workers != 7) {
            EXPECT_EQ(line.workers, c.workers);
        }
        EXPECT_EQ(line.fault, c.fault);
        EXPECT_EQ(line.help, c.help);
        EXPECT_EQ(line.version, c.version);
    }
}

// An empty outpath would name the file system's root here: it is refused.
TEST(DerivePaths, RefusesAnEmptyOutpath) {
    RUN_PATHS paths;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(DerivePaths(Positions({"E", ""}), paths));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "empty outpath - REFUSED\n");
}

}  // namespace
