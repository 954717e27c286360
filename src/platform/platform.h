// The operating system as varnlake sees it, and nothing more: how a path reaches the file
// system, the current directory, folders, the system calls that read, write and copy files,
// and the code page that names are read in. One form per system (platform_posix.cpp,
// platform_windows.cpp); nothing outside this folder includes an operating-system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// A path in two forms. `shown` is the byte string that the run prints and logs: drive
// letters and backslashes, the same on every system. `native` is the byte string handed
// to the file system. The two are built side by side and never derived from each other,
// because a double-byte character may end in the byte of a backslash.
struct FS_PATH {
    std::string shown;
    std::string native;
};

// The path of one of the archive's two files on the drive that indrive names: shown as
// indrive + ":\" + fileName, whatever this system calls that place natively.
FS_PATH DriveFilePath(const std::string& indrive, const char* fileName);

// A path of the same form for a file in the current directory, shown as fileName alone.
FS_PATH CurrentDirFilePath(const char* fileName);

// True where indrive names a disc image file rather than a drive or a folder: on POSIX a
// regular file; never on Windows, which mounts disc images as drives itself.
bool NamesDiscImage(const std::string& indrive);

// The path of a child named by `length` bytes of `name`: one backslash and the name in the
// shown form, one native separator and the name in the native form. The name is taken
// unchanged.
FS_PATH ChildPath(const FS_PATH& parent, const char* name, size_t length);

// Stores the current directory of the process in `dir`, of whatever length. Gives false,
// leaving `dir` unspecified, when the system cannot tell it (the folder was deleted).
bool GetCurrentDir(std::string& dir);

// Creates one folder whose parent exists. Whether that worked is not examined: a folder
// that exists already, or cannot be made, leaves the walk to go on.
void CreateFolder(const std::string& native);

// A C stream that closes itself, for files whose close needs no check.
struct FILE_CLOSER {
    void operator()(FILE* file) const {
        fclose(file);
    }
};
using FILE_HANDLE = std::unique_ptr<FILE, FILE_CLOSER>;

// Opens the file at `native` with a C stream mode ("rb" or "wb"). Gives null when it
// cannot be opened, also when the path names a folder.
FILE* OpenFile(const std::string& native, const char* mode);

// True when `stream` goes to a terminal, where a person reads each line as it comes.
bool IsTerminal(FILE* stream);

// Files read and written without a stream's buffer, for copying large amounts: a file
// descriptor, or kNoFile.
const int kNoFile = -1;

// Opens the file at `native` to read, not a folder; `sequential` tells the system that it
// will be read from start to end. Gives kNoFile when it cannot be opened.
int OpenRaw(const std::string& native, bool sequential);

// Creates the file at `native` to write, or empties it if it exists. Gives kNoFile when
// it cannot be created.
int CreateRaw(const std::string& native);

// Reads `length` bytes at `offset` of `file` into `buffer`. Gives how many were read,
// fewer only where the file ends, or -1 when the file cannot be read there.
int64_t ReadAt(int file, int64_t offset, char* buffer, size_t length);

// Writes `length` bytes at the end of what `file` holds. Gives false when it cannot take
// them all (a full disk).
bool WriteAll(int file, const char* data, size_t length);

// Has the system copy up to `length` bytes from `offset` of `from` to the end of `to`
// without their passing through the process. Gives how many it copied; 0 when it copied
// none, for whatever reason (the file ends, a fault, a system or file system that cannot
// copy this way), and the caller then reads and writes the rest itself, which tells what
// the fault is.
int64_t CopyAt(int from, int64_t offset, int to, size_t length);

// The length of the regular file `file`, or -1 when it has none that can be read whole
// (a pipe, a device).
int64_t RawFileSize(int file);

// Closes `file`. Gives false when what was written could not be kept.
bool CloseRaw(int file);

// One name in a folder, as the name itself is: a symbolic link is not followed.
enum class ITEM_KIND { file, folder, link, other };
struct FOLDER_ITEM {
    std::string name;  // the name's bytes, as the file system holds them
    ITEM_KIND kind;
    int64_t size;  // a file's length in bytes
};

// Lists the folder at `native` into `items`, without "." and "..", in no set order. Gives
// false when the folder cannot be opened or read.
bool ListFolder(const std::string& native, std::vector<FOLDER_ITEM>& items);

// Moves the file at `from` to `to`, replacing a file there in one step. Gives false when
// it cannot.
bool RenameOver(const std::string& from, const std::string& to);

// Removes the file at `native`, if there is one.
void RemoveFile(const std::string& native);

// True when `byte` starts a double-byte character in the code page that names are read in
// (code page 932, Shift-JIS, on the discs that the tool serves).
bool IsLeadByte(unsigned char byte);

// True where the file system gives meaning to parts of a single name: device names (CON,
// NUL, COM1, ...) that resolve outside the folder, and ':' (a drive or a stream).
bool NamesCanReachDevices();
