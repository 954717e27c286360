// The man pages in doc/, which `cmake --install` puts in share/man/man1: each names every
// option and argument that its program's --help shows, and renders without a warning.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>

#include "support/run_program.h"
#include "support/skips.h"

namespace {

struct MAN_PAGE {
    const char* program;  // the binary whose --help the page must cover
    const char* name;     // as the program calls itself in its usage lines
    const char* page;     // under doc/
};

const MAN_PAGE kPages[] = {
    {VARNLAKE_BINARY, "varnlake", "varnlake.1"},
    {VARNPACK_BINARY, "varnpack", "varnpack.1"},
};

std::string PagePath(const MAN_PAGE& page) {
    return std::string(VARNLAKE_SOURCE_DIR) + "/doc/" + page.page;
}

bool IsWordByte(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// The page's words as a reader sees them: font changes and \% dropped, \- and \e as the
// hyphen and backslash they print.
std::string PlainText(const std::string& roff) {
    std::string text;
    for (size_t i = 0; i < roff.size(); ++i) {
        if (roff[i] != '\\' || i + 1 == roff.size()) {
            text += roff[i];
            continue;
        }
        const char escape = roff[++i];
        if (escape == 'f') {
            ++i;  // the font's one-letter name
        } else if (escape == '-') {
            text += '-';
        } else if (escape == 'e') {
            text += '\\';
        } else if (escape == ' ') {
            text += ' ';
        } else if (escape != '%' && escape != '&') {
            text += '\\';
            text += escape;
        }
    }
    return text;
}

// True when `word` stands in `text` with no letter, digit, '-' or '_' touching it.
bool Names(const std::string& text, const std::string& word) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        if ((at == 0 || !IsWordByte(text[at - 1])) &&
            (end == text.size() || !IsWordByte(text[end]))) {
            return true;
        }
    }
    return false;
}

// What the program's --help shows as accepted: every option (a word that starts with '-'
// and a letter or "--", or '/' and one letter, after a space or one of "[(|,"), and the
// words of each usage line, from after the program's name to the first two spaces.
std::set<std::string> AcceptedWords(const std::string& help, const std::string& name) {
    std::set<std::string> words;
    for (size_t i = 0; i < help.size(); ++i) {
        const char c = help[i];
        if ((c != '-' && c != '/') ||
            (i > 0 && std::string(" \n[(|,").find(help[i - 1]) == std::string::npos)) {
            continue;
        }
        size_t end = i + 1;
        while (end < help.size() && IsWordByte(help[end])) ++end;
        const std::string word = help.substr(i, end - i);
        const bool option = c == '-' ? word.size() >= 2 && (isalpha(word[1]) || word[1] == '-')
                                     : word.size() == 2 && isalpha(word[1]);
        if (option) words.insert(word);
    }
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find(name);
        if (at == std::string::npos || (at > 0 && line[at - 1] != ' ')) continue;
        at = line.find(' ', at);
        if (at == std::string::npos) continue;
        const std::string synopsis = line.substr(at, line.find("  ", at + 1) - at);
        std::istringstream tokens(synopsis);
        for (std::string token; tokens >> token;) {
            std::string word;
            for (const char t : token) {
                if (t != '[' && t != ']' && t != '|') word += t;
            }
            if (!word.empty()) words.insert(word);
        }
    }
    return words;
}

TEST(ManPage, NamesEveryOptionAndArgumentOfTheProgram) {
    for (const MAN_PAGE& page : kPages) {
        SCOPED_TRACE(page.page);
        const PROGRAM_RESULT help = RunProgram(page.program, {"--help"}, "/");
        ASSERT_EQ(help.status, 0);
        const std::set<std::string> words = AcceptedWords(help.out, page.name);
        ASSERT_EQ(words.count("--help"), 1u) << help.out;
        ASSERT_EQ(words.count("--version"), 1u) << help.out;
        const std::string text = PlainText(ReadFile(PagePath(page)));
        for (const std::string& word : words) {
            EXPECT_TRUE(Names(text, word)) << page.page << " does not name " << word;
        }
    }
}

// Rendered by groff, as `man -l` renders it on an 80-column terminal, with every warning on.
TEST(ManPage, RendersWithoutWarnings) {
    REQUIRE_TOOLS("groff");
    for (const MAN_PAGE& page : kPages) {
        SCOPED_TRACE(page.page);
        const PROGRAM_RESULT shown = RunProgram(
            "groff", {"-man", "-Tutf8", "-ww", "-rLL=78n", "-rLT=78n", PagePath(page)}, "/");
        EXPECT_EQ(shown.err, "");
        EXPECT_EQ(shown.status, 0);
        EXPECT_NE(shown.out.find(page.name), std::string::npos);
    }
}

}  // namespace
