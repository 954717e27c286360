// The archive's files on POSIX: in the folder that indrive names, or inside the ISO 9660
// disc image file that it names, read with libiso9660 without mounting or copying.
#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/platform.h"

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

// The extents of `fileName` in the root folder of the image at `path`, in order: a file
// over 4 GiB has several entries of its name, one per extent. Gives false when the file is
// no ISO 9660 image or holds no such file.
bool FindInImage(const std::string& path, const char* fileName, std::vector<EXTENT>& extents) {
    cdio_log_set_handler(Silent);
    iso9660_t* image = iso9660_open(path.c_str());
    if (image == nullptr) return false;
    CdioList_t* root = iso9660_ifs_readdir(image, "/");
    if (root != nullptr) {
        CdioListNode_t* node;
        _CDIO_LIST_FOREACH(node, root) {
            const auto* entry = static_cast<const iso9660_stat_t*>(_cdio_list_node_data(node));
            if (entry->type == iso9660_stat_s::_STAT_FILE &&
                SameIsoName(entry->filename, fileName)) {
                extents.push_back(EXTENT{int64_t{entry->lsn} * ISO_BLOCKSIZE, entry->size});
            }
        }
        iso9660_filelist_free(root);
    }
    iso9660_close(image);
    return !extents.empty();
}

}  // namespace

ARCHIVE_MEMBER FindArchiveMember(const std::string& indrive, const char* fileName) {
    struct stat info;
    if (stat(indrive.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ARCHIVE_MEMBER{DriveFilePath(indrive, fileName), {}, true};
    }
    ARCHIVE_MEMBER member{FS_PATH{DriveFilePath(indrive, fileName).shown, indrive}, {}, true};
    member.found = FindInImage(indrive, fileName, member.extents);
    return member;
}
