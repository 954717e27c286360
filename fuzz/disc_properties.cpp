/*
 * Takes any bytes as a disc image held in memory and aborts at the first property that does not
 * hold. The image is read twice, by its roots and whole, and the files found are compared where
 * both readings succeed. Its layout is then read, and an image refused there ends the check
 * quietly. For four pairs of new file sizes a plan is made, tested against the sectors in use,
 * carried out on a copy and read back. The input itself is never written to, so each plan starts
 * from the same bytes.
 */
#include "disc_properties.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc/disc_members.h"
#include "pack/disc_plan.h"

namespace {

// The abort is what makes libFuzzer report a crash and keep the input; the line on stderr tells
// which property failed.
[[noreturn]] void Broken(const char* property) {
    fprintf(stderr, "broken: %s\n", property);
    abort();
}

// An image held in memory, whose reads must stay inside it.
struct MEMORY_IMAGE {
    const uint8_t* data;
    size_t size;
};

// A read past the end breaks a property instead of returning an error, so the reader has to check
// bounds itself. The offset is tested first so that the subtraction cannot wrap: with 4096 bytes,
// 96 at offset 4000 pass and 97 do not.
int64_t ReadMemory(const void* context, int64_t offset, char* buffer, size_t length) {
    const MEMORY_IMAGE& image = *static_cast<const MEMORY_IMAGE*>(context);
    if (offset < 0 || static_cast<uint64_t>(offset) > image.size || length > image.size - offset) {
        Broken("a read outside the image");
    }
    memcpy(buffer, image.data + offset, length);
    return static_cast<int64_t>(length);
}

// The source keeps the address of `image`, which must outlive every read made through it.
DISC_SOURCE SourceOf(const MEMORY_IMAGE& image) {
    return DISC_SOURCE{&image, static_cast<int64_t>(image.size), ReadMemory};
}

// In the order of `files` in a layout and a plan, as one index serves all three.
const char* const kNames[kDiscFiles] = {"DDS3.DDT", "DDS3.IMG"};

// Order and division count: the same bytes split into other extents are not the same.
bool SameExtents(const std::vector<DISC_EXTENT>& a, const std::vector<DISC_EXTENT>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].offset != b[i].offset || a[i].length != b[i].length) return false;
    }
    return true;
}

// The ends are exclusive, so 10 to 20 and 20 to 25 only touch. An empty range overlaps only when
// strictly inside the other.
bool Overlap(int64_t start, int64_t end, int64_t otherStart, int64_t otherEnd) {
    return start < otherEnd && otherStart < end;
}

// The sectors the file `which` takes in the plan.
void Planned(const DISC_PLAN& plan, int which, int64_t& start, int64_t& end) {
    start = plan.files[which].sector;
    end = start + SectorsOf(plan.files[which].size);
}

// Builds the image `plan` makes of `original`, applying its pieces over a copy, the two
// files' bytes a pattern of their own; then reads it again.
void CheckPatchedImage(const MEMORY_IMAGE& original, const DISC_LAYOUT& layout,
                       const DISC_PLAN& plan) {
    const std::vector<DISC_PIECE> pieces = PlannedPieces(layout, plan);
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (const DISC_PIECE& piece : pieces) {
        if (piece.length < 0 || piece.offset < 0 ||
            piece.offset + piece.length > plan.imageLength) {
            Broken("a piece outside the new image");
        }
        if (piece.kind == PIECE::bytes &&
            static_cast<int64_t>(piece.bytes.size()) != piece.length) {
            Broken("a piece of another length than its bytes");
        }
        if (piece.kind == PIECE::original &&
            (piece.from < 0 || piece.from + piece.length > layout.map.imageLength)) {
            Broken("a piece of the original outside it");
        }
        spans.emplace_back(piece.offset, piece.offset + piece.length);
    }
    // Once sorted by start, comparing neighbours is enough to find an overlap anywhere.
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second) Broken("pieces that overlap");
    }
    // Plans for images above 64 MiB have their pieces checked but are not built, which bounds the
    // memory one input takes.
    if (plan.imageLength > (int64_t{64} << 20)) return;

    std::vector<uint8_t> image(original.data, original.data + original.size);
    // Room for the longer of the two images; bytes that no piece covers stay the original's, or
    // zero past its end.
    image.resize(static_cast<size_t>(std::max<int64_t>(plan.imageLength, original.size)), 0);
    for (const DISC_PIECE& piece : pieces) {
        uint8_t* at = image.data() + piece.offset;
        const size_t length = static_cast<size_t>(piece.length);
        switch (piece.kind) {
            case PIECE::zeros:
                memset(at, 0, length);
                break;
            case PIECE::bytes:
                memcpy(at, piece.bytes.data(), length);
                break;
            case PIECE::table:
            case PIECE::data:
                for (size_t k = 0; k < length; ++k) {
                    at[k] = static_cast<uint8_t>(k * 7 + (piece.kind == PIECE::table ? 1 : 2));
                }
                break;
            case PIECE::original:
                // Taken from the untouched input, not the copy, so a piece applied earlier cannot
                // have overwritten the source.
                memmove(at, original.data + piece.from, length);
                break;
        }
    }
    // Cut to the planned length before reading, so that a read beyond it is caught by ReadMemory.
    image.resize(static_cast<size_t>(plan.imageLength));

    const MEMORY_IMAGE patched{image.data(), image.size()};
    DISC_LAYOUT again;
    if (ReadDiscLayout(SourceOf(patched), again) != nullptr) Broken("a patched image it refuses");
    DISC_MAP roots;
    if (ReadDisc(SourceOf(patched), false, roots) != nullptr) Broken("a patched image unread");
    for (int i = 0; i < kDiscFiles; ++i) {
        // An empty file has no sectors to find, so only its size is compared.
        if (again.files[i].size != plan.files[i].size ||
            (plan.files[i].size > 0 && again.files[i].sector != plan.files[i].sector)) {
            Broken("a patched file that is not where the plan put it");
        }
        DISC_MEMBER member;
        if (FindDiscMember(roots, kNames[i], member) != MEMBER_FOUND::one ||
            member.size != plan.files[i].size) {
            Broken("a patched file that the roots do not give");
        }
    }
    if (again.map.volumeSectors != plan.volumeSectors) Broken("a volume of another size");
}

}  // namespace

void CheckDiscProperties(const uint8_t* data, size_t size) {
    const MEMORY_IMAGE original{data, size};
    DISC_MAP roots, whole;
    const char* rootsFault = ReadDisc(SourceOf(original), false, roots);
    const char* wholeFault = ReadDisc(SourceOf(original), true, whole);
    // This holds one way only: the whole reading may fail where the roots are readable.
    if (wholeFault == nullptr && rootsFault != nullptr) Broken("roots unread in a whole image");
    if (rootsFault == nullptr && wholeFault == nullptr && roots.treeLeftOut == nullptr) {
        for (const char* name : kNames) {
            DISC_MEMBER a, b;
            const MEMBER_FOUND foundA = FindDiscMember(roots, name, a);
            const MEMBER_FOUND foundB = FindDiscMember(whole, name, b);
            if (foundA != foundB || (foundA == MEMBER_FOUND::one &&
                                     (a.size != b.size || !SameExtents(a.extents, b.extents)))) {
                Broken("the roots and the whole image find another file");
            }
        }
    }

    DISC_LAYOUT layout;
    // Refusing arbitrary bytes is a valid outcome, and without a layout there is nothing to plan.
    if (ReadDiscLayout(SourceOf(original), layout) != nullptr) return;
    for (const SECTOR_RUN& run : layout.used) {
        if (run.end * kDiscSectorSize > static_cast<int64_t>(size))
            Broken("a sector in use past the end");
    }
    const DISC_FILE& table = layout.files[kDiscTable];
    const DISC_FILE& image = layout.files[kDiscData];
    // Table size, then data size: both unchanged, the data grown, the table grown while the data
    // halves, and both empty.
    const int64_t sizes[][kDiscFiles] = {
        {table.size, image.size},
        {table.size, image.size + 5000},
        {table.size + 3000, image.size / 2},
        {0, 0},
    };
    for (const auto& sized : sizes) {
        DISC_PLAN plan;
        if (PlanDiscPatch(layout, sized, plan) != nullptr) continue;
        int64_t start[kDiscFiles], end[kDiscFiles];
        for (int i = 0; i < kDiscFiles; ++i) Planned(plan, i, start[i], end[i]);
        if (Overlap(start[0], end[0], start[1], end[1]))
            Broken("the two files planned over each other");
        for (int i = 0; i < kDiscFiles; ++i) {
            for (const SECTOR_RUN& run : layout.used) {
                if (Overlap(start[i], end[i], run.start, run.end))
                    Broken("a file planned over a sector in use");
            }
        }
        CheckPatchedImage(original, layout, plan);
    }
}
