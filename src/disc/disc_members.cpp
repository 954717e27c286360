#include "disc/disc_members.h"

#include <string>

#include "names/names.h"

namespace {

// One file of a tree's root folder: its records joined, and its names.
struct ROOT_FILE {
    std::vector<size_t> records;
    std::vector<DISC_EXTENT> extents;
    int64_t size = 0;
};

// The bytes `extents` give, as trees are compared: without empty extents, those that follow
// each other on sector boundaries as one.
std::vector<DISC_EXTENT> Joined(const std::vector<DISC_EXTENT>& extents) {
    std::vector<DISC_EXTENT> joined;
    for (const DISC_EXTENT& extent : extents) {
        if (extent.length == 0) continue;
        if (!joined.empty() && joined.back().offset + joined.back().length == extent.offset &&
            joined.back().length % kDiscSectorSize == 0) {
            joined.back().length += extent.length;
        } else {
            joined.push_back(extent);
        }
    }
    return joined;
}

bool SameBytes(const std::vector<DISC_EXTENT>& a, const std::vector<DISC_EXTENT>& b) {
    const std::vector<DISC_EXTENT> x = Joined(a), y = Joined(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i].offset != y[i].offset || x[i].length != y[i].length) return false;
    }
    return true;
}

// The files of the root folder of `tree`: the records in folder order, those of one file
// over several extents joined (the same name, each but the last flagged as going on).
std::vector<ROOT_FILE> RootFiles(const DISC_MAP& map, int tree) {
    std::vector<ROOT_FILE> files;
    bool goesOn = false;
    for (size_t r = 0; r < map.records.size(); ++r) {
        const DISC_RECORD& record = map.records[r];
        if (record.tree != tree || !record.inRoot) continue;
        const DISC_EXTENT extent{record.sector * kDiscSectorSize, record.size};
        if (goesOn && map.records[files.back().records.back()].name == record.name) {
            files.back().records.push_back(r);
            files.back().extents.push_back(extent);
            files.back().size += record.size;
        } else {
            files.push_back(ROOT_FILE{{r}, {extent}, record.size});
        }
        goesOn = (record.flags & 0x80) != 0;
    }
    return files;
}

// What one tree says of the name: how many of its files have it, and the first.
struct NAMED {
    int count = 0;
    const ROOT_FILE* file = nullptr;
    int udfFile = -1;
};

void Count(NAMED& named, const ROOT_FILE* file) {
    if (++named.count == 1) named.file = file;
}

}  // namespace

MEMBER_FOUND FindDiscMember(const DISC_MAP& map, const char* name, DISC_MEMBER& member) {
    const std::string wanted = ComparedDiscName(name, false);
    std::vector<std::vector<ROOT_FILE>> trees;
    for (int t = 0; t < map.trees; ++t) trees.push_back(RootFiles(map, t));
    std::vector<NAMED> said;
    for (int t = 0; t < map.trees; ++t) {
        NAMED named;
        for (const ROOT_FILE& file : trees[t]) {
            if (ComparedDiscName(map.records[file.records[0]].name, true) == wanted) {
                Count(named, &file);
            }
        }
        said.push_back(named);
        if (t != 0 || !map.rockRidge) continue;
        // Rock Ridge's names of the same records; a record without one keeps its own.
        NAMED rock;
        for (const ROOT_FILE& file : trees[0]) {
            const DISC_RECORD& first = map.records[file.records[0]];
            const std::string given = first.hasRockName ? ComparedDiscName(first.rockName, false)
                                                        : ComparedDiscName(first.name, true);
            if (given == wanted || given == wanted + ";1") Count(rock, &file);
        }
        said.push_back(rock);
    }
    std::vector<ROOT_FILE> udf;
    if (map.udf) {
        NAMED named;
        udf.reserve(map.udfFiles.size());
        for (size_t f = 0; f < map.udfFiles.size(); ++f) {
            const DISC_UDF_FILE& file = map.udfFiles[f];
            if (!file.inRoot || ComparedDiscName(file.name, false) != wanted) continue;
            udf.push_back(
                ROOT_FILE{{}, file.entry.extents, static_cast<int64_t>(file.entry.length)});
            Count(named, &udf.back());
            if (named.count == 1) named.udfFile = static_cast<int>(f);
        }
        said.push_back(named);
    }

    bool anyNames = false;
    for (const NAMED& named : said) {
        if (named.count > 1) return MEMBER_FOUND::several;
        if (named.count == 1) anyNames = true;
    }
    if (!anyNames) return MEMBER_FOUND::none;
    const ROOT_FILE* agreed = said[0].file;
    if (agreed == nullptr) return MEMBER_FOUND::disagree;
    member = DISC_MEMBER();
    member.extents = agreed->extents;
    member.size = agreed->size;
    for (const NAMED& named : said) {
        if (named.file == nullptr || named.file->size != agreed->size ||
            !SameBytes(named.file->extents, agreed->extents)) {
            return MEMBER_FOUND::disagree;
        }
        if (named.udfFile >= 0) member.udfFile = named.udfFile;
        for (const size_t r : named.file->records) {
            bool known = false;
            for (const size_t k : member.records) known = known || k == r;
            if (!known) member.records.push_back(r);
        }
    }
    return MEMBER_FOUND::one;
}
