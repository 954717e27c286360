// The disc image reader of a build without libiso9660: it reads none.
#include "io/archive.h"

bool ReadsDiscImages() {
    return false;
}

void FindInDiscImage(const std::string&, const std::vector<const char*>& names,
                     std::vector<std::vector<EXTENT>>& extents, std::vector<std::string>& reasons) {
    extents.assign(names.size(), {});
    reasons.assign(names.size(), kNoDiscImage);
}
