#include "names/names.h"

#include <cstdint>
#include <cstring>
#include <cwctype>

namespace {

NAME_SYSTEM g_nameSystem = NAME_SYSTEM::bytes;

bool IsControlByte(unsigned char byte) {
    return (byte >= 0x01 && byte <= 0x1F) || byte == 0x7F;
}

// Names that name no new entry, or what Windows trims to one: dots and spaces only, with a
// dot.
bool OnlyDotsAndSpaces(const std::string& name) {
    size_t dots = 0;
    for (const char c : name) {
        if (c == '.') {
            ++dots;
        } else if (c != ' ') {
            return false;
        }
    }
    return dots >= 1;
}

bool IsAscii(const char* name, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(name[i]) >= 0x80) return false;
    }
    return true;
}

// The bytes of the UTF-8 sequence at `at` of `text`, or 0 where none stands whole there.
size_t Utf8Length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    const size_t length = first >= 0xC2 && first <= 0xDF   ? 2
                          : first >= 0xE0 && first <= 0xEF ? 3
                          : first >= 0xF0 && first <= 0xF4 ? 4
                                                           : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (size_t i = at + 1; i < at + length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    return length;
}

// Where a name that kept its bytes under a UTF-8 locale cannot keep them: see JudgeName.
bool CannotKeepItsBytes(const char* name, size_t length) {
    std::string back;
    if (!TableName(std::string(name, length), back) ||
        back.compare(0, std::string::npos, name, length) != 0) {
        return true;
    }
    // A second byte 0x5C is no character of its own as the lines take the name apart.
    const std::string_view text(name, length);
    for (size_t at = 0; at < length; at += ShownCharLength(text, at)) {
        if (text[at] == '\\') return true;
    }
    return false;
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

void ChooseNameForm() {
    g_nameSystem = SelectLocale();
}

bool NamesShownAsUtf8() {
    return g_nameSystem == NAME_SYSTEM::utf8;
}

bool IsLeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool HostName(const std::string& bytes, FS_PATH& name) {
    switch (g_nameSystem) {
        case NAME_SYSTEM::bytes:
            break;
        case NAME_SYSTEM::utf8: {
            // Text where it comes back as the same bytes; the bytes otherwise.
            name.native = bytes;
            std::string text, back;
            if (!IsAscii(bytes.data(), bytes.size()) && Cp932ToUtf8(bytes, text) &&
                Utf8ToCp932(text, back) && back == bytes) {
                name.native = std::move(text);
            }
            name.shown = name.native;
            return true;
        }
        case NAME_SYSTEM::wide: {
            name.shown = bytes;
            std::string text;
            if (!Cp932ToUtf8(bytes, text)) {
                name.native = bytes;
                return false;
            }
            name.native = AsTheSystemMakesIt(text);
            return true;
        }
    }
    name.native = bytes;
    name.shown = bytes;
    return true;
}

std::string_view ShownName(std::string_view bytes, std::string_view native) {
    return g_nameSystem == NAME_SYSTEM::wide ? bytes : native;
}

bool TableName(const std::string& native, std::string& bytes) {
    switch (g_nameSystem) {
        case NAME_SYSTEM::bytes:
            break;
        case NAME_SYSTEM::utf8:
            // Bytes that are no UTF-8 were never converted: they go back as they are.
            if (IsAscii(native.data(), native.size()) || !IsUtf8Text(native)) break;
            return Utf8ToCp932(native, bytes);
        case NAME_SYSTEM::wide:
            return Utf8ToCp932(native, bytes);
    }
    bytes = native;
    return true;
}

bool TableNameInOtherForm(const std::string& native, std::string& bytes) {
    if (IsAscii(native.data(), native.size())) return false;
    switch (g_nameSystem) {
        case NAME_SYSTEM::utf8: {
            // TableName converted it where it is UTF-8 text; its bytes as they are are the other.
            std::string converted;
            if (!TableName(native, converted) || converted == native) return false;
            bytes = native;
            return true;
        }
        case NAME_SYSTEM::bytes:
            return Utf8ToCp932(native, bytes) && bytes != native;
        case NAME_SYSTEM::wide:
            break;  // names are text here, whatever the code page
    }
    return false;
}

std::string HostText(const std::string& text) {
    std::string converted;
    return NamesShownAsUtf8() && Cp932ToUtf8(text, converted) ? converted : text;
}

void TrimTrailingBackslash(std::string& dir) {
    size_t last = 0;  // where the last character starts
    for (size_t i = 0; i < dir.size(); ++i) {
        last = i;
        if (IsLeadByte(static_cast<unsigned char>(dir[i]))) ++i;
    }
    if (!dir.empty() && last == dir.size() - 1 && dir[last] == '\\') dir.pop_back();
}

void SplitNames(std::string_view path, std::vector<std::string_view>& names) {
    names.clear();
    size_t start = 0;
    for (size_t at = 0; at < path.size();) {
        const size_t length = ShownCharLength(path, at);
        if (length == 1 && (path[at] == '\\' || path[at] == '/')) {
            if (at > start) names.push_back(path.substr(start, at - start));
            start = at + 1;
        }
        at += length;
    }
    if (path.size() > start) names.push_back(path.substr(start));
}

size_t ShownCharLength(std::string_view text, size_t at) {
    if (NamesShownAsUtf8()) {
        const size_t length = Utf8Length(text, at);
        if (length > 0) return length;
    }
    return IsLeadByte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2 : 1;
}

bool IsRefusedName(const char* name, size_t length, const std::string& host) {
    return JudgeName(name, length, host) != NAME_FAULT::none;
}

NAME_FAULT JudgeName(const char* name, size_t length, const std::string& host) {
    const NAME_FAULT refused = NAME_FAULT::refused;
    if (length == 0 || host.empty() || OnlyDotsAndSpaces(host)) return refused;
    const bool devices = NamesCanReachDevices();
    // No second byte of a double-byte character is a slash, a colon or a control byte, so
    // these are tested byte by byte; a native path splits at every slash byte.
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        if (byte == '/' || IsControlByte(byte) || (devices && byte == ':')) return refused;
    }
    if (devices && IsDeviceName(host.data(), host.size())) return refused;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        if (byte == '\\') return refused;
        if (IsLeadByte(byte)) ++i;  // the second byte belongs to this character
    }
    // A name that ends inside a double-byte character would take the separator after it
    // as its second byte.
    for (size_t i = 0; i < length; ++i) {
        if (IsLeadByte(static_cast<unsigned char>(name[i])) && ++i == length) return refused;
    }
    // Under a UTF-8 locale, a name that kept its bytes must keep them on the way back too.
    if (NamesShownAsUtf8() && host.size() == length && host.compare(0, length, name, length) == 0 &&
        !IsAscii(name, length) && CannotKeepItsBytes(name, length)) {
        return NAME_FAULT::keptBytes;
    }
    return NAME_FAULT::none;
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

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameCharacter(std::string_view a, std::string_view b, bool ignoreCase) {
    if (a == b) return true;
    return ignoreCase && a.size() == 1 && b.size() == 1 && UpperAscii(a[0]) == UpperAscii(b[0]);
}

void AppendComparedName(std::string& key, std::string_view name) {
    if (NamesDropTrailingDotsAndSpaces()) {
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    }
    key += '\0';
    const bool ignoreCase = NamesIgnoreCase();
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < name.size()) {
            key.append(name.substr(i, 2));
            ++i;
        } else {
            key += ignoreCase ? UpperAscii(c) : c;
        }
    }
}

std::string FoldedName(std::string_view name) {
    std::string folded;
    folded.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const unsigned char first = static_cast<unsigned char>(name[i]);
        const size_t length = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
        uint32_t code = length == 1 ? first : first & (0xFF >> (length + 1));
        bool whole = first < 0x80 || (first >= 0xC2 && first <= 0xF4 && i + length <= name.size());
        for (size_t k = 1; whole && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(name[i + k]);
            whole = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        if (!whole) {
            folded += name[i++];
            continue;
        }
        code = static_cast<uint32_t>(towupper(static_cast<wint_t>(code)));
        if (code < 0x80) {
            folded += static_cast<char>(code);
        } else if (code < 0x800) {
            folded += static_cast<char>(0xC0 | code >> 6);
            folded += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            folded += static_cast<char>(0xE0 | code >> 12);
            folded += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            folded += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            folded += static_cast<char>(0xF0 | code >> 18);
            folded += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            folded += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            folded += static_cast<char>(0x80 | (code & 0x3F));
        }
        i += length;
    }
    return folded;
}

std::string ComparedDiscName(const std::string& name, bool versioned) {
    std::string compared = versioned ? name.substr(0, name.find(';')) : name;
    for (char& c : compared) c = UpperAscii(c);
    return compared;
}
