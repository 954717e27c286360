#include "table/names.h"

#include <cstring>

#include "platform/platform.h"

namespace {

bool IsControlByte(unsigned char byte) {
    return (byte >= 0x01 && byte <= 0x1F) || byte == 0x7F;
}

// Names that Windows trims to "..": dots and spaces only, two dots or more.
bool TrimsToDotDot(const char* name, size_t length) {
    size_t dots = 0;
    for (size_t i = 0; i < length; ++i) {
        if (name[i] == '.') {
            ++dots;
        } else if (name[i] != ' ') {
            return false;
        }
    }
    return dots >= 2;
}

// The first bytes of the double-byte characters of Shift-JIS (code page 932).
bool IsShiftJisLeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A digit that Windows counts after COM and LPT: 0-9, and the superscript digits 1, 2 and
// 3 (U+00B9, U+00B2, U+00B3, here in UTF-8).
bool IsDeviceDigit(const std::string& digit) {
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

bool IsDeviceName(const char* name, size_t length) {
    // Windows looks at the name up to its first dot, without the spaces at its end.
    const char* dot = static_cast<const char*>(memchr(name, '.', length));
    size_t baseLength = dot != nullptr ? static_cast<size_t>(dot - name) : length;
    while (baseLength > 0 && name[baseLength - 1] == ' ') --baseLength;
    std::string base(name, baseLength);
    for (char& c : base) c = UpperAscii(c);

    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$") {
        return true;
    }
    return base.size() > 3 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           IsDeviceDigit(base.substr(3));
}

bool IsRefusedName(const char* name, size_t length, const std::string& host) {
    if (TrimsToDotDot(host.data(), host.size())) return true;
    const bool devices = NamesCanReachDevices();
    // No second byte of a double-byte character is a slash, a colon or a control byte, so
    // these are tested byte by byte; a native path splits at every slash byte.
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        if (byte == '/' || IsControlByte(byte) || (devices && byte == ':')) return true;
    }
    if (devices && IsDeviceName(host.data(), host.size())) return true;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        if (byte == '\\') return true;
        if (IsLeadByte(byte)) ++i;  // the second byte belongs to this character
    }
    // A name that ends inside a double-byte character would take the separator after it
    // as its second byte.
    for (size_t i = 0; i < length; ++i) {
        if (IsShiftJisLeadByte(static_cast<unsigned char>(name[i])) && ++i == length) return true;
    }
    return false;
}

std::string PrintablePath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string printable;
    printable.reserve(path.size());
    for (const char c : path) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (IsControlByte(byte)) {
            printable += "\\x";
            printable += kHex[byte >> 4];
            printable += kHex[byte & 0xF];
        } else {
            printable += c;
        }
    }
    return printable;
}
