// The Windows form of the platform: indrive is a drive letter (or a folder). Every file call
// is the wide one: native paths are UTF-8 in the program and UTF-16 at the system, on
// "\\?\" paths where they are long. Names of the table are code page 932 whatever the
// system's ANSI code page; the lines keep their bytes, and a console is given them as text.
// clang-format off
#include <windows.h>  // before the headers that build on it
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <clocale>
#include <vector>

#include "platform/platform.h"

namespace {

const UINT kShiftJis = 932;

volatile LONG g_interrupted = 0;
int g_interruptedStatus = 1;
HANDLE g_runEnded = nullptr;  // set once the run has written out its last lines

// How long the handler of a console that closes (or a logoff, a shutdown) waits for the run
// to end: Windows ends the process itself some five seconds after such an event.
const DWORD kClosingWaitMs = 4500;

// Called on a thread of its own for each event. A second Ctrl-C or Ctrl-Break writes out what
// the streams hold and ends the process; the events after which Windows ends the process
// wait for the run to end first, as far as Windows lets them.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    const bool closing =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    const bool first = InterlockedExchange(&g_interrupted, 1) == 0;
    if (closing) {
        if (g_runEnded != nullptr) WaitForSingleObject(g_runEnded, kClosingWaitMs);
        fflush(nullptr);
        return TRUE;
    }
    if (!first) {
        fflush(nullptr);
        _exit(g_interruptedStatus);
    }
    return TRUE;
}

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// `text` of code page `codePage` (CP_UTF8 or 932) in UTF-16; false when it is no text of
// that code page and `strict` asks for the whole of it.
bool ToWide(UINT codePage, const std::string& text, std::wstring& wide, bool strict) {
    wide.clear();
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered before it.
    if (text.empty()) return true;
    // With the flag, malformed bytes make the call fail; without it, they are replaced and the
    // conversion goes on.
    const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    const int length = static_cast<int>(text.size());
    // The first call only measures, the second fills. Since the length is passed explicitly, no
    // terminating NUL is counted or written.
    const int needed = MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
    if (needed <= 0) return false;
    wide.resize(static_cast<size_t>(needed));
    MultiByteToWideChar(codePage, flags, text.data(), length, &wide[0], needed);
    return true;
}

// Not strict: malformed UTF-8 turns into replacement characters instead of an error, so whoever
// needs to know must ask IsUtf8Text first.
std::wstring Widen(const std::string& utf8) {
    std::wstring wide;
    ToWide(CP_UTF8, utf8, wide, false);
    return wide;
}

// `wide` in code page `codePage`. With `exact`, false when some character has no form there.
bool FromWide(UINT codePage, const std::wstring& wide, std::string& text, bool exact) {
    text.clear();
    if (wide.empty()) return true;
    const int length = static_cast<int>(wide.size());
    BOOL lost = FALSE;
    // Without WC_NO_BEST_FIT_CHARS the system would put look-alike characters in place of missing
    // ones and not report them as lost. For CP_UTF8 the call fails if it is given a pointer for
    // lost characters, so flag and pointer are both left out there.
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL* lostChar = codePage == CP_UTF8 ? nullptr : &lost;
    const int needed =
        WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr, lostChar);
    if (needed <= 0) return false;
    text.resize(static_cast<size_t>(needed));
    WideCharToMultiByte(codePage, flags, wide.data(), length, &text[0], needed, nullptr, lostChar);
    // The text is filled in even when this returns false, with the default character where
    // something was lost.
    return !(exact && lost);
}

std::string Utf8(const std::wstring& wide) {
    std::string text;
    FromWide(CP_UTF8, wide, text, false);
    return text;
}

// A path as the shown form prints it: code page 932, '?' for what it cannot hold.
std::string Shown(const std::wstring& wide) {
    std::string text;
    FromWide(kShiftJis, wide, text, false);
    return text;
}

// The UTF-16 path of `native` for a wide call: as it is where short, else made whole and
// put behind "\\?\", which lifts MAX_PATH.
std::wstring WidePath(const std::string& native) {
    std::wstring wide = Widen(native);
    // 240 lies below both MAX_PATH, 260, and the 248 that CreateDirectoryW accepts, so short paths
    // go through unchanged. A path that already has the prefix must not get it twice.
    if (wide.size() < 240 || wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
    // Behind the prefix the system no longer resolves relative paths, "." and "..", or forward
    // slashes, so GetFullPathNameW has to do it beforehand. Asked with no buffer, it returns the
    // size including the NUL.
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return wide;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
    // On success the length excludes the NUL and is below `needed`; anything else means the path
    // did not fit or the call failed.
    if (length == 0 || length >= needed) return wide;
    full.resize(length);
    // A share needs a form of its own: "\\server\share\x" becomes "\\?\UNC\server\share\x", with
    // its two leading backslashes dropped.
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Gives the attributes of the entry itself, so for a link they are the link's;
// INVALID_FILE_ATTRIBUTES stands for any failure.
DWORD AttributesOf(const std::string& native) {
    return GetFileAttributesW(WidePath(native).c_str());
}

// The comparison has to be there: INVALID_FILE_ATTRIBUTES has all bits set, so a missing path
// would otherwise look like a folder.
bool IsFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Junctions and links to folders carry the folder bit as well; the reparse bit is what tells them
// from folders that hold their own entries.
bool IsRealFolder(DWORD attributes) {
    return IsFolder(attributes) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool EndsInSeparator(const std::string& utf8) {
    return !utf8.empty() && (utf8.back() == '\\' || utf8.back() == '/');
}

}  // namespace

void SetUpProcess(int interruptedStatus) {
    g_interruptedStatus = interruptedStatus;
    g_runEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    SetErrorMode(SEM_FAILCRITICALERRORS);  // a drive without a disc is a failed open
}

bool Interrupted() {
    return g_interrupted != 0;
}

void RunEnds() {
    if (g_runEnded != nullptr) SetEvent(g_runEnded);
}

void EndProcess(int status) {
    fflush(nullptr);
    RunEnds();
    _exit(status);
}

// Tries three readings of indrive in turn: a drive, an existing folder, and otherwise the drive
// form for whatever was given. The shown form always has ":\" between the two parts.
FS_PATH DriveFilePath(const FS_PATH& indrive, const char* fileName) {
    const std::string& given = indrive.shown;
    // "E", "E:" and "E:\" all name drive E.
    if (!given.empty() && IsDriveLetter(given[0]) &&
        (given.size() == 1 || given.substr(1) == ":" || given.substr(1) == ":\\")) {
        // Only the letter is kept, so "E", "E:" and "E:\" with "A.BIN" all give "E:\A.BIN", for
        // the lines and the system alike.
        const std::string path = given.substr(0, 1) + ":\\" + fileName;
        return FS_PATH{path, path};
    }
    // A folder that holds the two files, named as on Linux in the lines.
    if (IsFolder(AttributesOf(indrive.native))) {
        // With the folder "disc" the shown path is "disc:\A.BIN" and the native one "disc\A.BIN";
        // a folder given as "disc\" gets no second separator.
        return FS_PATH{given + ":\\" + fileName,
                       indrive.native + (EndsInSeparator(indrive.native) ? "" : "\\") + fileName};
    }
    return FS_PATH{given + ":\\" + fileName, indrive.native + ":\\" + fileName};
}

// argv has been through the ANSI code page, which may have lost characters, so the arguments are
// taken from the UTF-16 command line instead. If that cannot be split, or splits into another
// number than argc, argv is used as it stands.
std::vector<FS_PATH> ProgramArguments(int argc, char** argv) {
    std::vector<FS_PATH> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr && count == argc) {
        for (int i = 0; i < count; ++i) arguments.push_back(FS_PATH{Shown(wide[i]), Utf8(wide[i])});
    } else {
        for (int i = 0; i < argc; ++i) arguments.push_back(FS_PATH{argv[i], argv[i]});
    }
    // The array and its strings are one block from the system. It can go only after the loop has
    // copied them.
    if (wide != nullptr) LocalFree(wide);
    return arguments;
}

FS_PATH CurrentDirFilePath(const char* fileName) {
    return FS_PATH{fileName, fileName};
}

bool NamesDiscImage(const std::string& indrive) {
    // A drive letter in any form names the drive, whatever file of that name there is.
    if (!indrive.empty() && IsDriveLetter(indrive[0]) &&
        (indrive.size() == 1 || indrive.substr(1) == ":" || indrive.substr(1) == ":\\")) {
        return false;
    }
    const DWORD attributes = AttributesOf(indrive);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

FS_PATH ChildPath(const FS_PATH& parent, const FS_PATH& name) {
    FS_PATH child;
    child.shown.reserve(parent.shown.size() + 1 + name.shown.size());
    child.shown.append(parent.shown).append(1, '\\').append(name.shown);
    child.native.reserve(parent.native.size() + 1 + name.native.size());
    child.native.append(parent.native).append(1, '\\').append(name.native);
    return child;
}

// Names reach the system as UTF-16 whatever the locale, so the answer does not depend on it.
NAME_SYSTEM SelectLocale() {
    setlocale(LC_ALL, "");
    return NAME_SYSTEM::wide;
}

// Strict, so bytes that are not valid in code page 932 give false, and `utf8` is then left as it
// was.
bool Cp932ToUtf8(const std::string& bytes, std::string& utf8) {
    std::wstring wide;
    if (!ToWide(kShiftJis, bytes, wide, true)) return false;
    utf8 = Utf8(wide);
    return true;
}

bool Utf8ToCp932(const std::string& utf8, std::string& bytes) {
    std::wstring wide;
    if (!ToWide(CP_UTF8, utf8, wide, true)) return false;
    // The characters that a Mac, a pasted list or an input method gives for seven of code
    // page 932's, which Windows knows only by their other forms: iconv takes both, and so
    // the same names pack on either system.
    for (wchar_t& c : wide) {
        // clang-format off
        switch (c) {
            case 0x301C: c = 0xFF5E; break;  // WAVE DASH, 0x81 0x60
            case 0x2016: c = 0x2225; break;  // DOUBLE VERTICAL LINE, 0x81 0x61
            case 0x2212: c = 0xFF0D; break;  // MINUS SIGN, 0x81 0x7C
            case 0x00A2: c = 0xFFE0; break;  // CENT SIGN, 0x81 0x91
            case 0x00A3: c = 0xFFE1; break;  // POUND SIGN, 0x81 0x92
            case 0x00AC: c = 0xFFE2; break;  // NOT SIGN, 0x81 0xCA
            case 0x2014: c = 0x2015; break;  // EM DASH, 0x81 0x5C
            default: break;
        }
        // clang-format on
    }
    return FromWide(kShiftJis, wide, bytes, true);
}

bool IsUtf8Text(const std::string& text) {
    std::wstring wide;
    return ToWide(CP_UTF8, text, wide, true);
}

// Win32 drops dots and spaces from the end of a name, so this gives the name a file would really
// get. Only the last part of the path is looked at: "a.\b.. " becomes "a.\b", with the dot after
// "a" kept.
std::string AsTheSystemMakesIt(const std::string& native) {
    const size_t separator = native.find_last_of("\\/:");
    const size_t start = separator == std::string::npos ? 0 : separator + 1;
    if (native.find_first_not_of('.', start) == std::string::npos) return native;  // . and ..
    // Stopping at `start` keeps the loop from eating into the separator and the folders before it.
    size_t end = native.size();
    while (end > start && (native[end - 1] == '.' || native[end - 1] == ' ')) --end;
    return native.substr(0, end);
}

const char* ProgramSuffix() {
    return ".exe";
}

// The first call gives the size with the NUL, the second the length without it. If another thread
// moves to a longer directory in between, length >= needed catches it and the result is false.
bool GetCurrentDir(FS_PATH& dir) {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return false;
    std::wstring wide(needed, L'\0');
    const DWORD length = GetCurrentDirectoryW(needed, &wide[0]);
    if (length == 0 || length >= needed) return false;
    wide.resize(length);
    dir = FS_PATH{Shown(wide), Utf8(wide)};
    return true;
}

// A console gets UTF-16, so Japanese text appears right whatever its code page; files and pipes
// get the original bytes. Each call is converted on its own, so a two-byte character must not be
// split between two calls.
void WriteText(FILE* stream, const char* data, size_t length) {
    const DWORD which = stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    const HANDLE console = GetStdHandle(which);
    DWORD mode = 0;
    std::wstring wide;
    // GetConsoleMode fails on a handle that is not a console, which is how redirected output is
    // told apart.
    if ((stream == stdout || stream == stderr) && GetConsoleMode(console, &mode) &&
        ToWide(kShiftJis, std::string(data, length), wide, false)) {
        // WriteConsoleW goes past the stream's buffer, so text still waiting there must be written
        // first or it would appear after this.
        fflush(stream);
        DWORD written = 0;
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    fwrite(data, 1, length, stream);
}

namespace {

HANDLE StandardHandle(FILE* stream) {
    if (stream == stdout) return GetStdHandle(STD_OUTPUT_HANDLE);
    if (stream == stderr) return GetStdHandle(STD_ERROR_HANDLE);
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

bool IsTerminal(FILE* stream) {
    // NUL is a character device, which _isatty takes for a console.
    DWORD mode = 0;
    return GetConsoleMode(StandardHandle(stream), &mode) != 0;
}

bool IsPipe(FILE* stream) {
    return GetFileType(StandardHandle(stream)) == FILE_TYPE_PIPE;
}

int TerminalColumns(FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(StandardHandle(stream), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool ConsoleIsOwn() {
    // A console made for this program alone lists this process only; cmd or PowerShell would
    // be on the list too.
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

void WaitForKey() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) return;
    FlushConsoleInputBuffer(input);
    for (;;) {
        INPUT_RECORD record;
        DWORD read = 0;
        if (!ReadConsoleInputW(input, &record, 1, &read) || read == 0) return;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
    }
}

FAULT LastFault() {
    const DWORD code = GetLastError();
    FAULT fault{FAULT_KIND::other, static_cast<int>(code)};
    switch (code) {
        case ERROR_SUCCESS:
            fault.kind = FAULT_KIND::none;
            break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_DRIVE:
        case ERROR_DIRECTORY:
            fault.kind = FAULT_KIND::missing;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            fault.kind = FAULT_KIND::denied;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            fault.kind = FAULT_KIND::noSpace;
            break;
        case 1295:  // ERROR_DISK_QUOTA_EXCEEDED
            fault.kind = FAULT_KIND::quota;
            break;
        case ERROR_WRITE_PROTECT:
            fault.kind = FAULT_KIND::readOnly;
            break;
        case ERROR_NOT_READY:
            fault.kind = FAULT_KIND::notReady;
            break;
        case ERROR_BAD_FILE_TYPE:
            fault.kind = FAULT_KIND::notAFile;
            break;
        default:
            break;
    }
    return fault;
}

std::string SystemMessage(int code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring wide = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
    if (text != nullptr) LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) {
        wide.pop_back();
    }
    return wide.empty() ? "system error " + std::to_string(code) : Shown(wide);
}

int OpenRaw(const std::string& native, bool) {
    const int file = _wopen(WidePath(native).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (file < 0) return kNoFile;
    // A file on a disk, not a pipe or a device such as CON.
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(file))) != FILE_TYPE_DISK) {
        _close(file);
        SetLastError(ERROR_BAD_FILE_TYPE);  // what LastFault tells of it
        return kNoFile;
    }
    return file;
}

int64_t ReadUpTo(int file, int64_t offset, char* buffer, size_t length, bool& failed) {
    // A read at its own offset, which leaves no shared position for the threads that read
    // the same file at once.
    failed = false;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file));
    if (handle == INVALID_HANDLE_VALUE) {
        failed = true;
        return 0;
    }
    size_t done = 0;
    while (done < length) {
        // ReadFile counts in a DWORD, so one call asks for at most 0x40000000 bytes, 1 GiB, and
        // the loop does the rest.
        const size_t ask = length - done < 0x40000000 ? length - done : 0x40000000;
        const uint64_t at = static_cast<uint64_t>(offset) + done;
        // On a handle opened for ordinary use this only supplies the position, and ReadFile still
        // waits. The 64-bit offset goes in as two halves: 0x120000000 gives Offset 0x20000000 and
        // OffsetHigh 1.
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!ReadFile(handle, buffer + done, static_cast<DWORD>(ask), &got, &where)) {
            // Reading at or past the end with an explicit position fails with ERROR_HANDLE_EOF
            // instead of succeeding with 0 bytes. That is a normal end, so `failed` stays false
            // and the bytes read so far are returned.
            failed = GetLastError() != ERROR_HANDLE_EOF;
            break;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<int64_t>(done);
}

void ReadAheadAgain(int) {}

// Turns any error into -1 and drops the partial count; the end of the file still gives a short
// count.
int64_t ReadAt(int file, int64_t offset, char* buffer, size_t length) {
    bool failed = false;
    const int64_t got = ReadUpTo(file, offset, buffer, length, failed);
    return failed ? -1 : got;
}

// An ordinary read, which leaves the pages in the system's cache on its way. The buffer is filled
// here, but the POSIX form may leave it untouched, so shared code must not use its contents.
int64_t ReadIntoCache(int file, int64_t offset, char* buffer, size_t length, bool& failed) {
    return ReadUpTo(file, offset, buffer, length, failed);
}

bool InCache(int, int64_t, size_t) {
    return false;  // Windows does not say which pages of a file it holds
}

bool WriteAll(int file, const char* data, size_t length) {
    while (length > 0) {
        // _write takes an unsigned count but returns an int, so the piece has to fit an int;
        // 0x40000000 does.
        const size_t ask = length < 0x40000000 ? length : 0x40000000;
        const int put = _write(file, data, static_cast<unsigned>(ask));
        if (put <= 0) return false;
        data += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

bool WriteAllAt(int file, int64_t offset, const char* data, size_t length) {
    // A write at its own offset; the handle's position moves past what it wrote.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file));
    if (handle == INVALID_HANDLE_VALUE || offset < 0) return false;
    size_t done = 0;
    while (done < length) {
        const size_t ask = length - done < 0x40000000 ? length - done : 0x40000000;
        const uint64_t at = static_cast<uint64_t>(offset) + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD put = 0;
        // A success with 0 bytes written is treated as failure, or the loop would never end.
        if (!WriteFile(handle, data + done, static_cast<DWORD>(ask), &put, &where) || put == 0) {
            return false;
        }
        done += put;
    }
    return true;
}

// Negative offsets are refused beforehand, because the -1 by which _lseeki64 reports failure would
// match an offset of -1.
bool SeekRaw(int file, int64_t offset) {
    return offset >= 0 && _lseeki64(file, offset, SEEK_SET) == offset;
}

int64_t RawPosition(int file) {
    const int64_t at = _lseeki64(file, 0, SEEK_CUR);
    return at < 0 ? -1 : at;
}

int64_t CopyAt(int, int64_t, int, size_t) {
    return 0;  // every copy goes through the process's buffer
}

// Gives -1 on an error and does not move the file's position.
int64_t RawFileSize(int file) {
    return _filelengthi64(file);
}

bool StampFile(int file, FILE_STAMP& stamp) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file));
    FILE_BASIC_INFO times;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times)) {
        return false;
    }
    stamp.size =
        static_cast<int64_t>(static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    stamp.written = times.LastWriteTime.QuadPart;
    stamp.changed = times.ChangeTime.QuadPart;
    return true;
}

bool CloneWholeFile(int, int) {
    return false;  // every copy goes through the process's buffer
}

bool SetFileLength(int file, int64_t length) {
    return length >= 0 && _chsize_s(file, length) == 0;
}

bool CloseRaw(int file) {
    return _close(file) == 0;
}

// False means the folder could not be opened or the listing broke off; in the second case `items`
// holds what was found until then.
bool ListFolder(const std::string& native, std::vector<FOLDER_ITEM>& items) {
    WIN32_FIND_DATAW found;
    // FindFirstFileW already delivers the first entry, hence the loop that tests at its end. The
    // `continue` for "." and ".." jumps to that test and so still moves on.
    HANDLE search = FindFirstFileW(WidePath(native + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    items.clear();
    do {
        const std::string name = Utf8(found.cFileName);
        if (name == "." || name == "..") continue;
        FOLDER_ITEM item{name, ITEM_KIND::file, 0, FILE_ID{}};
        const DWORD hiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        // Both marks together are required; hidden or system alone does not count. This is tested
        // before links and folders, so a folder with both marks is reported as `system`.
        if ((found.dwFileAttributes & hiddenSystem) == hiddenSystem) {
            item.kind = ITEM_KIND::system;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            item.kind = ITEM_KIND::link;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            item.kind = ITEM_KIND::folder;
            // Only folders get an id, as it costs opening each one. If that fails the entry stays
            // in the list with the empty id it began with.
            IdentifyFolder(native + (EndsInSeparator(native) ? "" : "\\") + name, item.id);
        } else {
            // The shift is done before the |, in 64 bits: a high half of 1 and a low half of 5
            // make 4294967301.
            item.size = static_cast<int64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
        }
        items.push_back(std::move(item));
    } while (FindNextFileW(search, &found));
    // Must be read directly after FindNextFileW gave up, before FindClose can change the last
    // error. Any other code means that entries are missing.
    const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return whole;
}

bool OutOfDescriptors() {
    return false;  // a folder handle is its path here, and the system's handles run to millions
}

bool ListFolderOf(const FOLDER_HANDLE& folder, std::vector<FOLDER_ITEM>& items) {
    return ListFolder(folder.native, items);
}

namespace {

// A parent such as "C:\" already ends in a separator and gets no second one: "C:\" and "a" give
// "C:\a", while "C:\b" and "a" give "C:\b\a".
std::string ChildOf(const FOLDER_HANDLE& parent, const std::string& name) {
    return parent.native + (EndsInSeparator(parent.native) ? "" : "\\") + name;
}

// Volume serial number and 64-bit file index together identify a file. `id` and `attributes` are
// written only on success, and a caller with no use for the attributes passes null.
bool IdentifyHandle(HANDLE handle, FILE_ID& id, DWORD* attributes) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    id = FILE_ID{info.dwVolumeSerialNumber,
                 static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    if (attributes != nullptr) *attributes = info.dwFileAttributes;
    return true;
}

}  // namespace

int OpenChildRaw(const FOLDER_HANDLE& parent, const std::string& name, bool sequential) {
    return OpenRaw(ChildOf(parent, name), sequential);
}

bool IdentifyFile(int file, FILE_ID& id) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file));
    return handle != INVALID_HANDLE_VALUE && IdentifyHandle(handle, id, nullptr);
}

// After success the stream owns the descriptor, so fclose closes it and CloseRaw must not; after
// null the caller still does.
FILE* StreamOver(int file, const char* mode) {
    return _fdopen(file, mode);
}

// Moving a handle moves its path. The source is marked as not open, since its path can no longer
// be relied on.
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

// Nothing to release: a folder handle here is a path and a flag, with no system handle behind it.
FOLDER_HANDLE::~FOLDER_HANDLE() {}

// Each separator, and the end of the path, closes a prefix to be made: "a\b" tries "a" at i = 1
// and "a\b" at i = 3. A level that exists, or a drive such as "C:", just fails to be created and
// is not recorded. Success rests on whether the whole path is a folder in the end.
bool MakeFolders(const std::string& native, std::vector<std::string>& made) {
    for (size_t i = 1; i <= native.size(); ++i) {
        if (i == native.size() || native[i] == '\\' || native[i] == '/') {
            std::string prefix = native.substr(0, i);
            if (CreateDirectoryW(WidePath(prefix).c_str(), nullptr))
                made.push_back(std::move(prefix));
        }
    }
    return IsFolder(AttributesOf(native));
}

bool RemoveFolder(const std::string& native) {
    return RemoveDirectoryW(WidePath(native).c_str()) != 0;
}

// Only the path is kept, so later calls on the handle look it up afresh. It is filled in even when
// `open` is false, so `open` is what callers must test. A link to a folder is accepted here.
FOLDER_HANDLE OpenFolder(const std::string& native) {
    FOLDER_HANDLE folder;
    folder.open = IsFolder(AttributesOf(native));
    folder.native = native;
    return folder;
}

// IsRealFolder refuses a junction or a link to a folder, the counterpart of O_NOFOLLOW in the
// POSIX form.
FOLDER_HANDLE OpenChildFolder(const FOLDER_HANDLE& parent, const std::string& name) {
    FOLDER_HANDLE folder;
    folder.native = ChildOf(parent, name);
    folder.open = IsRealFolder(AttributesOf(folder.native));
    return folder;
}

ENTRY_KIND InspectChild(const FOLDER_HANDLE& parent, const std::string& name, FILE_ID& id) {
    const std::wstring path = WidePath(ChildOf(parent, name));
    // The entry itself: a reparse point is opened, not followed.
    const HANDLE handle = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Starts as invalid, so that a failed open and a failed identification both lead to the second
    // attempt below.
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    if (handle != INVALID_HANDLE_VALUE) {
        if (!IdentifyHandle(handle, id, &attributes)) attributes = INVALID_FILE_ATTRIBUTES;
        CloseHandle(handle);
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // An entry that cannot be opened may still show its attributes. Only when this fails too
        // is it reported as absent.
        attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return ENTRY_KIND::none;
        // The kind is known but the identity is not, so `id` is emptied instead of keeping an old
        // value; two empty ids do not prove the same file.
        id = FILE_ID{};
    }
    return IsRealFolder(attributes) ? ENTRY_KIND::folder : ENTRY_KIND::other;
}

// Takes the names out of a full ListFolder. They are handed over only if the listing was complete;
// otherwise `names` stays unchanged.
bool ListChildren(const FOLDER_HANDLE& folder, std::vector<std::string>& names) {
    std::vector<FOLDER_ITEM> items;
    if (!ListFolder(folder.native, items)) return false;
    names.clear();
    for (FOLDER_ITEM& item : items) names.push_back(std::move(item.name));
    return true;
}

bool MakeChildFolder(const FOLDER_HANDLE& parent, const std::string& name) {
    return CreateDirectoryW(WidePath(ChildOf(parent, name)).c_str(), nullptr) != 0;
}

// Folders and files need different calls, so the attributes are read first. A folder with entries
// is not removed, and if the attributes cannot be read the attempt goes to DeleteFileW.
bool RemoveChild(const FOLDER_HANDLE& parent, const std::string& name) {
    const std::wstring path = WidePath(ChildOf(parent, name));
    // A link to a folder is a folder entry of its own; removing it leaves its target.
    if (IsFolder(GetFileAttributesW(path.c_str()))) return RemoveDirectoryW(path.c_str()) != 0;
    return DeleteFileW(path.c_str()) != 0;
}

int HoldChild(const FOLDER_HANDLE&, const std::string&) {
    // A file held open here could not be removed, nor its name made again.
    return kNoFile;
}

// CREATE_NEW makes the check and the creation one step, so an existing entry is never opened or
// emptied. Others may open the file to read while it is being written, but not to write.
int CreateChildFile(const FOLDER_HANDLE& parent, const std::string& name, bool& exists) {
    const HANDLE handle = CreateFileW(
        WidePath(ChildOf(parent, name)).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
        CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return kNoFile;
    }
    exists = false;
    // On success the descriptor takes the handle over and CloseRaw closes both. Only after a
    // failure does the handle still have to be closed here.
    const int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (file < 0) CloseHandle(handle);
    return file < 0 ? kNoFile : file;
}

// Without MOVEFILE_REPLACE_EXISTING the call would fail when `to` exists, while the POSIX rename
// replaces it.
bool RenameChild(const FOLDER_HANDLE& folder, const std::string& from, const std::string& to) {
    return MoveFileExW(WidePath(ChildOf(folder, from)).c_str(),
                       WidePath(ChildOf(folder, to)).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void RemoveChildFile(const FOLDER_HANDLE& folder, const std::string& name) {
    DeleteFileW(WidePath(ChildOf(folder, name)).c_str());
}

bool MemoryFor(size_t bytes) {
    void* reserved = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
    if (reserved == nullptr) return false;
    VirtualFree(reserved, 0, MEM_RELEASE);
    return true;
}

// The system counts the processors of the current group here, so at most 64.
int ProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

size_t OpenFileLimit() {
    // A folder handle is its path here, and the system's handles run to millions.
    return 1 << 20;
}

bool BackslashSeparates() {
    return true;
}

bool SlashBeginsOptions() {
    return true;
}

bool NamesCanReachDevices() {
    return true;
}

// "Name" and "name" are the same file, so code that compares names has to treat them as equal.
bool NamesIgnoreCase() {
    return true;
}

// AsTheSystemMakesIt shows the name that is left after the dropping.
bool NamesDropTrailingDotsAndSpaces() {
    return true;
}

// Waits until the data has been written out. FlushFileBuffers needs a handle opened for writing,
// so a file from OpenRaw does not qualify.
bool FlushFile(int file) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

void StartFlushing(int) {}  // FlushFileBuffers alone waits

// A missing name or a missing folder on the way counts as nothing there; another error, such as
// denied access, gives false. An existing entry passes only if it is no folder, link or device.
bool HoldsFileOrNothing(const FOLDER_HANDLE& parent, const std::string& name) {
    const DWORD attributes = GetFileAttributesW(WidePath(ChildOf(parent, name)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    return !(attributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

bool FlushFolder(const FOLDER_HANDLE&) {
    return true;  // the system keeps a folder's entries itself
}

std::string ShownNativeName(const std::string& native) {
    return Shown(Widen(native));
}

ENTRY_KIND ProbePath(const std::string& native, FAULT& fault) {
    const DWORD attributes = AttributesOf(native);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        fault = LastFault();
        return ENTRY_KIND::none;
    }
    return IsFolder(attributes) ? ENTRY_KIND::folder : ENTRY_KIND::other;
}

// Opened without FILE_FLAG_OPEN_REPARSE_POINT, so a link is followed and the id is that of its
// target, unlike in InspectChild. FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened
// at all.
bool IdentifyFolder(const std::string& native, FILE_ID& id) {
    const HANDLE handle = CreateFileW(WidePath(native).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD attributes = 0;
    const bool known = IdentifyHandle(handle, id, &attributes);
    CloseHandle(handle);
    // `id` is written before it is known whether this is a folder, so it counts only when the
    // result is true.
    return known && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
