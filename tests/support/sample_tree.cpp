/*
 * Builds a small fixed tree of nested folders with text, patterned and empty files, the same on
 * each call.
 */
#include "support/sample_tree.h"

#include <string>

namespace {

// With seed 7 the bytes run 7, 38, 69, and at i = 9 the sum 286 wraps to 30; the pattern repeats
// every 256 bytes.
std::string Pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return bytes;
}

}  // namespace

std::vector<NODE> SampleTree() {
    return {
        File("README.TXT", "A sample archive for varnlake: made-up files, no disc data.\n", 40),
        Folder("SYSTEM", {File("BOOT.CFG", "boot = MAIN.ELF\nlanguage = ja\n", 10),
                          Folder("FONT", {File("ASCII.FNT", Pattern(3000, 7), 20),
                                          File("KANJI.FNT", Pattern(6144, 11), 21)})}),
        Folder("EVENT", {File("E001.BIN", Pattern(2048, 1), 30),
                         File("E002.BIN", Pattern(1, 2), 31), File("EMPTY.BIN", "", 32)}),
    };
}
