// The Windows form of the platform: indrive is a drive letter, paths reach the file system
// as the ANSI bytes that are printed, names are read in the system's ANSI code page.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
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

bool NamesDiscImage(const std::string&) {
    return false;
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

bool IsTerminal(FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

int OpenRaw(const std::string& native, bool) {
    const int file = _open(native.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    return file < 0 ? kNoFile : file;
}

int CreateRaw(const std::string& native) {
    const int file =
        _open(native.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
              _S_IREAD | _S_IWRITE);
    return file < 0 ? kNoFile : file;
}

int64_t ReadAt(int file, int64_t offset, char* buffer, size_t length) {
    if (_lseeki64(file, offset, SEEK_SET) != offset) return -1;
    size_t done = 0;
    while (done < length) {
        const size_t ask = length - done < 0x40000000 ? length - done : 0x40000000;
        const int got = _read(file, buffer + done, static_cast<unsigned>(ask));
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

bool WriteAll(int file, const char* data, size_t length) {
    while (length > 0) {
        const size_t ask = length < 0x40000000 ? length : 0x40000000;
        const int put = _write(file, data, static_cast<unsigned>(ask));
        if (put <= 0) return false;
        data += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

int64_t CopyAt(int, int64_t, int, size_t) {
    return 0;  // every copy goes through the process's buffer
}

int64_t RawFileSize(int file) {
    return _filelengthi64(file);
}

bool CloseRaw(int file) {
    return _close(file) == 0;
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
