// Names and their characters, in one place: how the table's code page 932 names become names
// of this system and the text of the lines (HostName) and back (TableName), which names the walk
// refuses, how a shown path is taken apart into characters and names, how a path is printed
// so that no byte of it acts on the terminal, and how names compare: as the file system takes
// them (AppendComparedName, FoldedName), as patterns match them (SameCharacter), as the disc
// reader finds a disc's records (ComparedDiscName). The system's converters are platform
// calls; the rules are here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// Chooses, from the user's locale (which it selects), how names of the table reach this
// system. On POSIX, where the locale's character set is UTF-8, names are converted from
// code page 932 to UTF-8 for the files, the lines and the log; in any other locale (C,
// POSIX) they keep their bytes. On Windows they always become names of the system's own
// (UTF-16), whatever the ANSI code page, and the lines keep the table's bytes.
void ChooseNameForm();

// True where the lines show names as UTF-8 text (ChooseNameForm chose it), so that a
// character of a shown path is a UTF-8 sequence, or a byte of code page 932 in a name that
// kept its bytes; elsewhere the lines show code page 932 itself.
bool NamesShownAsUtf8();

// True when `byte` starts a double-byte character of code page 932 (Shift-JIS), which names
// and the shown paths are in.
bool IsLeadByte(unsigned char byte);

// The table's name `bytes` (code page 932) as this system holds it (`name.native`) and as
// the lines show it (`name.shown`). A name that does not convert, or whose conversion would
// not give its bytes back (the duplicates among code page 932's characters), keeps its
// bytes, so that no two names merge. On Windows the name is held as AsTheSystemMakesIt
// gives it. Gives false where the system cannot hold the name at all (on Windows: bytes that
// are no code page 932).
bool HostName(const std::string& bytes, FS_PATH& name);

// The name that HostName gave as `name.shown`, from the table's `bytes` and `name.native`.
std::string_view ShownName(std::string_view bytes, std::string_view native);

// The reverse: the name `native` of a file on this system as table bytes (code page 932).
// A name that is no text of the locale keeps its bytes. Gives false when it has a character
// that code page 932 cannot hold.
bool TableName(const std::string& native, std::string& bytes);

// The table bytes that the name `native` stands for in the other name form of this system
// (ChooseNameForm): on POSIX under a UTF-8 locale its bytes as they are, under any other
// locale its UTF-8 text in code page 932 (what TableName gives under a UTF-8 locale). So a
// name made in one locale is known in the other. Gives false where there is no other form:
// on Windows, whose names are always text; for a name that gives the same bytes either way,
// or that is no UTF-8 text code page 932 holds.
bool TableNameInOtherForm(const std::string& native, std::string& bytes);

// The program's own text, written in code page 932, as this system's lines show it.
std::string HostText(const std::string& text);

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

// Removes one backslash from the end of `dir`, unless it is the second byte of a
// double-byte character.
void TrimTrailingBackslash(std::string& dir);

// Splits `path` into its names at every separator, `\` or `/`, that is a character of its
// own (ShownCharLength): the second byte of a double-byte character is never one. Empty
// names are dropped, so separators at either end or doubled count as one or none. Each name
// points into `path`.
void SplitNames(std::string_view path, std::vector<std::string_view>& names);

// `path` with every control byte written as \xHH (two upper-case hex digits).
std::string PrintablePath(const std::string& path);

// How names compare

// `c` in upper case where it is an ASCII letter.
char UpperAscii(char c);

// True when the characters `a` and `b` are the same; with `ignoreCase` a single-byte ASCII
// letter matches its other case, and a double-byte character only itself.
bool SameCharacter(std::string_view a, std::string_view b, bool ignoreCase);

// Appends to `key` a 0 byte and the name `name` (code page 932 bytes, or the bytes a name
// of the table keeps) as the file system compares names: ASCII letters in upper case where
// names ignore case (never the second byte of a double-byte character), and without the
// dots and spaces at its end where the system drops them. The names of two paths whose keys
// are the same come to one file.
void AppendComparedName(std::string& key, std::string_view name);

// `name` with its letters in one case, as a file system that takes names in either case for
// one compares them: UTF-8 text letter by letter (in the locale's character set), any other
// byte as it is but for ASCII letters.
std::string FoldedName(std::string_view name);

// `name` as the disc reader compares the names of a disc's records: ASCII letters in upper case,
// and without the version that ISO 9660 names end in (";1") where `versioned`.
std::string ComparedDiscName(const std::string& name, bool versioned);
