// The Windows form of the platform: indrive is a drive letter (or a folder), paths reach the
// file system as the ANSI bytes that are printed, names are read in the system's ANSI code
// page.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <vector>

#include "platform/platform.h"

namespace {

volatile LONG g_interrupted = 0;
int g_interruptedStatus = 1;

BOOL WINAPI OnConsoleEvent(DWORD) {
    if (InterlockedExchange(&g_interrupted, 1) != 0) _exit(g_interruptedStatus);
    return TRUE;
}

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// True when the last character of `path` (not the second byte of a double-byte one) is a
// separator.
bool EndsInSeparator(const std::string& path) {
    size_t last = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        last = i;
        if (IsDBCSLeadByte(static_cast<BYTE>(path[i]))) ++i;
    }
    return !path.empty() && last == path.size() - 1 && (path[last] == '\\' || path[last] == '/');
}

}  // namespace

void SetUpProcess(int interruptedStatus) {
    g_interruptedStatus = interruptedStatus;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    SetErrorMode(SEM_FAILCRITICALERRORS);  // a drive without a disc is a failed open
}

bool Interrupted() {
    return g_interrupted != 0;
}

FS_PATH DriveFilePath(const std::string& indrive, const char* fileName) {
    // "E", "E:" and "E:\" all name drive E.
    if (!indrive.empty() && IsDriveLetter(indrive[0]) &&
        (indrive.size() == 1 || indrive.substr(1) == ":" || indrive.substr(1) == ":\\")) {
        const std::string path = indrive.substr(0, 1) + ":\\" + fileName;
        return FS_PATH{path, path};
    }
    // A folder that holds the two files, named as on Linux in the lines.
    const DWORD attributes = GetFileAttributesA(indrive.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return FS_PATH{indrive + ":\\" + fileName,
                       indrive + (EndsInSeparator(indrive) ? "" : "\\") + fileName};
    }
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

bool IsTerminal(FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

int OpenRaw(const std::string& native, bool) {
    const int file = _open(native.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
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

namespace {

std::string ChildOf(const FOLDER_HANDLE& parent, const std::string& name) {
    return parent.native + "\\" + name;
}

bool IdentifyHandle(HANDLE handle, FILE_ID& id, DWORD* attributes) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    id = FILE_ID{info.dwVolumeSerialNumber,
                 static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    if (attributes != nullptr) *attributes = info.dwFileAttributes;
    return true;
}

bool IsRealFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

bool IdentifyFile(int file, FILE_ID& id) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file));
    return handle != INVALID_HANDLE_VALUE && IdentifyHandle(handle, id, nullptr);
}

FILE* StreamOver(int file, const char* mode) {
    return _fdopen(file, mode);
}

FOLDER_HANDLE::FOLDER_HANDLE(FOLDER_HANDLE&& other) noexcept
    : open(other.open), native(std::move(other.native)) {
    other.open = false;
}

FOLDER_HANDLE& FOLDER_HANDLE::operator=(FOLDER_HANDLE&& other) noexcept {
    open = other.open;
    native = std::move(other.native);
    other.open = false;
    return *this;
}

FOLDER_HANDLE::~FOLDER_HANDLE() {}

bool MakeFolders(const std::string& native) {
    for (size_t i = 0; i < native.size(); ++i) {
        if (IsDBCSLeadByte(static_cast<BYTE>(native[i]))) {
            ++i;
        } else if ((native[i] == '\\' || native[i] == '/') && i > 0) {
            CreateDirectoryA(native.substr(0, i).c_str(), nullptr);
        }
    }
    CreateDirectoryA(native.c_str(), nullptr);
    const DWORD attributes = GetFileAttributesA(native.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

FOLDER_HANDLE OpenFolder(const std::string& native) {
    FOLDER_HANDLE folder;
    const DWORD attributes = GetFileAttributesA(native.c_str());
    folder.open = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    folder.native = native;
    return folder;
}

FOLDER_HANDLE OpenChildFolder(const FOLDER_HANDLE& parent, const std::string& name) {
    FOLDER_HANDLE folder;
    folder.native = ChildOf(parent, name);
    folder.open = IsRealFolder(GetFileAttributesA(folder.native.c_str()));
    return folder;
}

ENTRY_KIND InspectChild(const FOLDER_HANDLE& parent, const std::string& name, FILE_ID& id) {
    const std::string path = ChildOf(parent, name);
    // The entry itself: a reparse point is opened, not followed.
    const HANDLE handle =
        CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    if (handle != INVALID_HANDLE_VALUE) {
        if (!IdentifyHandle(handle, id, &attributes)) attributes = INVALID_FILE_ATTRIBUTES;
        CloseHandle(handle);
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        attributes = GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return ENTRY_KIND::none;
        id = FILE_ID{};
    }
    return IsRealFolder(attributes) ? ENTRY_KIND::folder : ENTRY_KIND::other;
}

bool MakeChildFolder(const FOLDER_HANDLE& parent, const std::string& name) {
    return CreateDirectoryA(ChildOf(parent, name).c_str(), nullptr) != 0;
}

bool RemoveChild(const FOLDER_HANDLE& parent, const std::string& name) {
    const std::string path = ChildOf(parent, name);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // A link to a folder is a folder entry of its own; removing it leaves its target.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return RemoveDirectoryA(path.c_str()) != 0;
    }
    return DeleteFileA(path.c_str()) != 0;
}

int CreateChildFile(const FOLDER_HANDLE& parent, const std::string& name, bool& exists) {
    const HANDLE handle = CreateFileA(ChildOf(parent, name).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return kNoFile;
    }
    exists = false;
    const int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (file < 0) CloseHandle(handle);
    return file < 0 ? kNoFile : file;
}

bool RenameChild(const FOLDER_HANDLE& folder, const std::string& from, const std::string& to) {
    return MoveFileExA(ChildOf(folder, from).c_str(), ChildOf(folder, to).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
}

void RemoveChildFile(const FOLDER_HANDLE& folder, const std::string& name) {
    DeleteFileA(ChildOf(folder, name).c_str());
}

bool IsLeadByte(unsigned char byte) {
    return IsDBCSLeadByte(byte) != 0;
}

bool BackslashSeparates() {
    return true;
}

bool NamesCanReachDevices() {
    return true;
}

bool NamesIgnoreCase() {
    return true;
}
