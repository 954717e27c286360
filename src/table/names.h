// The rule for record names: which names the walk refuses, because the file system would
// resolve them outside their parent folder or cannot store them, and how such a path is
// printed so that no byte of it acts on the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Why the walk must not create a name, if it must not.
enum class NAME_FAULT {
    none,
    refused,    // it would lead out of its folder, name no new entry, or cannot be stored
    keptBytes,  // under a UTF-8 locale it keeps its bytes, which would read as other text
};

// Judges a name, given as the table's `length` bytes of `name` and as the system will hold
// it, `host` (HostName). Refused: an empty name, or one made only of dots and spaces with a
// dot (".", "..", and what Windows trims to them); a slash anywhere; a backslash that is a
// character of its own (not the second byte of a double-byte character); a control byte
// (0x01-0x1F or 0x7F); a name whose last byte starts a double-byte Shift-JIS character.
// Where names can reach devices (Windows), also a device name and a name holding ':'. Dots,
// spaces and devices are judged on `host`. Under a UTF-8 locale, a name that keeps its bytes
// is kept only where varnpack would turn it back into the same bytes and the lines split it
// where the table does: bytes that read as UTF-8 text would come to the name of other table
// bytes, and a second byte 0x5C that such text took as a backslash of its own would split it.
NAME_FAULT JudgeName(const char* name, size_t length, const std::string& host);

// True where JudgeName finds a fault.
bool IsRefusedName(const char* name, size_t length, const std::string& host);

// The bytes of the character at `at` of `text`, as the lines show names: a UTF-8 sequence
// where names are shown so (NamesShownAsUtf8); else, and in a name that kept its code page
// 932 bytes, two for a lead byte with a byte after it, one otherwise.
size_t ShownCharLength(std::string_view text, size_t at);

// True for a name that Windows resolves to a device wherever it stands: CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM0-COM9 and LPT0-LPT9 (also with the superscript digits 1, 2, 3,
// in UTF-8), in any case, with or without an extension, with trailing dots or spaces.
bool IsDeviceName(const char* name, size_t length);

// `path` with every control byte written as \xHH (two upper-case hex digits).
std::string PrintablePath(const std::string& path);
