// The disc image reader: ISO 9660 images read with libiso9660, without mounting or copying.
#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <strings.h>

#include <cstring>

#include "io/archive.h"

namespace {

// The library reports what it finds odd in an image on standard error; the run reports
// only its own lines.
void Silent(cdio_log_level_t, const char*) {}

// True when the name in the image is `fileName`: in any case, with or without a version
// (";1") after it.
bool SameIsoName(const char* isoName, const char* fileName) {
    const size_t length = strlen(fileName);
    return strncasecmp(isoName, fileName, length) == 0 &&
           (isoName[length] == '\0' || isoName[length] == ';');
}

}  // namespace

bool ReadsDiscImages() {
    return true;
}

void FindInDiscImage(const std::string& image, const std::vector<const char*>& names,
                     std::vector<std::vector<EXTENT>>& extents) {
    extents.assign(names.size(), {});
    cdio_log_set_handler(Silent);
    iso9660_t* iso = iso9660_open(image.c_str());
    if (iso == nullptr) return;
    CdioList_t* root = iso9660_ifs_readdir(iso, "/");
    if (root != nullptr) {
        CdioListNode_t* node;
        _CDIO_LIST_FOREACH(node, root) {
            const auto* entry = static_cast<const iso9660_stat_t*>(_cdio_list_node_data(node));
            if (entry->type != iso9660_stat_s::_STAT_FILE) continue;
            for (size_t i = 0; i < names.size(); ++i) {
                if (SameIsoName(entry->filename, names[i])) {
                    extents[i].push_back(EXTENT{int64_t{entry->lsn} * ISO_BLOCKSIZE, entry->size});
                }
            }
        }
        iso9660_filelist_free(root);
    }
    iso9660_close(iso);
}
