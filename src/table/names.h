// The rule for record names: which names the walk refuses, because the file system would
// resolve them outside their parent folder or cannot store them, and how such a path is
// printed so that no byte of it acts on the terminal.
#pragma once

#include <cstddef>
#include <string>

// True for a name the walk must not create, given as the table's `length` bytes of `name`
// and as the system will hold it, `host` (HostName): exactly "..", or made only of dots and
// spaces with at least two dots (what Windows trims to ".."); a slash anywhere; a
// backslash that is a character of its own (not the second byte of a double-byte
// character); a control byte (0x01-0x1F or 0x7F); a name whose last byte starts a
// double-byte Shift-JIS character. Where names can reach devices (Windows), also a device
// name and a name holding ':'. Dots, spaces and devices are judged on `host`.
bool IsRefusedName(const char* name, size_t length, const std::string& host);

// True for a name that Windows resolves to a device wherever it stands: CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM0-COM9 and LPT0-LPT9 (also with the superscript digits 1, 2, 3,
// in UTF-8), in any case, with or without an extension, with trailing dots or spaces.
bool IsDeviceName(const char* name, size_t length);

// `path` with every control byte written as \xHH (two upper-case hex digits).
std::string PrintablePath(const std::string& path);
