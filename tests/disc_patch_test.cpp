// The disc image layer of varnpack patch (pack/disc_plan.h, pack/disc_patch.h), on images
// made as a PS2 disc is made, by xorriso and genisoimage: the archive's two files with new
// bytes and sizes go into a copy of the image, in place or after everything else, and every
// reader (xorriso, isoinfo, bsdtar, 7-Zip, which reads the UDF side) finds them there with
// every other file at its own sectors with its own bytes; layouts the patch cannot keep are
// refused with their reason before anything is made; a damaged image is refused or read
// without reading outside it.
#include "pack/disc_patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "io/archive.h"
#include "pack/disc_plan.h"
#include "support/archive_writer.h"
#include "support/e2e.h"
#include "support/run_program.h"
#include "support/runs.h"
#include "support/skips.h"

namespace fs = std::filesystem;

namespace {

// The disc's files as a PS2 disc has them: the executable, the archive, an IOP module and a
// movie after it.
const size_t kTableSize = 5000;
const size_t kDataSize = 150000;

std::map<std::string, std::string> DiscFiles() {
    return {
        {"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\nVER = 1.00\nVMODE = NTSC\n"},
        {"SLUS_000.00", Bytes(3 << 20, 1)},
        {"DDS3.DDT", Bytes(kTableSize, 2)},
        {"DDS3.IMG", Bytes(kDataSize, 3)},
        {"IOPRP.IMG", Bytes(20000, 4)},
        {"MOVIE.PSS", Bytes(100000, 5)},
        {"BOOT.IMG", Bytes(4096, 6)},
    };
}

// How an image is made: the program and its options before "-o IMAGE FOLDER"; $SYSTEM
// stands for a 32 KiB system area.
struct MAKER {
    const char* what;
    const char* program;
    std::vector<std::string> options;
    bool joliet;
    bool udf;
};

const std::vector<std::string> kBootOptions = {
    "-G", "$SYSTEM", "-b", "BOOT.IMG", "-c", "BOOT.CAT", "-no-emul-boot", "-boot-load-size", "4"};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const MAKER kMakers[] = {
    {"xorriso_iso9660", "xorriso", {"-as", "mkisofs", "-quiet", "--norock"}, false, false},
    {"xorriso_rock_ridge_joliet_boot", "xorriso",
     With({"-as", "mkisofs", "-quiet", "-R", "-J"}, kBootOptions), true, false},
    {"genisoimage_udf", "genisoimage", {"-quiet", "-udf"}, false, true},
    {"genisoimage_udf_rock_ridge_joliet_boot", "genisoimage",
     With({"-quiet", "-udf", "-R", "-J"}, kBootOptions), true, true},
};

void PrintTo(const MAKER& maker, std::ostream* os) {
    *os << maker.what;
}

// Writes `files` into `dir`/disc and makes `iso` of it as `maker` does.
void MakeImage(const MAKER& maker, const std::string& dir,
               const std::map<std::string, std::string>& files, const std::string& iso) {
    fs::create_directories(dir + "/disc");
    for (const auto& file : files) {
        fs::create_directories(fs::path(dir + "/disc/" + file.first).parent_path());
        WriteFile(dir + "/disc/" + file.first, file.second);
    }
    WriteFile(dir + "/system.bin", Bytes(32768, 9));
    std::vector<std::string> args;
    for (const std::string& option : maker.options) {
        args.push_back(option == "$SYSTEM" ? dir + "/system.bin" : option);
    }
    args.insert(args.end(), {"-o", iso, dir + "/disc"});
    const PROGRAM_RESULT made = RunProgram(maker.program, args, dir);
    ASSERT_EQ(made.status, 0) << made.err;
}

// What the driver below did: the lines, whether the image was planned, and how.
struct PATCH_RUN {
    std::string err;
    bool planned = false;
    DISC_PLAN plan;
    OUTCOME outcome = OUTCOME::stopped;
};

bool WriteString(const void* context, IMAGE_OUT& out) {
    const std::string& bytes = *static_cast<const std::string*>(context);
    return Append(out, bytes.data(), bytes.size());
}

// What the varnpack command does with the two new files: plans them into the disc image,
// then writes the new image with them. `dataSize` is the size of DDS3.IMG that is planned;
// by default the size of `data`.
PATCH_RUN Patch(const std::string& disc, const std::string& newImage, const std::string& table,
                const std::string& data, int64_t dataSize = -1) {
    PATCH_RUN run;
    const OPEN_FILE in = OpenInput(disc, false);
    EXPECT_TRUE(in.IsOpen());
    const int64_t sizes[kDiscFiles] = {static_cast<int64_t>(table.size()),
                                       dataSize < 0 ? static_cast<int64_t>(data.size()) : dataSize};
    DISC_LAYOUT layout;
    testing::internal::CaptureStderr();
    run.planned = PlanDiscImage(in, disc, sizes, layout, run.plan);
    if (run.planned) {
        TABLE_BUFFER buffer;
        buffer.bytes.reset(new unsigned char[table.size()]);
        buffer.size = table.size();
        memcpy(buffer.bytes.get(), table.data(), table.size());
        run.outcome = WritePatchedDisc(in, disc, layout, run.plan, FS_PATH{newImage, newImage},
                                       buffer, IMAGE_WRITER{&data, WriteString});
    }
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

// A file of an image as xorriso reports it: its first sector and size.
struct REPORTED {
    int64_t sector;
    int64_t size;
    bool operator==(const REPORTED& other) const {
        return sector == other.sector && size == other.size;
    }
};

std::ostream& operator<<(std::ostream& os, const REPORTED& r) {
    return os << "sector " << r.sector << ", " << r.size << " bytes";
}

// Every file of `iso` by path, as xorriso -find -exec report_lba lists it.
std::map<std::string, REPORTED> ReportFiles(const std::string& iso) {
    const PROGRAM_RESULT run =
        RunProgram("xorriso", {"-indev", iso, "-find", "/", "-exec", "report_lba", "--"}, "/");
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* complaint : {"WARNING", "SORRY", "FAILURE", "MISHAP"}) {
        EXPECT_EQ(run.err.find(complaint), std::string::npos) << run.err;
    }
    std::map<std::string, REPORTED> files;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("File data lba:", 0) != 0) continue;
        std::vector<std::string> fields;
        std::istringstream parts(line.substr(line.find(':') + 1));
        for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
        if (fields.size() < 5) continue;
        const std::string path =
            line.substr(line.find('\'') + 1, line.rfind('\'') - line.find('\'') - 1);
        files[path] = REPORTED{std::stoll(fields[1]), std::stoll(fields[3])};
    }
    return files;
}

// The volume's size in sectors, as isoinfo reads it.
int64_t VolumeSize(const std::string& iso) {
    const PROGRAM_RESULT run = RunProgram("isoinfo", {"-d", "-i", iso}, "/");
    const size_t at = run.out.find("Volume size is: ");
    EXPECT_NE(at, std::string::npos) << run.out << run.err;
    return at == std::string::npos ? -1 : std::stoll(run.out.substr(at + 16));
}

// The file `name` (both of the archive's are in the root folder) as each reader extracts it
// from `iso`: isoinfo from the ISO 9660 tree and, where there is one, the Joliet tree,
// bsdtar, and 7-Zip (from UDF where there is UDF, which `udf` says it must find).
void ExpectReadersFind(const std::string& iso, const std::string& dir, const MAKER& maker,
                       const std::map<std::string, std::string>& expected) {
    for (const auto& file : expected) {
        SCOPED_TRACE(file.first);
        PROGRAM_RESULT run = RunProgram("isoinfo", {"-i", iso, "-x", "/" + file.first + ";1"}, "/");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out == file.second) << "isoinfo gives " << run.out.size() << " bytes";
        if (maker.joliet) {
            run = RunProgram("isoinfo", {"-J", "-i", iso, "-x", "/" + file.first}, "/");
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(run.out == file.second)
                << "isoinfo -J gives " << run.out.size() << " bytes";
        }
    }
    const std::string bsdtarDir = dir + "/bsdtar";
    const std::string sevenDir = dir + "/7zz";
    fs::remove_all(bsdtarDir);
    fs::remove_all(sevenDir);
    fs::create_directories(bsdtarDir);
    PROGRAM_RESULT run = RunProgram("bsdtar", {"-xf", iso, "-C", bsdtarDir}, "/");
    EXPECT_EQ(run.status, 0) << run.err;
    run = RunProgram("7zz", {"x", "-y", "-o" + sevenDir, iso}, "/");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;
    run = RunProgram("7zz", {"l", "-slt", iso}, "/");
    EXPECT_NE(run.out.find(maker.udf ? "Type = Udf" : "Type = Iso"), std::string::npos) << run.out;
    for (const auto& file : expected) {
        SCOPED_TRACE(file.first);
        for (const std::string& from : {bsdtarDir, sevenDir}) {
            const std::string path = from + "/" + file.first;
            ASSERT_TRUE(fs::exists(path)) << path;
            EXPECT_TRUE(ReadFile(path) == file.second) << path;
        }
    }
}

// The sectors of `image` that hold a sound UDF anchor, in order.
std::vector<int64_t> ValidAnchors(const std::string& image) {
    std::vector<int64_t> anchors;
    for (size_t at = 0; at + 2048 <= image.size(); at += 2048) {
        const DISC_BYTES sector(image.begin() + at, image.begin() + at + 2048);
        if (IsTag(sector, kTagAnchor, static_cast<int64_t>(at / 2048))) {
            anchors.push_back(static_cast<int64_t>(at / 2048));
        }
    }
    return anchors;
}

class DiscPatch : public testing::TestWithParam<MAKER> {
protected:
    void SetUp() override {
        REQUIRE_TOOLS("xorriso", "genisoimage", "isoinfo", "bsdtar", "7zz");
    }
};

// For each way of making the image, each change of the two files: the plan puts each file
// in its own extent where it fits up to the next sector in use, else after the last one,
// and the new image holds exactly that, every other file untouched.
TEST_P(DiscPatch, PutsBothFilesWhereThePlanSaysAndKeepsEveryOtherFile) {
    const MAKER& maker = GetParam();
    SCRATCH_DIR dir;
    const std::string iso = dir.path + "/disc.iso";
    MakeImage(maker, dir.path, DiscFiles(), iso);
    const std::string original = ReadFile(iso);
    const std::map<std::string, REPORTED> before = ReportFiles(iso);
    ASSERT_EQ(before.count("/DDS3.IMG"), 1u);
    // Past every file but the two is the last sector in use: folders and UDF's structures
    // come before the files.
    int64_t lastUsed = 0;
    for (const auto& file : before) {
        if (file.first != "/DDS3.DDT" && file.first != "/DDS3.IMG") {
            lastUsed = std::max(lastUsed, file.second.sector + (file.second.size + 2047) / 2048);
        }
    }
    const int64_t volume = VolumeSize(iso);
    // What follows the last file to the volume's end (UDF's trail of anchors) follows it
    // wherever it goes.
    int64_t filesEnd = 0;
    for (const auto& file : before) {
        filesEnd = std::max(filesEnd, file.second.sector + (file.second.size + 2047) / 2048);
    }
    const int64_t trail = volume - filesEnd;

    const struct {
        const char* what;
        size_t tableSize;
        size_t dataSize;
        int64_t dataSectors;  // the sectors DDS3.IMG takes
        size_t padding;       // the zeros after DDS3.IMG to its last sector's end
        bool tableMoves;
        bool dataMoves;
        bool volumeGrows;
    } cases[] = {
        {"the same sizes", kTableSize, kDataSize, 74, 1552, false, false, false},
        {"DDS3.IMG shrunk", kTableSize, 60000, 30, 1440, false, false, false},
        {"DDS3.IMG grown into its last sector's padding", kTableSize, 151500, 74, 52, false, false,
         false},
        {"DDS3.IMG grown past the file after it", kTableSize, 200000, 98, 704, false, true, false},
        {"both grown past the volume's end", 7000, 1000000, 489, 1472, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string table = Bytes(c.tableSize, 20);
        const std::string data = Bytes(c.dataSize, 21);
        const std::string newImage = dir.path + "/new.iso";
        fs::remove(newImage);
        const PATCH_RUN run = Patch(iso, newImage, table, data);
        ASSERT_TRUE(run.planned) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.outcome, OUTCOME::whole);
        EXPECT_FALSE(fs::exists(newImage + ".partial"));
        EXPECT_TRUE(ReadFile(iso) == original) << "the disc image was written";

        const DISC_PLACE& tablePlace = run.plan.files[kDiscTable];
        const DISC_PLACE& dataPlace = run.plan.files[kDiscData];
        EXPECT_EQ(tablePlace.moved, c.tableMoves);
        EXPECT_EQ(dataPlace.moved, c.dataMoves);
        const REPORTED oldTable = before.at("/DDS3.DDT");
        const REPORTED oldData = before.at("/DDS3.IMG");
        EXPECT_EQ(tablePlace.sector, c.tableMoves ? lastUsed : oldTable.sector);
        const int64_t dataAt = c.tableMoves ? lastUsed + 4 : lastUsed;  // 7000 bytes: 4 sectors
        EXPECT_EQ(dataPlace.sector, c.dataMoves ? dataAt : oldData.sector);

        const std::map<std::string, REPORTED> after = ReportFiles(newImage);
        EXPECT_EQ(after.size(), before.size());
        const std::string patched = ReadFile(newImage);
        for (const auto& file : before) {
            SCOPED_TRACE(file.first);
            ASSERT_EQ(after.count(file.first), 1u);
            if (file.first == "/DDS3.DDT") {
                EXPECT_EQ(after.at(file.first),
                          (REPORTED{tablePlace.sector, int64_t(c.tableSize)}));
            } else if (file.first == "/DDS3.IMG") {
                EXPECT_EQ(after.at(file.first), (REPORTED{dataPlace.sector, int64_t(c.dataSize)}));
            } else {
                EXPECT_EQ(after.at(file.first), file.second);
                const size_t at = static_cast<size_t>(file.second.sector * 2048);
                const size_t size = static_cast<size_t>(file.second.size);
                EXPECT_TRUE(patched.compare(at, size, original, at, size) == 0);
            }
        }
        EXPECT_TRUE(patched.compare(0, 32768, original, 0, 32768) == 0) << "the system area";
        // After each new file, zeros to its sector's end.
        const size_t dataEnd = static_cast<size_t>(dataPlace.sector * 2048) + c.dataSize;
        EXPECT_EQ(patched.substr(dataEnd, c.padding), std::string(c.padding, '\0'));

        // The volume grows where a file ends past it; with UDF, its trail follows the end of
        // the last file.
        int64_t newEnd = filesEnd;
        for (const DISC_PLACE& place : run.plan.files) {
            newEnd = std::max(newEnd, place.sector + (place.size + 2047) / 2048);
        }
        const int64_t newVolume = VolumeSize(newImage);
        EXPECT_EQ(newVolume, maker.udf ? newEnd + trail : std::max(volume, newEnd));
        EXPECT_EQ(newVolume != volume, c.volumeGrows || (maker.udf && newEnd > filesEnd));
        if (newVolume != volume) {
            EXPECT_EQ(int64_t(patched.size()), newVolume * 2048);
        } else {
            EXPECT_EQ(patched.size(), original.size());
        }
        EXPECT_EQ(run.plan.volumeSectors, newVolume);
        ExpectReadersFind(newImage, dir.path, maker, {{"DDS3.DDT", table}, {"DDS3.IMG", data}});
        // Every anchor of UDF is there again: those before the last file where they were,
        // those after it the same way from the volume's new end.
        std::vector<int64_t> anchors;
        for (const int64_t anchor : ValidAnchors(original)) {
            anchors.push_back(anchor < filesEnd ? anchor : anchor + newVolume - volume);
        }
        EXPECT_EQ(ValidAnchors(patched), anchors);

        // The new image is one the patch reads again, with the two files as planned.
        const OPEN_FILE reread = OpenInput(newImage, false);
        DISC_LAYOUT layout;
        EXPECT_EQ(ReadDiscLayout(reread, layout), nullptr);
        EXPECT_EQ(layout.files[kDiscTable].sector, tablePlace.sector);
        EXPECT_EQ(layout.files[kDiscData].size, int64_t(c.dataSize));
        EXPECT_EQ(layout.trail, maker.udf);
        EXPECT_EQ(layout.files[kDiscData].records.size(), maker.joliet ? 2u : 1u);
        // Every field the patch wrote holds its value in both byte orders.
        std::vector<size_t> bothOrders;
        for (const DISC_FILE& file : layout.files) {
            for (const int64_t record : file.records) {
                bothOrders.push_back(static_cast<size_t>(record) + 2);
                bothOrders.push_back(static_cast<size_t>(record) + 10);
            }
        }
        for (const int64_t field : layout.map.volumeSizeFields) {
            bothOrders.push_back(static_cast<size_t>(field));
        }
        for (const size_t at : bothOrders) {
            std::string bigEndian = patched.substr(at + 4, 4);
            std::reverse(bigEndian.begin(), bigEndian.end());
            EXPECT_EQ(patched.substr(at, 4), bigEndian) << "at " << at;
        }
    }
}

// varnpack patch itself, on a disc whose archive holds a tree of its own: each change of the
// tree (the same size, a shrunk file, one grown within the last sector's padding, one grown
// past the file after the image) gives its lines and a NEW_IMAGE that varnlake unpacks to
// the changed tree, with every other file at its sectors and the disc image untouched.
TEST_P(DiscPatch, PatchesADiscWithTheTreesFiles) {
    // The archive in the image is read as varnlake reads it.
    const MAKER& maker = GetParam();
    REQUIRE_TOOLS(maker.program, "xorriso");
    const std::vector<NODE> tree = {
        Folder("EVENT", {File("E1.BIN", Bytes(5000, 31), 1), File("E2.BIN", Bytes(100, 32), 2)}),
        File("LAST.BIN", Bytes(3000, 33), 3)};
    const ARCHIVE archive = BuildArchive(tree);
    std::map<std::string, std::string> files = DiscFiles();
    files["DDS3.DDT"] = archive.table;
    files["DDS3.IMG"] = archive.image;
    SCRATCH_DIR dir;
    const std::string iso = dir.path + "/disc.iso";
    MakeImage(maker, dir.path, files, iso);
    const std::string original = ReadFile(iso);
    const std::map<std::string, REPORTED> before = ReportFiles(iso);
    const int64_t imageSector = before.at("/DDS3.IMG").sector;
    // E1.BIN takes sectors 0-2 of the image, E2.BIN sector 3, LAST.BIN the rest.
    const struct {
        const char* what;
        std::string last;  // LAST.BIN's new bytes
        std::string summary;
        int64_t imageSectors;  // the new DDS3.IMG's, where it stays in place
        bool moves;
    } cases[] = {
        {"the same size", Bytes(3000, 40),
         "3 files, 1 folders, 8100 bytes; 1 from the tree, 2 from the original\n", 6, false},
        {"shrunk", Bytes(10, 41),
         "3 files, 1 folders, 5110 bytes; 1 from the tree, 2 from the original\n", 5, false},
        {"grown within its sector", Bytes(4000, 42),
         "3 files, 1 folders, 9100 bytes; 1 from the tree, 2 from the original\n", 6, false},
        {"grown past the file after it", Bytes(90000, 43),
         "3 files, 1 folders, 95100 bytes; 1 from the tree, 2 from the original\n", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string changed = dir.path + "/changed";
        fs::remove_all(changed);
        fs::create_directories(changed);
        WriteFile(changed + "/LAST.BIN", c.last);
        const std::string newImage = dir.path + "/new.iso";
        fs::remove(newImage);
        const PROGRAM_RESULT patched = RunVarnpack(dir.path, {"patch", iso, changed, newImage});
        ASSERT_EQ(patched.status, 0) << patched.err;
        EXPECT_EQ(patched.err, "");
        const std::string placed =
            c.moves ? "DDS3.IMG: moved to "
                    : "DDS3.IMG: sectors " + std::to_string(imageSector) + "-" +
                          std::to_string(imageSector + c.imageSectors - 1) + ", in place\n";
        EXPECT_EQ(patched.out.substr(0, patched.out.find('\n') + 1), c.summary);
        EXPECT_NE(patched.out.find(placed), std::string::npos) << patched.out;
        EXPECT_TRUE(ReadFile(iso) == original) << "the disc image was written";
        EXPECT_FALSE(fs::exists(newImage + ".partial"));
        // Every other file where it was, with its bytes.
        const std::map<std::string, REPORTED> after = ReportFiles(newImage);
        for (const auto& file : before) {
            if (file.first == "/DDS3.IMG") continue;
            EXPECT_EQ(after.at(file.first), file.second) << file.first;
        }
        EXPECT_EQ(after.at("/DDS3.IMG").sector != imageSector, c.moves);
        // varnlake unpacks the new image to the tree with the changed file.
        const std::string out = dir.path + "/out";
        fs::remove_all(out);
        const PROGRAM_RESULT unpacked = RunVarnlake(dir.path, {newImage, out});
        EXPECT_EQ(unpacked.status, 0) << unpacked.out;
        TREE expected = TreeOf(tree);
        for (auto& file : expected) {
            if (file.first == "LAST.BIN") file.second = c.last;
        }
        EXPECT_EQ(ListTree(out), expected);
    }
    // What the patch cannot do writes nothing: a folder for the disc image, a file of the
    // tree the original lacks.
    fs::create_directories(dir.path + "/changed/NEW");
    WriteFile(dir.path + "/changed/NEW/X.BIN", "x");
    const std::string newImage = dir.path + "/new2.iso";
    const PROGRAM_RESULT lacks =
        RunVarnpack(dir.path, {"patch", iso, dir.path + "/changed", newImage});
    EXPECT_EQ(lacks.status, 1);
    EXPECT_EQ(lacks.err, dir.path + "/changed/NEW/X.BIN - NOT IN THE ORIGINAL\n");
    const PROGRAM_RESULT folder =
        RunVarnpack(dir.path, {"patch", dir.path + "/disc", dir.path + "/changed", newImage});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, dir.path + "/disc - NOT A DISC IMAGE FILE\n");
    EXPECT_FALSE(fs::exists(newImage));
    EXPECT_FALSE(fs::exists(newImage + ".partial"));
}

INSTANTIATE_TEST_SUITE_P(Makers, DiscPatch, testing::ValuesIn(kMakers),
                         [](const testing::TestParamInfo<MAKER>& info) {
                             return std::string(info.param.what);
                         });

// Writes into the file `copy` every record and descriptor that `plan` changes.
bool WriteRecords(const DISC_LAYOUT& layout, const DISC_PLAN& plan, int copy) {
    for (const DISC_PIECE& piece : PlannedPieces(layout, plan)) {
        if (piece.kind == PIECE::bytes &&
            !WriteAllAt(copy, piece.offset, reinterpret_cast<const char*>(piece.bytes.data()),
                        piece.bytes.size())) {
            return false;
        }
    }
    return true;
}

// A DDS3.IMG past 1 GiB takes several UDF allocation descriptors, each of whole blocks but
// the last. Only the records are written here (the file's bytes would be 3 GiB; the copy is
// sparse past the image), and 7-Zip lists the file from UDF with its whole size.
TEST(DiscPatchUdf, GivesALargeFileSeveralAllocationDescriptors) {
    REQUIRE_TOOLS("genisoimage", "7zz");
    SCRATCH_DIR dir;
    const std::string iso = dir.path + "/disc.iso";
    MakeImage(kMakers[2], dir.path, DiscFiles(), iso);
    const OPEN_FILE in = OpenInput(iso, false);
    DISC_LAYOUT layout;
    ASSERT_EQ(ReadDiscLayout(in, layout), nullptr);
    const int64_t large = int64_t{3} << 30;
    const int64_t sizes[kDiscFiles] = {int64_t{kTableSize}, large};
    DISC_PLAN plan;
    ASSERT_EQ(PlanDiscPatch(layout, sizes, plan), nullptr);
    EXPECT_TRUE(plan.files[kDiscData].moved);
    const std::string copy = dir.path + "/new.iso";
    fs::copy_file(iso, copy);
    FOLDER_HANDLE folder = OpenFolder(dir.path);
    {
        // The copy opened to write without truncating: made anew, then filled again.
        RemoveChildFile(folder, "new.iso");
        bool exists = false;
        OPEN_FILE out(CreateChildFile(folder, "new.iso", exists));
        ASSERT_TRUE(out.IsOpen());
        const std::string original = ReadFile(iso);
        ASSERT_TRUE(out.Write(original.data(), original.size()));
        EXPECT_TRUE(WriteRecords(layout, plan, out.descriptor));
        ASSERT_TRUE(SetFileLength(out.descriptor, plan.imageLength));
        ASSERT_TRUE(out.Close());
    }
    const PROGRAM_RESULT run = RunProgram("7zz", {"l", "-slt", copy}, "/");
    EXPECT_NE(run.out.find("Type = Udf"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Path = DDS3.IMG\nFolder = -\nSize = 3221225472\n"), std::string::npos)
        << run.out;
    const OPEN_FILE reread = OpenInput(copy, false);
    ASSERT_EQ(ReadDiscLayout(reread, layout), nullptr);
    EXPECT_EQ(layout.files[kDiscData].size, large);
    // Four short descriptors: one holds at most 1 GiB less a block.
    EXPECT_EQ(layout.files[kDiscData].udf.adsLength, 4u * 8);
}

// A DDS3.IMG that is the image's last file and shrinks by megabytes takes the volume's end,
// and the trail of anchors after it, along: the copy is a UDF volume every reader takes
// whole, without a run of zeros before its end, and one that grows again takes them along
// the other way.
TEST(DiscPatchUdf, TakesTheVolumesEndAlongWithTheLastFile) {
    REQUIRE_TOOLS("genisoimage", "7zz", "isoinfo", "bsdtar", "xorriso");
    SCRATCH_DIR dir;
    const std::string iso = dir.path + "/disc.iso";
    MakeImage(kMakers[2], dir.path,
              {{"AAA.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\n"},
               {"DDS3.DDT", Bytes(kTableSize, 2)},
               {"DDS3.IMG", Bytes(3 << 20, 3)}},
              iso);
    const std::string original = ReadFile(iso);
    const std::vector<int64_t> anchors = ValidAnchors(original);
    ASSERT_GE(anchors.size(), 2u);
    const int64_t volume = VolumeSize(iso);
    for (const size_t size : {size_t{1000}, size_t{5} << 20}) {
        SCOPED_TRACE(size);
        const std::string table = Bytes(kTableSize, 20);
        const std::string data = Bytes(size, 21);
        const std::string newImage = dir.path + "/new.iso";
        fs::remove(newImage);
        const PATCH_RUN run = Patch(iso, newImage, table, data);
        ASSERT_EQ(run.outcome, OUTCOME::whole) << run.err;
        EXPECT_FALSE(run.plan.files[kDiscData].moved);
        const int64_t shift = int64_t(size + 2047) / 2048 - (3 << 20) / 2048;  // in sectors
        EXPECT_EQ(VolumeSize(newImage), volume + shift);
        const std::string patched = ReadFile(newImage);
        EXPECT_EQ(int64_t(patched.size()), (volume + shift) * 2048);
        std::vector<int64_t> moved = {anchors[0]};
        for (size_t k = 1; k < anchors.size(); ++k) moved.push_back(anchors[k] + shift);
        EXPECT_EQ(ValidAnchors(patched), moved);
        const PROGRAM_RESULT tested = RunProgram("7zz", {"t", newImage}, "/");
        EXPECT_EQ(tested.status, 0) << tested.out;
        ExpectReadersFind(newImage, dir.path, kMakers[2],
                          {{"DDS3.DDT", table}, {"DDS3.IMG", data}});
    }
}

// On btrfs, NEW_IMAGE shares with the disc image every block whose bytes it keeps: after a
// change of a file that keeps its size, only that file's changed block is NEW_IMAGE's own.
// Mounting the file system takes root and a loop device; elsewhere the test is skipped.
TEST(DiscPatchSharing, WritesOnlyTheBlocksThatChanged) {
    REQUIRE_TOOLS("mkfs.btrfs", "btrfs", "xorriso");
    SCRATCH_DIR dir;
    const std::string disk = dir.path + "/btrfs.img";
    const std::string mount = dir.path + "/mnt";
    fs::create_directories(mount);
    PROGRAM_RESULT run = RunProgram("truncate", {"-s", "300M", disk}, "/");
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunProgram("mkfs.btrfs", {"-q", disk}, "/");
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunProgram("mount", {"-o", "loop", disk, mount}, "/");
    SKIP_WHERE_UNABLE(run.status != 0, "cannot mount a loop device here: " + run.err);
    struct UNMOUNT {
        std::string path;
        ~UNMOUNT() {
            RunProgram("umount", {path}, "/");
        }
    } unmount{mount};

    std::vector<NODE> tree;
    for (int i = 0; i < 8; ++i) {
        tree.push_back(File("F" + std::to_string(i) + ".BIN", Bytes((1 << 20) + 1000 * i, i), i));
    }
    const ARCHIVE archive = BuildArchive(tree);
    std::map<std::string, std::string> files = DiscFiles();
    files["DDS3.DDT"] = archive.table;
    files["DDS3.IMG"] = archive.image;
    const std::string iso = mount + "/disc.iso";
    MakeImage(kMakers[1], mount + "/make", files, iso);
    std::string changed = Bytes((1 << 20) + 3000, 3);
    changed.replace(500000, 4, "varn");
    fs::create_directories(mount + "/changed");
    WriteFile(mount + "/changed/F3.BIN", changed);
    run = RunVarnpack(mount, {"patch", iso, "changed", "new.iso"});
    ASSERT_EQ(run.status, 0) << run.err;
    RunProgram("sync", {}, "/");
    run = RunProgram("btrfs", {"filesystem", "du", "--raw", "-s", mount + "/new.iso"}, "/");
    ASSERT_EQ(run.status, 0) << run.err;
    // "Total Exclusive Set-shared Filename", then the figures.
    std::istringstream figures(run.out.substr(run.out.find('\n') + 1));
    long long total = 0, exclusive = -1;
    figures >> total >> exclusive;
    EXPECT_EQ(total, static_cast<long long>((fs::file_size(iso) + 4095) / 4096 * 4096));
    EXPECT_GE(exclusive, 0);
    EXPECT_LE(exclusive, 4096) << run.out;
    const UNPACK_RESULT unpacked = UnpackInto(mount + "/new.iso", dir.path + "/out");
    EXPECT_EQ(unpacked.status, 0) << unpacked.out;
    EXPECT_EQ(ReadFile(dir.path + "/out/F3.BIN"), changed);
}

// Overwrites `bytes` at `offset` of the file at `path`.
void Poke(const std::string& path, size_t offset, const std::string& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

// UDF's tag CRC (CRC-ITU, from 0), for the fixtures below.
uint16_t CrcItu(const std::string& bytes) {
    uint32_t crc = 0;
    for (const char c : bytes) {
        crc ^= static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
        crc &= 0xFFFF;
    }
    return static_cast<uint16_t>(crc);
}

std::string Le(uint64_t value, int bytes) {
    std::string le;
    for (int i = 0; i < bytes; ++i) le.push_back(static_cast<char>(value >> (8 * i)));
    return le;
}

uint32_t LeAt(const std::string& b, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(b[at + i]);
    return value;
}

// The UDF file entry `entry` (genisoimage's: short allocation descriptors, 176 bytes before
// its extended attributes) with long allocation descriptors, or as an extended file entry,
// or both, its tag sealed anew.
std::string ReshapeEntry(const std::string& entry, bool longAds, bool extended) {
    const uint32_t eaLength = LeAt(entry, 168);
    const std::string attributes = entry.substr(176, eaLength);
    std::string ads = entry.substr(176 + eaLength, LeAt(entry, 172));
    if (longAds) {
        std::string converted;
        for (size_t at = 0; at + 8 <= ads.size(); at += 8) {
            converted += ads.substr(at, 8) + Le(0, 2) + std::string(6, '\0');
        }
        ads = converted;
    }
    std::string out = entry.substr(0, 56);
    out[34] = static_cast<char>((out[34] & ~7) | (longAds ? 1 : 0));
    if (extended) {
        out[0] = static_cast<char>(266 & 0xFF);
        out[1] = static_cast<char>(266 >> 8);
        out += entry.substr(56, 8);              // information length
        out += entry.substr(56, 8);              // object size
        out += entry.substr(64, 8);              // logical blocks recorded
        out += entry.substr(72, 24);             // access and modification times
        out += entry.substr(84, 12);             // creation time
        out += entry.substr(96, 12);             // attribute time
        out += entry.substr(108, 4) + Le(0, 4);  // checkpoint, reserved
        out += entry.substr(112, 16);            // extended attribute ICB
        out += std::string(16, '\0');            // stream directory ICB
        out += entry.substr(128, 40);            // implementation identifier, unique id
    } else {
        out += entry.substr(56, 112);
    }
    out += Le(eaLength, 4) + Le(ads.size(), 4) + attributes + ads;
    const size_t covered = out.size() - 16;
    out[10] = static_cast<char>(covered & 0xFF);
    out[11] = static_cast<char>(covered >> 8);
    const uint16_t crc = CrcItu(out.substr(16));
    out[8] = static_cast<char>(crc & 0xFF);
    out[9] = static_cast<char>(crc >> 8);
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) {
        if (i != 4) sum += static_cast<unsigned char>(out[i]);
    }
    out[4] = static_cast<char>(sum);
    return out + std::string(2048 - out.size(), '\0');
}

// The file entries UDF readers take besides genisoimage's: long allocation descriptors and
// extended file entries. Made from genisoimage's entry of DDS3.IMG, each is read by 7-Zip
// before the patch, and after it gives the new size and bytes, moved past the volume's end.
TEST(DiscPatchUdf, KeepsEntriesOfEveryForm) {
    REQUIRE_TOOLS("genisoimage", "7zz");
    const struct {
        const char* what;
        bool longAds;
        bool extended;
    } cases[] = {
        {"long allocation descriptors", true, false},
        {"an extended file entry", false, true},
        {"both", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SCRATCH_DIR dir;
        const std::string iso = dir.path + "/disc.iso";
        MakeImage(kMakers[2], dir.path, DiscFiles(), iso);
        DISC_LAYOUT layout;
        {
            const OPEN_FILE in = OpenInput(iso, false);
            ASSERT_EQ(ReadDiscLayout(in, layout), nullptr);
        }
        const DISC_BLOCK& block = layout.files[kDiscData].udf.block;
        const size_t at = static_cast<size_t>(block.sector) * 2048;
        Poke(iso, at, ReshapeEntry(ReadFile(iso).substr(at, 2048), c.longAds, c.extended));
        const std::string sevenDir = dir.path + "/7zz";
        PROGRAM_RESULT run = RunProgram("7zz", {"x", "-y", "-o" + sevenDir, iso}, "/");
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        ASSERT_TRUE(ReadFile(sevenDir + "/DDS3.IMG") == DiscFiles().at("DDS3.IMG"));

        const std::string table = Bytes(kTableSize, 20);
        const std::string data = Bytes(1000000, 21);
        const PATCH_RUN patched = Patch(iso, dir.path + "/new.iso", table, data);
        ASSERT_TRUE(patched.planned) << patched.err;
        EXPECT_TRUE(patched.plan.files[kDiscData].moved);
        fs::remove_all(sevenDir);
        run = RunProgram("7zz", {"x", "-y", "-o" + sevenDir, dir.path + "/new.iso"}, "/");
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(ReadFile(sevenDir + "/DDS3.IMG") == data);
        EXPECT_TRUE(ReadFile(sevenDir + "/DDS3.DDT") == table);
        run = RunProgram("7zz", {"l", "-slt", dir.path + "/new.iso"}, "/");
        EXPECT_NE(run.out.find("Type = Udf"), std::string::npos) << run.out;

        const OPEN_FILE reread = OpenInput(dir.path + "/new.iso", false);
        ASSERT_EQ(ReadDiscLayout(reread, layout), nullptr);
        EXPECT_EQ(layout.files[kDiscData].udf.longAds, c.longAds);
        EXPECT_EQ(layout.files[kDiscData].udf.extended, c.extended);
        EXPECT_EQ(layout.files[kDiscData].size, 1000000);
    }
}

// The offset in `iso` of the record named `name` in the root folder of its ISO 9660 tree.
size_t RecordOf(const std::string& iso, const std::string& name) {
    const std::string image = ReadFile(iso);
    const auto le32 = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(image[at])) |
               static_cast<size_t>(static_cast<unsigned char>(image[at + 1])) << 8 |
               static_cast<size_t>(static_cast<unsigned char>(image[at + 2])) << 16 |
               static_cast<size_t>(static_cast<unsigned char>(image[at + 3])) << 24;
    };
    const size_t root = le32(16 * 2048 + 158) * 2048;
    const size_t at = image.find(static_cast<char>(name.size()) + name, root);
    EXPECT_LT(at, root + le32(16 * 2048 + 166));
    return at - 32;
}

// Gives the record named `a` the name `b` and the other way round, where `prefix` stands
// before each name in `iso` (a Rock Ridge NM entry's head, a UDF identifier's compression).
void SwapNames(const std::string& iso, const std::string& prefix, const std::string& a,
               const std::string& b) {
    const std::string image = ReadFile(iso);
    const size_t atA = image.find(prefix + a);
    const size_t atB = image.find(prefix + b);
    ASSERT_NE(atA, std::string::npos);
    ASSERT_NE(atB, std::string::npos);
    Poke(iso, atA + prefix.size(), b);
    Poke(iso, atB + prefix.size(), a);
}

std::string Both32(uint32_t value) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>(value >> (8 * i));
        bytes[7 - i] = static_cast<char>(value >> (8 * i));
    }
    return bytes;
}

// Layouts the patch does not know how to keep: one line naming the reason, and nothing
// made beside the image, which is left as it was.
TEST(DiscPatchRefuses, WhatTheImageCannotHoldWithItsReason) {
    REQUIRE_TOOLS("xorriso");
    SCRATCH_DIR dir;
    const MAKER& plain = kMakers[0];
    const std::map<std::string, std::string> files = {
        {"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\n"},
        {"DDS3.DDT", Bytes(kTableSize, 2)},
        {"DDS3.IMG", Bytes(kDataSize, 3)},
        {"IOPRP.IMG", Bytes(20000, 4)},
    };
    const std::string table = Bytes(kTableSize, 20);
    const std::string data = Bytes(kDataSize, 21);

    // One image per case, each made by `make` in its own folder.
    const struct {
        const char* what;
        std::function<void(const std::string& dir, const std::string& iso)> make;
        int64_t dataSize;
        const char* reason;
    } cases[] = {
        {"DDS3.IMG in a folder",
         [&](const std::string& d, const std::string& iso) {
             std::map<std::string, std::string> moved = files;
             moved.erase("DDS3.IMG");
             moved["DATA/DDS3.IMG"] = data;
             MakeImage(plain, d, moved, iso);
         },
         -1, "NO DDS3.IMG IN THE ROOT FOLDER"},
        {"a file that is no disc image",
         [&](const std::string&, const std::string& iso) { WriteFile(iso, Bytes(100000, 7)); }, -1,
         "NOT AN ISO 9660 IMAGE"},
        {"a second session",
         [&](const std::string& d, const std::string& iso) {
             MakeImage(plain, d, files, d + "/first.iso");
             fs::create_directories(d + "/more");
             WriteFile(d + "/more/EXTRA.BIN", Bytes(3000, 8));
             PROGRAM_RESULT run =
                 RunProgram("xorriso", {"-outdev", iso, "-map", d + "/disc", "/", "-commit"}, d);
             ASSERT_EQ(run.status, 0) << run.err;
             run = RunProgram("xorriso", {"-dev", iso, "-map", d + "/more", "/MORE", "-commit"}, d);
             ASSERT_EQ(run.status, 0) << run.err;
         },
         -1, "SEVERAL SESSIONS"},
        {"libisofs' checksum tags",
         [&](const std::string& d, const std::string& iso) {
             MakeImage(MAKER{"md5", "xorriso", {"-as", "mkisofs", "-quiet", "--md5"}, false, false},
                       d, files, iso);
         },
         -1, "CHECKSUM TAGS NOT KEPT"},
        {"DDS3.IMG in several extents",
         [&](const std::string& d, const std::string& iso) {
             MakeImage(plain, d, files, iso);
             Poke(iso, RecordOf(iso, "DDS3.IMG;1") + 25, "\x80");
         },
         -1, "DDS3.IMG IN SEVERAL EXTENTS"},
        {"another record in DDS3.IMG's sectors",
         [&](const std::string& d, const std::string& iso) {
             MakeImage(plain, d, files, iso);
             const std::string image = ReadFile(iso);
             const std::string location = image.substr(RecordOf(iso, "DDS3.IMG;1") + 2, 8);
             Poke(iso, RecordOf(iso, "IOPRP.IMG;1") + 2, location);
         },
         -1, "DDS3.IMG SHARES ITS SECTORS"},
        {"the boot catalogue in DDS3.DDT's sectors",
         [&](const std::string& d, const std::string& iso) {
             std::map<std::string, std::string> withBoot = files;
             withBoot["BOOT.IMG"] = Bytes(4096, 6);
             MakeImage(kMakers[1], d, withBoot, iso);
             const std::string image = ReadFile(iso);
             ASSERT_EQ(image.substr(17 * 2048 + 7, 10), "EL TORITO ");  // the boot record
             Poke(iso, 17 * 2048 + 71, image.substr(RecordOf(iso, "DDS3.DDT;1") + 2, 4));
         },
         -1, "DDS3.DDT SHARES ITS SECTORS"},
        {"DDS3.IMG of 4 GiB",
         [&](const std::string& d, const std::string& iso) { MakeImage(plain, d, files, iso); },
         int64_t{1} << 32, "DDS3.IMG TOO LARGE FOR ONE EXTENT"},
        {"DDS3.IMG's record at the volume descriptors",
         [&](const std::string& d, const std::string& iso) {
             MakeImage(plain, d, files, iso);
             Poke(iso, RecordOf(iso, "DDS3.IMG;1") + 2, Both32(16));
         },
         -1, "DDS3.IMG SHARES ITS SECTORS"},
        {"cut short in a file after DDS3.IMG",
         [&](const std::string& d, const std::string& iso) {
             MakeImage(plain, d, files, iso);
             const std::string image = ReadFile(iso);
             const uint32_t last = std::max(LeAt(image, RecordOf(iso, "IOPRP.IMG;1") + 2),
                                            LeAt(image, RecordOf(iso, "SYSTEM.CNF;1") + 2));
             ASSERT_GT(last, LeAt(image, RecordOf(iso, "DDS3.IMG;1") + 2));
             WriteFile(iso, image.substr(0, size_t{last} * 2048 + 10));
         },
         -1, "CUT SHORT"},
        {"Rock Ridge names another record DDS3.IMG",
         [&](const std::string& d, const std::string& iso) {
             std::map<std::string, std::string> more = files;
             more["DDS3.BAK"] = data;
             more["BOOT.IMG"] = Bytes(4096, 6);
             MakeImage(kMakers[1], d, more, iso);
             SwapNames(iso, std::string("NM\x0D\x01\x00", 5), "DDS3.IMG", "DDS3.BAK");
         },
         -1, "TREES DISAGREE ON DDS3.IMG"},
        {"UDF names another record DDS3.IMG",
         [&](const std::string& d, const std::string& iso) {
             std::map<std::string, std::string> more = files;
             more["DDS3.BAK"] = data;
             MakeImage(kMakers[2], d, more, iso);
             SwapNames(iso, "\x08", "DDS3.IMG", "DDS3.BAK");
         },
         -1, "TREES DISAGREE ON DDS3.IMG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SCRATCH_DIR caseDir;
        const std::string iso = caseDir.path + "/disc.iso";
        c.make(caseDir.path, iso);
        if (testing::Test::HasFatalFailure()) return;
        const std::string before = ReadFile(iso);
        const std::string newImage = caseDir.path + "/out/new.iso";
        fs::create_directories(caseDir.path + "/out");
        const PATCH_RUN run = Patch(iso, newImage, table, data, c.dataSize);
        EXPECT_FALSE(run.planned);
        EXPECT_EQ(run.err, iso + " - " + c.reason + "\n");
        EXPECT_TRUE(fs::is_empty(caseDir.path + "/out"));
        EXPECT_TRUE(ReadFile(iso) == before);
    }

    // NEW_IMAGE that is the disc image itself.
    const std::string iso = dir.path + "/disc.iso";
    MakeImage(plain, dir.path, files, iso);
    const std::string before = ReadFile(iso);
    const PATCH_RUN run = Patch(iso, iso, table, data);
    EXPECT_TRUE(run.planned);
    EXPECT_EQ(run.outcome, OUTCOME::stopped);
    EXPECT_EQ(run.err, iso + " - SAME FILE AS " + iso + "\n");
    EXPECT_TRUE(ReadFile(iso) == before);
    EXPECT_FALSE(fs::exists(iso + ".partial"));
    // NEW_IMAGE whose partial file would be the disc image.
    const std::string partial = dir.path + "/new.iso.partial";
    fs::rename(iso, partial);
    const PATCH_RUN beside = Patch(partial, dir.path + "/new.iso", table, data);
    EXPECT_EQ(beside.outcome, OUTCOME::stopped);
    EXPECT_EQ(beside.err, partial + " - SAME FILE AS " + partial + "\n");
    EXPECT_TRUE(ReadFile(partial) == before);
    EXPECT_FALSE(fs::exists(dir.path + "/new.iso"));
    // NEW_IMAGE in a folder that is not there.
    const PATCH_RUN nowhere = Patch(partial, dir.path + "/nodir/new.iso", table, data);
    EXPECT_EQ(nowhere.outcome, OUTCOME::stopped);
    EXPECT_EQ(nowhere.err, dir.path + "/nodir - NO SUCH FOLDER\n");
    EXPECT_FALSE(fs::exists(dir.path + "/nodir"));
}

// The line after the summary where NEW_IMAGE passes what a DVD holds.
TEST(DiscPatchPlaces, SayWhenTheImagePassesADvd) {
    EXPECT_EQ(DvdNote("new.iso", 4700372992), "");
    EXPECT_EQ(DvdNote("new.iso", 4700372993), "new.iso - LARGER THAN A SINGLE-LAYER DVD");
    EXPECT_EQ(DvdNote("new.iso", 8543666176), "new.iso - LARGER THAN A SINGLE-LAYER DVD");
    EXPECT_EQ(DvdNote("new.iso", 8543666177), "new.iso - LARGER THAN A DUAL-LAYER DVD");
}

// Where each file went, as the command's lines say it.
TEST(DiscPatchPlaces, AreDescribedBySectors) {
    DISC_PLAN plan;
    plan.files[kDiscTable] = DISC_PLACE{33, 5000, false};
    plan.files[kDiscData] = DISC_PLACE{2257, 170000, true};
    EXPECT_EQ(DescribeDiscPlace(plan, kDiscTable), "DDS3.DDT: sectors 33-35, in place");
    EXPECT_EQ(DescribeDiscPlace(plan, kDiscData), "DDS3.IMG: moved to 2257-2340");
    plan.files[kDiscTable] = DISC_PLACE{33, 0, false};
    plan.files[kDiscData] = DISC_PLACE{34, 2048, false};
    EXPECT_EQ(DescribeDiscPlace(plan, kDiscTable), "DDS3.DDT: empty, in place");
    EXPECT_EQ(DescribeDiscPlace(plan, kDiscData), "DDS3.IMG: sector 34, in place");
}

// True for a reason a damaged image may be refused with; READ ERROR is not among them, since
// the image file itself reads.
bool IsKnownReason(const std::string& reason) {
    for (const char* const* known = kLayoutRefusals; *known != nullptr; ++known) {
        if (reason == *known) return true;
    }
    return false;
}

// A damaged or hostile image, cut short anywhere or with bytes changed in its descriptors,
// folders and UDF structures, is refused with a reason or read, planned and written to a copy,
// without reading outside the image or going round a loop (the sanitizer builds run this
// too). Folders that hold themselves, continuation areas that lead to themselves and sizes
// of 4 GiB are among the changes.
TEST(DiscPatchDamaged, ImagesAreRefusedOrReadWithinBounds) {
    REQUIRE_TOOLS("xorriso", "genisoimage");
    SCRATCH_DIR dir;
    const std::map<std::string, std::string> files = {
        {"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\n"},
        {"DDS3.DDT", Bytes(3000, 2)},
        {"DDS3.IMG", Bytes(9000, 3)},
        {"BOOT.IMG", Bytes(2048, 6)},
        {"DATA/DEEP/MOVIE.PSS", Bytes(5000, 5)},
    };
    std::mt19937 random(20240611);
    for (const MAKER& maker : {kMakers[1], kMakers[3]}) {
        SCOPED_TRACE(maker.what);
        const std::string iso = dir.path + "/" + maker.what + ".iso";
        MakeImage(maker, dir.path + "/" + maker.what, files, iso);
        const std::string original = ReadFile(iso);
        const std::string damaged = dir.path + "/damaged.iso";
        // Runs the whole layer on the damaged image: read, plan, and write the records into a
        // copy.
        const auto tryImage = [&](const std::string& what) {
            const OPEN_FILE in = OpenInput(damaged, false);
            DISC_LAYOUT layout;
            const char* reason = ReadDiscLayout(in, layout);
            if (reason != nullptr) {
                EXPECT_TRUE(IsKnownReason(reason)) << what << ": " << reason;
                return;
            }
            DISC_PLAN plan;
            const int64_t sizes[kDiscFiles] = {4000, 300000};
            reason = PlanDiscPatch(layout, sizes, plan);
            if (reason != nullptr) return;
            bool exists = false;
            FOLDER_HANDLE folder = OpenFolder(dir.path);
            RemoveChildFile(folder, "copy.iso");
            const int out = CreateChildFile(folder, "copy.iso", exists);
            ASSERT_NE(out, kNoFile);
            EXPECT_TRUE(WriteRecords(layout, plan, out)) << what;
            CloseRaw(out);
        };

        for (size_t length = 0; length <= original.size(); length += 2048) {
            WriteFile(damaged, original.substr(0, length));
            tryImage("cut at " + std::to_string(length));
        }
        // Changes in the sectors in use (descriptors, path tables, folders, continuation
        // areas, the boot catalogue, UDF's structures), most in their first 256 bytes, where
        // the fields are: single bytes, and 32-bit fields of all ones, zeros or a sector near
        // the start.
        const OPEN_FILE in = OpenInput(iso, false);
        DISC_LAYOUT layout;
        ASSERT_EQ(ReadDiscLayout(in, layout), nullptr);
        std::vector<int64_t> sectors;
        for (const SECTOR_RUN& run : layout.used) {
            for (int64_t sector = std::max<int64_t>(run.start, 16); sector < run.end; ++sector) {
                sectors.push_back(sector);
            }
        }
        WriteFile(damaged, original);
        for (int k = 0; k < 3000; ++k) {
            std::string change;
            const size_t within = k % 3 == 0 ? random() % (2048 - 8) : random() % 256;
            const size_t at =
                static_cast<size_t>(sectors[random() % sectors.size()]) * 2048 + within;
            const int kind = k % 4;
            std::string what = "at " + std::to_string(at);
            if (kind == 0) {
                change = std::string(1, static_cast<char>(random()));
            } else if (kind == 1) {
                change = Both32(0xFFFFFFFF);
            } else if (kind == 2) {
                change = Both32(0);
            } else {
                change = Both32(static_cast<uint32_t>(random() % 300));
            }
            Poke(damaged, at, change);
            tryImage(what);
            Poke(damaged, at, original.substr(at, change.size()));
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace
