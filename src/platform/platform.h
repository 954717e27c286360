// The operating system as varnlake sees it, and nothing more: how a path reaches the file
// system, the current directory, folders, the system calls that read, write and copy files,
// and the code page that names are read in. One form per system (platform_posix.cpp,
// platform_windows.cpp); nothing outside this folder includes an operating-system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// Sets the process up for a run that nobody watches: the first interrupt (SIGINT, SIGTERM or
// SIGHUP, a terminal closed or a session lost; on Windows Ctrl-C, Ctrl-Break, the console
// closing, the user logging off or the system shutting down) only sets the flag that
// Interrupted gives, so that the run stops at its next safe point; a second writes out what
// the streams hold and ends the process with `interruptedStatus`. On Windows, where the
// system ends a process a few seconds after its console closes, the handler of those
// events waits for the run to end (RunEnds) within them. Output to a closed pipe fails as a
// write error instead of ending the process, and Windows shows no error box for a drive
// without a disc. Threads started afterwards get a small stack (kThreadStackBytes), so that
// where the process may hold little memory, the workers leave it to the run.
void SetUpProcess(int interruptedStatus);

// The stack of each thread the run starts: what its deepest calls need, with room.
const size_t kThreadStackBytes = size_t{1} << 20;

// True once an interrupt has come.
bool Interrupted();

// Says that the run has ended and written out what it had to: a console that closed may go.
void RunEnds();

// Writes out what the streams hold and ends the process at once with `status`, whatever
// other threads are doing (a read of a medium that does not return). For a run that has
// written its last lines.
[[noreturn]] void EndProcess(int status);

// The path of one of the archive's two files on the drive that indrive names: shown as
// indrive + ":\" + fileName, whatever this system calls that place natively. On Windows a
// drive may also be named "E:" or "E:\" (shown as "E:\" + fileName), and a folder by its
// path.
FS_PATH DriveFilePath(const FS_PATH& indrive, const char* fileName);

// The command line `argv` (its `argc` arguments, the program's path first) as paths: on
// Windows read in its wide form, so that the system's own name of each is whole whatever
// the ANSI code page (shown in code page 932); elsewhere their bytes.
std::vector<FS_PATH> ProgramArguments(int argc, char** argv);

// A path of the same form for a file in the current directory, shown as fileName alone.
FS_PATH CurrentDirFilePath(const char* fileName);

// True where indrive names a disc image rather than a drive or a folder: a regular file, and
// on POSIX a block device too (a disc in its drive, a loop device); on Windows never a drive
// letter in any of its forms ("E", "E:", "E:\").
bool NamesDiscImage(const std::string& indrive);

// True where a backslash separates the names of a path (Windows); elsewhere it is a byte
// like any other, which a name may hold.
bool BackslashSeparates();

// The path of a child: one backslash and `name.shown` in the shown form, one native
// separator and `name.native` in the native form.
FS_PATH ChildPath(const FS_PATH& parent, const FS_PATH& name);

// How this system holds the names of files, once SelectLocale has chosen: as bytes (a POSIX
// locale that is no UTF-8, such as C), as UTF-8 text (a POSIX UTF-8 locale), or as UTF-16
// text (Windows, whatever the ANSI code page), which the program holds in UTF-8.
enum class NAME_SYSTEM { bytes, utf8, wide };

// Selects the user's locale for every category and gives how names are held under it.
NAME_SYSTEM SelectLocale();

// Code page 932 `bytes` as UTF-8, by the system's converter (iconv; MultiByteToWideChar).
// Gives false where some of them are no code page 932. This and the two below keep one
// converter each for the process (iconv's hold state): names are converted by one thread
// at a time, the one that walks the table or scans the tree.
bool Cp932ToUtf8(const std::string& bytes, std::string& utf8);

// UTF-8 `utf8` as code page 932, no character taken for another. Gives false where a
// character has no form there.
bool Utf8ToCp932(const std::string& utf8, std::string& bytes);

// True where `text` is UTF-8 as the system's converter reads it.
bool IsUtf8Text(const std::string& text);

// The path `native` with its last name as the system makes it: Windows leaves out the dots
// and spaces that end a name it makes (but those of "." and ".."), so that the paths below it
// name what is there; elsewhere as it is.
std::string AsTheSystemMakesIt(const std::string& native);

// The name `native` of a file on this system as the lines show it: on Windows in code page
// 932, '?' for a character it cannot hold, as ProgramArguments shows the command line;
// elsewhere its bytes.
std::string ShownNativeName(const std::string& native);

// How this system's programs end their file names: ".exe" on Windows, nothing elsewhere.
const char* ProgramSuffix();

// Stores the current directory of the process in `dir`, of whatever length, in both forms.
// Gives false, leaving `dir` unspecified, when the system cannot tell it (the folder was
// deleted).
bool GetCurrentDir(FS_PATH& dir);

// Writes `length` bytes of text to `stream`. Where the stream is a console that shows text
// rather than bytes (Windows), it is written as code page 932 text, whatever the console's
// code page; elsewhere the bytes go as they are.
void WriteText(FILE* stream, const char* data, size_t length);

// True when `stream` goes to a terminal, where a person reads each line as it comes (on
// Windows a console: not NUL, which is a device but no console).
bool IsTerminal(FILE* stream);

// True when `stream` goes to a pipe or a socket: to another program, which may write to the
// same terminal as this one.
bool IsPipe(FILE* stream);

// How many columns the terminal that `stream` goes to has now; 0 where it cannot tell.
int TerminalColumns(FILE* stream);

// True where the console is the program's own, made for it alone (Windows, started from
// Explorer by a double-click or a drop): it closes as the program ends. False elsewhere.
bool ConsoleIsOwn();

// Waits until a key is pressed on the program's own console (ConsoleIsOwn); returns at once
// where there is none.
void WaitForKey();

// Why the call of this thread that failed last failed, as the lines tell it.
enum class FAULT_KIND {
    none,
    missing,   // no such file or folder (or a name the system cannot hold)
    denied,    // permission denied
    noSpace,   // no space left on the disk
    quota,     // the user's disk quota is reached
    readOnly,  // a read-only file system
    notReady,  // a drive without a disc
    folder,    // a folder, where a file was wanted
    notAFile,  // a pipe, a socket or a device that is no disc
    badName,   // a name the file system cannot hold (an exFAT or FAT stick, under LC_ALL=C)
    other,
};
struct FAULT {
    FAULT_KIND kind = FAULT_KIND::none;
    int code = 0;  // the system's number for it (errno, GetLastError)
};

// The fault of the call of this thread that failed last (errno, GetLastError).
FAULT LastFault();

// The system's own words for the fault `code` (strerror, FormatMessage), for a kind of
// fault that has no words of the program's.
std::string SystemMessage(int code);

// Files read and written without a stream's buffer, for copying large amounts: a file
// descriptor, or kNoFile.
const int kNoFile = -1;

// Opens the file at `native` to read: a regular file or a block device, never a folder, a
// FIFO, a socket or a character device (nor waits for one); `sequential` tells the system
// that it will be read from start to end. Gives kNoFile when it cannot be opened.
int OpenRaw(const std::string& native, bool sequential);

// Reads `length` bytes at `offset` of `file` into `buffer`. Gives how many were read,
// fewer only where the file ends, or -1 when the file cannot be read there.
int64_t ReadAt(int file, int64_t offset, char* buffer, size_t length);

// Reads up to `length` bytes at `offset` of `file` into `buffer`. Gives how many were read
// before the file ends or a read fails, which `failed` tells.
int64_t ReadUpTo(int file, int64_t offset, char* buffer, size_t length, bool& failed);

// Tells the system again that `file` is read from start to end, as OpenRaw's `sequential`
// does: a read that failed makes it read ahead less, and after the pieces of a failed read
// are read again one by one, it would read one page at a time. Nothing where the system has
// no such advice.
void ReadAheadAgain(int file);

// Reads up to `length` bytes at `offset` of `file` as ReadUpTo does, but only so that the
// system holds them in its cache: where it can (Linux) they never reach the process, and
// `buffer` (of `length` bytes) is not touched; elsewhere they are read into it.
int64_t ReadIntoCache(int file, int64_t offset, char* buffer, size_t length, bool& failed);

// True when the system's cache holds every page of the `length` bytes at `offset` of `file`,
// read whole, so that reading them waits for nothing of the medium; false where it does
// not or cannot tell (Windows).
bool InCache(int file, int64_t offset, size_t length);

// Writes `length` bytes at the position of `file` (the end of what it holds, where only
// this wrote to it; SeekRaw moves it) and moves it past them. Gives false when it cannot
// take them all (a full disk).
bool WriteAll(int file, const char* data, size_t length);

// Writes `length` bytes at `offset` of `file`, whatever its position. Gives false when it
// cannot write them all. Where the next plain write (WriteAll) goes afterwards is
// unspecified: a caller that goes on so sets the position first (SeekRaw).
bool WriteAllAt(int file, int64_t offset, const char* data, size_t length);

// Sets the position of `file`, where WriteAll and CopyAt write next, to `offset` bytes from
// its start. Gives false when it cannot.
bool SeekRaw(int file, int64_t offset);

// The position of `file`: where WriteAll would write next, or -1 when it has none.
int64_t RawPosition(int file);

// Has the system copy up to `length` bytes from `offset` of `from` to the position of `to`
// (as WriteAll writes), without their passing through the process. Gives how many it copied; 0 when
// it copied none, for whatever reason (the file ends, a fault, a system or file system that cannot
// copy this way), and the caller then reads and writes the rest itself, which tells what
// the fault is.
int64_t CopyAt(int from, int64_t offset, int to, size_t length);

// Makes the empty file `to` (open to write) share every block of the whole file `from` with
// it, as a file system with reflinks does (Linux: FICLONE on btrfs, XFS); `to` then holds
// `from`'s bytes. Gives false, with `to` as it was, where the system or file system cannot.
bool CloneWholeFile(int from, int to);

// The length of the regular file or block device `file`, or -1 when it has none that can be
// read whole (a pipe).
int64_t RawFileSize(int file);

// What tells that a file was written: its length, and the times it was last written and
// last changed (POSIX's mtime and ctime; Windows' last write and change times), in the
// system's own units.
struct FILE_STAMP {
    int64_t size = -1;
    int64_t written = 0;
    int64_t changed = 0;
};

// The stamp of the open file `file`. Gives false when the system cannot tell it.
bool StampFile(int file, FILE_STAMP& stamp);

// Makes the file `file` (open to write) `length` bytes long: cut there, or grown with zeros.
// Gives false when it cannot.
bool SetFileLength(int file, int64_t length);

// Closes `file`. Gives false when what was written could not be kept.
bool CloseRaw(int file);

// Has the system put what was written to `file` on the disk before it gives. Gives false when
// it could not (a fault of the disk, or a full one that found out only now).
bool FlushFile(int file);

// Has the system begin to put what was written to `file` on the disk, without waiting for
// it, so that a FlushFile at the end has less left to wait for (Linux: sync_file_range;
// elsewhere nothing).
void StartFlushing(int file);

// What makes a file the file it is on its system, whatever names it has: device and inode
// on POSIX, volume serial number and file index on Windows.
struct FILE_ID {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FILE_ID& other) const {
        return volume == other.volume && index == other.index;
    }
};

// The identity of the open file `file`. Gives false when the system cannot tell it.
bool IdentifyFile(int file, FILE_ID& id);

// The identity of the folder at `native`, following links (the path is the user's). Gives
// false when it names no folder or the system cannot tell.
bool IdentifyFolder(const std::string& native, FILE_ID& id);

// A C stream over the open file `file` (mode "wb"), which it then owns. Gives null when
// none can be made.
FILE* StreamOver(int file, const char* mode);

// A folder that entries are made in by name, relative to it: on POSIX an open descriptor,
// so that nothing swapped in on the way redirects what is made in it; on Windows its path,
// with every entry opened without following reparse points.
struct FOLDER_HANDLE {
    FOLDER_HANDLE() = default;
    FOLDER_HANDLE(FOLDER_HANDLE&& other) noexcept;
    FOLDER_HANDLE& operator=(FOLDER_HANDLE&& other) noexcept;
    FOLDER_HANDLE(const FOLDER_HANDLE&) = delete;
    FOLDER_HANDLE& operator=(const FOLDER_HANDLE&) = delete;
    ~FOLDER_HANDLE();
    bool IsOpen() const {
        return open;
    }
    bool open = false;
    int descriptor = kNoFile;  // POSIX
    std::string native;        // Windows: the folder's path
};

// Makes the folder at `native` and any parents it lacks, following links on the way (the
// path is the user's), and appends to `made` each folder it made, parents first. Gives true
// when a folder is there afterwards.
bool MakeFolders(const std::string& native, std::vector<std::string>& made);

// Removes the empty folder at `native`. Gives false when it cannot.
bool RemoveFolder(const std::string& native);

// Opens the folder at `native`, following links. The handle is not open when the path
// names no folder.
FOLDER_HANDLE OpenFolder(const std::string& native);

// Opens the folder `name` in `parent`, never through a link: the handle is not open when
// the entry is no real folder.
FOLDER_HANDLE OpenChildFolder(const FOLDER_HANDLE& parent, const std::string& name);

// What stands at `name` in `parent`, the entry itself and not what a link points at.
enum class ENTRY_KIND { none, folder, other };

// What the path `native` names, following links (the path is the user's): a folder or
// something else, or none with `fault` saying why.
ENTRY_KIND ProbePath(const std::string& native, FAULT& fault);

// The kind of the entry at `name` in `parent`, and in `id` its identity when there is one.
ENTRY_KIND InspectChild(const FOLDER_HANDLE& parent, const std::string& name, FILE_ID& id);

// Makes the folder `name` in `parent`. Gives false when it cannot (something is there).
bool MakeChildFolder(const FOLDER_HANDLE& parent, const std::string& name);

// Removes the entry `name` of `parent` that is no real folder (a file, a link of either
// kind, a FIFO), never what a link points at. Gives false when it cannot.
bool RemoveChild(const FOLDER_HANDLE& parent, const std::string& name);

// Holds on to the entry `name` of `parent` (never what a link points at) without opening it
// to read or write, so that once it is removed, the system frees what it held only when the
// hold is closed (CloseRaw): the removal of a file whose blocks take long to free then costs
// little. Gives kNoFile where it cannot, and where the system holds no entries so (Windows).
int HoldChild(const FOLDER_HANDLE& parent, const std::string& name);

// Creates `name` in `parent` as a new file to write, never opening anything that is there
// already. Gives kNoFile when it cannot, with `exists` set when that is because something
// has the name.
int CreateChildFile(const FOLDER_HANDLE& parent, const std::string& name, bool& exists);

// True when what stands at `name` in `parent` is a regular file (not a link to one), or
// nothing stands there; false for a folder, a link, a FIFO, a device, or what cannot be told.
bool HoldsFileOrNothing(const FOLDER_HANDLE& parent, const std::string& name);

// Moves `from` in `folder` to `to` in the same folder, replacing a file there in one step.
// Gives false when it cannot.
bool RenameChild(const FOLDER_HANDLE& folder, const std::string& from, const std::string& to);

// Has the system put the folder's own entries (what was made, moved or removed in it) on the
// disk before it gives, so that a power cut leaves none older. Gives false when it could
// not; true where its file system cannot be asked, and on Windows, which does nothing here.
bool FlushFolder(const FOLDER_HANDLE& folder);

// Removes the file `name` of `folder`, if there is one.
void RemoveChildFile(const FOLDER_HANDLE& folder, const std::string& name);

// One name in a folder, as the name itself is: a symbolic link is not followed. `system` is
// what Windows marks both hidden and system (Thumbs.db, $RECYCLE.BIN), file or folder
// alike; the POSIX form has none.
enum class ITEM_KIND { file, folder, link, system, other };
struct FOLDER_ITEM {
    std::string name;  // the name's bytes, as the file system holds them
    ITEM_KIND kind;
    int64_t size;  // a file's length in bytes
    FILE_ID id;    // its identity: a folder's on every system, anything's on POSIX
};

// The names in the folder `folder`, without "." and "..", as the file system lists them, in
// no set order. Gives false when it cannot be read.
bool ListChildren(const FOLDER_HANDLE& folder, std::vector<std::string>& names);

// True when the call that failed last on this thread failed for want of descriptors: the
// process holds as many as it may.
bool OutOfDescriptors();

// Lists the folder at `native` into `items`, without "." and "..", in no set order. Gives
// false when the folder cannot be opened or read.
bool ListFolder(const std::string& native, std::vector<FOLDER_ITEM>& items);

// Lists the open folder `folder` as ListFolder does, whatever the length of its path.
bool ListFolderOf(const FOLDER_HANDLE& folder, std::vector<FOLDER_ITEM>& items);

// Opens the file `name` in `parent` to read, as OpenRaw opens a path, never through a link
// (on Windows, by its path).
int OpenChildRaw(const FOLDER_HANDLE& parent, const std::string& name, bool sequential);

// How many threads the machine runs at once.
int ProcessorCount();

// True where the process may take `bytes` more of memory now, as far as its limit on the
// address space (setrlimit's RLIMIT_AS) tells: a range of that size is reserved and given
// back at once, never touched.
bool MemoryFor(size_t bytes);

// How many files and folders the process may hold open at once, after raising its own
// limit to the most the system lets it have.
size_t OpenFileLimit();

// True where an argument that begins with '/' is an option rather than a path (Windows).
bool SlashBeginsOptions();

// True where the file system gives meaning to parts of a single name: device names (CON,
// NUL, COM1, ...) that resolve outside the folder, and ':' (a drive or a stream).
bool NamesCanReachDevices();

// True where the file system takes names that differ only in the case of letters for one
// name (Windows), so that the command line's patterns match ASCII letters in either case.
bool NamesIgnoreCase();

// True where the file system drops the dots and spaces at the end of a name (Windows), so
// that "a.bin." is the file "a.bin".
bool NamesDropTrailingDotsAndSpaces();
