// The Windows form of the platform: indrive is a drive letter, paths reach the file system
// as the ANSI bytes that are printed, names are read in the system's ANSI code page.
#include <windows.h>

#include <vector>

#include "platform/platform.h"

FS_PATH DriveFilePath(const std::string& indrive, const char* fileName) {
    const std::string path = indrive + ":\\" + fileName;
    return FS_PATH{path, path};
}

FS_PATH CurrentDirFilePath(const char* fileName) {
    return FS_PATH{fileName, fileName};
}

FS_PATH ChildPath(const FS_PATH& parent, const char* name, size_t length) {
    FS_PATH child;
    child.shown.reserve(parent.shown.size() + 1 + length);
    child.shown.append(parent.shown).append(1, '\\').append(name, length);
    child.native = child.shown;
    return child;
}

bool GetCurrentDir(std::string& dir) {
    std::vector<char> buffer(1024);
    DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length >= buffer.size()) {
        // Too long for the buffer: the call gave the size it needs, its zero byte included.
        buffer.resize(length);
        length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length >= buffer.size()) return false;
    }
    if (length == 0) return false;
    dir.assign(buffer.data(), length);
    return true;
}

void CreateFolder(const std::string& native) {
    CreateDirectoryA(native.c_str(), nullptr);
}

FILE* OpenFile(const std::string& native, const char* mode) {
    return fopen(native.c_str(), mode);
}

bool SeekFile(FILE* file, int64_t offset) {
    return _fseeki64(file, offset, SEEK_SET) == 0;
}

bool MeasureFile(FILE* file, int64_t& size) {
    if (_fseeki64(file, 0, SEEK_END) != 0) return false;
    const int64_t end = _ftelli64(file);
    if (end < 0 || _fseeki64(file, 0, SEEK_SET) != 0) return false;
    size = end;
    return true;
}

bool ListFolder(const std::string& native, std::vector<FOLDER_ITEM>& items) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((native + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    items.clear();
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        FOLDER_ITEM item{name, ITEM_KIND::file, 0};
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            item.kind = ITEM_KIND::link;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            item.kind = ITEM_KIND::folder;
        } else {
            item.size = static_cast<int64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
        }
        items.push_back(std::move(item));
    } while (FindNextFileA(search, &found));
    const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return whole;
}

bool RenameOver(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void RemoveFile(const std::string& native) {
    DeleteFileA(native.c_str());
}

bool IsLeadByte(unsigned char byte) {
    return IsDBCSLeadByte(byte) != 0;
}

bool NamesCanReachDevices() {
    return true;
}
