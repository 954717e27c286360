#include "table/names.h"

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

}  // namespace

bool IsRefusedName(const char* name, size_t length) {
    if (TrimsToDotDot(name, length)) return true;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        // No second byte of a double-byte character is a slash or a control byte, and a
        // native path splits at every slash byte, so these are tested byte by byte.
        if (byte == '/' || IsControlByte(byte)) return true;
    }
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        if (byte == '\\') return true;
        if (IsLeadByte(byte)) ++i;  // the second byte belongs to this character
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
