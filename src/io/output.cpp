#include "io/output.h"

#include <utility>

namespace {

// How many folders of the tree stay open at once.
const size_t kOpenFolders = 16;

bool IsKnown(const FILE_ID& id) {
    return id.volume != 0 || id.index != 0;
}

// The handle of the tree's folder `folder`, opened by name from the output folder down,
// never through a link. The reference holds until the next call.
const FOLDER_HANDLE& FolderOf(OUTPUT_TREE& tree, int32_t folder) {
    if (folder == kOutputFolder) return tree.root;
    for (size_t i = 0; i < tree.open.size(); ++i) {
        if (tree.open[i].first == folder) {
            if (i != 0) std::swap(tree.open[i], tree.open[0]);
            return tree.open[0].second;
        }
    }
    const TREE_FOLDER& entry = tree.folders[static_cast<size_t>(folder)];
    const FOLDER_HANDLE& parent = FolderOf(tree, entry.parent);
    FOLDER_HANDLE handle = parent.IsOpen() ? OpenChildFolder(parent, entry.name) : FOLDER_HANDLE{};
    if (tree.open.size() == kOpenFolders) tree.open.pop_back();
    tree.open.insert(tree.open.begin(), {folder, std::move(handle)});
    return tree.open[0].second;
}

}  // namespace

void AddOwnFile(std::vector<OWN_FILE>& own, int file, const std::string& shown) {
    FILE_ID id;
    if (file != kNoFile && IdentifyFile(file, id) && IsKnown(id)) {
        own.push_back(OWN_FILE{id, shown});
    }
}

const OWN_FILE* FindOwnFile(const std::vector<OWN_FILE>& own, const FILE_ID& id) {
    if (!IsKnown(id)) return nullptr;
    for (const OWN_FILE& file : own) {
        if (file.id == id) return &file;
    }
    return nullptr;
}

bool OpenOutputTree(const std::string& native, OUTPUT_TREE& tree) {
    tree.root = OpenFolder(native);
    if (!tree.root.IsOpen() && MakeFolders(native)) tree.root = OpenFolder(native);
    return tree.root.IsOpen();
}

int32_t MakeTreeFolder(OUTPUT_TREE& tree, int32_t parent, const std::string& name) {
    const int32_t folder = static_cast<int32_t>(tree.folders.size());
    tree.folders.push_back(TREE_FOLDER{parent, name});
    const FOLDER_HANDLE& in = FolderOf(tree, parent);
    if (!in.IsOpen() || MakeChildFolder(in, name)) return folder;
    FILE_ID id;
    if (InspectChild(in, name, id) == ENTRY_KIND::other && FindOwnFile(tree.own, id) == nullptr &&
        RemoveChild(in, name)) {
        MakeChildFolder(in, name);
    }
    return folder;
}

MADE_FILE MakeTreeFile(OUTPUT_TREE& tree, int32_t folder, const std::string& name, size_t tag) {
    MADE_FILE made;
    const FOLDER_HANDLE& in = FolderOf(tree, folder);
    if (!in.IsOpen()) return made;
    // Only where the name is taken is anything looked at; a second try that finds it
    // taken again gives up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool exists = false;
        const int file = CreateChildFile(in, name, exists);
        if (file != kNoFile) {
            made.file = OPEN_FILE(file);
            FILE_ID id;
            if (IdentifyFile(file, id) && IsKnown(id)) tree.made[id] = tag;
            return made;
        }
        if (!exists) return made;
        FILE_ID id;
        const ENTRY_KIND kind = InspectChild(in, name, id);
        if (kind == ENTRY_KIND::folder) return made;
        if (kind == ENTRY_KIND::other) {
            made.sameAs = FindOwnFile(tree.own, id);
            if (made.sameAs != nullptr) return made;
            const auto earlier = IsKnown(id) ? tree.made.find(id) : tree.made.end();
            if (earlier != tree.made.end()) {
                made.replacedMade = true;
                made.replaced = earlier->second;
                tree.made.erase(earlier);
            }
            if (!RemoveChild(in, name)) return made;
        }
    }
    return made;
}

OPEN_FILE CreateNewFile(const FOLDER_HANDLE& folder, const std::string& name) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool exists = false;
        const int file = CreateChildFile(folder, name, exists);
        if (file != kNoFile) return OPEN_FILE(file);
        FILE_ID id;
        if (!exists || InspectChild(folder, name, id) == ENTRY_KIND::folder ||
            !RemoveChild(folder, name)) {
            break;
        }
    }
    return OPEN_FILE();
}
