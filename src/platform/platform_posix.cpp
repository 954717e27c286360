// The POSIX form of the platform: indrive names a folder, native paths join with '/',
// names are read in code page 932 whatever the locale says.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

FS_PATH DriveFilePath(const std::string& indrive, const char* fileName) {
    return FS_PATH{indrive + ":\\" + fileName, indrive + "/" + fileName};
}

FS_PATH CurrentDirFilePath(const char* fileName) {
    return FS_PATH{fileName, fileName};
}

bool NamesDiscImage(const std::string& indrive) {
    struct stat info;
    return stat(indrive.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

FS_PATH ChildPath(const FS_PATH& parent, const char* name, size_t length) {
    FS_PATH child;
    child.shown.reserve(parent.shown.size() + 1 + length);
    child.shown.append(parent.shown).append(1, '\\').append(name, length);
    child.native.reserve(parent.native.size() + 1 + length);
    child.native.append(parent.native).append(1, '/').append(name, length);
    return child;
}

bool GetCurrentDir(std::string& dir) {
    dir.resize(256);
    for (;;) {
        if (getcwd(&dir[0], dir.size()) != nullptr) {
            dir.resize(dir.find('\0'));
            return true;
        }
        if (errno != ERANGE) return false;
        dir.resize(dir.size() * 2);
    }
}

void CreateFolder(const std::string& native) {
    mkdir(native.c_str(), 0777);
}

FILE* OpenFile(const std::string& native, const char* mode) {
    FILE* file = fopen(native.c_str(), mode);
    if (file == nullptr || mode[0] != 'r') return file;
    // A folder opens for reading here, though not on every system; it is no file to read.
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        fclose(file);
        return nullptr;
    }
    return file;
}

bool IsTerminal(FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

int OpenRaw(const std::string& native, bool sequential) {
    const int file = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return kNoFile;
    struct stat info;
    if (fstat(file, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(file);
        return kNoFile;
    }
    if (sequential) posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

int CreateRaw(const std::string& native) {
    const int file = open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return file < 0 ? kNoFile : file;
}

int64_t ReadAt(int file, int64_t offset, char* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(file, buffer + done, length - done, offset + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

bool WriteAll(int file, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t put = write(file, data, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

int64_t CopyAt(int from, int64_t offset, int to, size_t length) {
    // Once the system has said it cannot copy this way, it is not asked again.
    static bool systemCopies = true;
    if (!systemCopies) return 0;
    loff_t at = offset;
    for (;;) {
        const ssize_t copied = copy_file_range(from, &at, to, nullptr, length, 0);
        if (copied >= 0) return copied;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            systemCopies = false;
        }
        return 0;
    }
}

int64_t RawFileSize(int file) {
    struct stat info;
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return info.st_size;
}

bool CloseRaw(int file) {
    return close(file) == 0;
}

bool ListFolder(const std::string& native, std::vector<FOLDER_ITEM>& items) {
    DIR* dir = opendir(native.c_str());
    if (dir == nullptr) return false;
    items.clear();
    bool whole = true;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            whole = errno == 0;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info;
        if (lstat((native + "/" + name).c_str(), &info) != 0) {
            whole = false;
            break;
        }
        FOLDER_ITEM item{name, ITEM_KIND::other, 0};
        if (S_ISREG(info.st_mode)) {
            item.kind = ITEM_KIND::file;
            item.size = info.st_size;
        } else if (S_ISDIR(info.st_mode)) {
            item.kind = ITEM_KIND::folder;
        } else if (S_ISLNK(info.st_mode)) {
            item.kind = ITEM_KIND::link;
        }
        items.push_back(std::move(item));
    }
    closedir(dir);
    return whole;
}

bool RenameOver(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

void RemoveFile(const std::string& native) {
    unlink(native.c_str());
}

bool IsLeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool NamesCanReachDevices() {
    return false;
}
