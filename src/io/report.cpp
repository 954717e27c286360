#include "io/report.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "names/names.h"
#include "platform/platform.h"

namespace {

using CLOCK = std::chrono::steady_clock;

// How often the live line is rewritten at most.
const CLOCK::duration kLiveInterval = std::chrono::milliseconds(250);

// The longest live line.
const size_t kLiveLength = 120;

// The live progress line. Its fields are under `lock`, once `on` has been set.
struct LIVE_LINE {
    std::atomic<bool> on{false};
    std::mutex lock;
    int64_t total = 0;
    CLOCK::time_point begun;
    CLOCK::time_point shownAt;
    size_t shownLength = 0;           // of the text on the terminal now; 0: none
    bool stdoutShares = false;        // standard output goes to a terminal too
    char text[kLiveLength + 1] = {};  // the text drawn last, to draw again under a line
    size_t textLength = 0;
};

LIVE_LINE g_live;

// The columns the live line may take now: one less than the terminal's, so that the cursor
// stays on its row.
size_t LiveColumns() {
    const int columns = TerminalColumns(stderr);
    if (columns <= 1) return columns == 1 ? 0 : kLiveLength;
    return std::min(kLiveLength, static_cast<size_t>(columns - 1));
}

// Takes the live line off the terminal; under its lock. Nothing is taken from the heap, for
// the pass's reading thread draws the line too.
void ClearLiveLine() {
    if (g_live.shownLength == 0) return;
    char blank[kLiveLength + 2];
    const size_t length = std::min(g_live.shownLength, LiveColumns());
    blank[0] = '\r';
    memset(blank + 1, ' ', length);
    blank[length + 1] = '\r';
    WriteText(stderr, blank, length + 2);
    g_live.shownLength = 0;
}

// Draws the text of the live line, as much of it as the terminal's width takes; under its
// lock, with nothing drawn now.
void DrawLiveLine() {
    const size_t length = std::min(g_live.textLength, LiveColumns());
    if (length == 0) return;
    char line[kLiveLength + 2];
    line[0] = '\r';
    memcpy(line + 1, g_live.text, length);
    WriteText(stderr, line, length + 1);
    g_live.shownLength = length;
}

// `bytes` as a person reads an amount (512 B, 12.3 MiB, 1.9 GiB), into `text`.
void Amount(double bytes, char (&text)[32]) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
        bytes /= 1024;
        ++unit;
    }
    snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
}

// Puts the text of the live line for `done` bytes of the total, `seconds` after it began,
// into g_live.text: the amounts, and the rate and the time left where they are known and
// the terminal has room for them. Under its lock.
void ComposeLiveText(int64_t done, double seconds) {
    char read[32];
    char total[32];
    Amount(static_cast<double>(done), read);
    Amount(static_cast<double>(g_live.total), total);
    int length = snprintf(g_live.text, sizeof g_live.text, "%s of %s read", read, total);
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    if (rate > 0 && length > 0 && static_cast<size_t>(length) < sizeof g_live.text) {
        const long long left =
            static_cast<long long>(static_cast<double>(g_live.total - done) / rate + 0.5);
        char perSecond[32];
        Amount(rate, perSecond);
        char more[64];
        const int extra = snprintf(more, sizeof more, ", %s/s, %lld:%02lld left", perSecond,
                                   left / 60, left % 60);
        // The rate and the time left only where the terminal shows them whole.
        if (extra > 0 && static_cast<size_t>(length + extra) <= LiveColumns() &&
            static_cast<size_t>(length + extra) < sizeof g_live.text) {
            memcpy(g_live.text + length, more, static_cast<size_t>(extra) + 1);
            length += extra;
        }
    }
    g_live.textLength =
        length <= 0 ? 0 : std::min(static_cast<size_t>(length), sizeof g_live.text - 1);
}

}  // namespace

OUTCOME Worse(OUTCOME a, OUTCOME b) {
    if (a == OUTCOME::interrupted || b == OUTCOME::interrupted) return OUTCOME::interrupted;
    if (a == OUTCOME::stopped || b == OUTCOME::stopped) return OUTCOME::stopped;
    if (a == OUTCOME::notWhole || b == OUTCOME::notWhole) return OUTCOME::notWhole;
    if (a == OUTCOME::differs || b == OUTCOME::differs) return OUTCOME::differs;
    return OUTCOME::whole;
}

int ExitStatus(OUTCOME outcome) {
    switch (outcome) {
        case OUTCOME::whole:
            return 0;
        case OUTCOME::stopped:
        case OUTCOME::differs:
            return 1;
        case OUTCOME::interrupted:
            return kExitInterrupted;
        case OUTCOME::notWhole:
            break;
    }
    return 2;
}

OUTCOME CheckStandardOutput(OUTCOME outcome) {
    // Buffered output may fail only when flushed, while ferror tells of a write that failed
    // earlier, so both are tested.
    if (fflush(stdout) == 0 && ferror(stdout) == 0) return outcome;
    Print(stderr, "standard output - WRITE ERROR\n");
    return Worse(outcome, OUTCOME::notWhole);
}

void Print(FILE* stream, const char* format, ...) {
    char small[256];
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (static_cast<size_t>(length) < sizeof small) {
        WriteLine(stream, small, static_cast<size_t>(length));
        return;
    }
    // `length` leaves out the terminating null, so a text of 256 or more comes here and needs one
    // byte extra. The arguments are started anew because the first vsnprintf used them up.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    va_start(arguments, format);
    vsnprintf(&text[0], text.size(), format, arguments);
    va_end(arguments);
    WriteLine(stream, text.data(), static_cast<size_t>(length));
}

void WriteLine(FILE* stream, const char* data, size_t length) {
    // Only lines that go to a terminal meet the live line there; it is drawn again under
    // them.
    if (!g_live.on || (stream != stderr && !(stream == stdout && g_live.stdoutShares))) {
        WriteText(stream, data, length);
        return;
    }
    const std::lock_guard<std::mutex> held(g_live.lock);
    ClearLiveLine();
    WriteText(stream, data, length);
    if (length > 0 && data[length - 1] == '\n') {
        fflush(stream);
        DrawLiveLine();
    }
}

LIVE_PROGRESS::LIVE_PROGRESS(int64_t total) {
    // Where standard output goes to another program, that program may write to the same
    // terminal (head, less), and the live line would be drawn into what it shows.
    if (total <= 0 || !IsTerminal(stderr) || IsPipe(stdout)) return;
    const std::lock_guard<std::mutex> held(g_live.lock);
    g_live.total = total;
    g_live.begun = CLOCK::now();
    g_live.shownAt = g_live.begun;
    g_live.shownLength = 0;
    g_live.stdoutShares = IsTerminal(stdout);
    fflush(stdout);
    ComposeLiveText(0, 0);
    DrawLiveLine();
    g_live.on = true;
}

void UpdateLiveProgress(int64_t done) {
    if (!g_live.on) return;
    const std::lock_guard<std::mutex> held(g_live.lock);
    const CLOCK::time_point now = CLOCK::now();
    if (now - g_live.shownAt < kLiveInterval) return;
    g_live.shownAt = now;
    const size_t before = g_live.shownLength;
    ComposeLiveText(done, std::chrono::duration<double>(now - g_live.begun).count());
    const size_t length = std::min(g_live.textLength, LiveColumns());
    // Drawn over what is there, and blanked past its end where that was longer.
    char line[kLiveLength + 2];
    line[0] = '\r';
    memcpy(line + 1, g_live.text, length);
    size_t shown = length;
    const size_t blankTo = std::min(before, LiveColumns());
    while (shown < blankTo) line[1 + shown++] = ' ';
    WriteText(stderr, line, 1 + shown);
    if (shown > length) {
        // Back to the end of the text.
        line[0] = '\r';
        WriteText(stderr, line, 1 + length);
    }
    g_live.shownLength = length;
}

LIVE_PROGRESS::~LIVE_PROGRESS() {
    EndLiveProgress();
}

void EndLiveProgress() {
    if (!g_live.on) return;
    const std::lock_guard<std::mutex> held(g_live.lock);
    ClearLiveLine();
    g_live.on = false;
}

void ReportCannotOpen(const std::string& shown) {
    Print(stdout, "%s - CANNOT OPEN\n", shown.c_str());
}

std::string FaultWords(const FAULT& fault) {
    switch (fault.kind) {
        case FAULT_KIND::none:
            return "";
        case FAULT_KIND::missing:
            return "NO SUCH FILE OR FOLDER";
        case FAULT_KIND::denied:
            return "PERMISSION DENIED";
        case FAULT_KIND::noSpace:
            return "NO SPACE LEFT ON THE DISK";
        case FAULT_KIND::quota:
            return "DISK QUOTA REACHED";
        case FAULT_KIND::readOnly:
            return "READ-ONLY FILE SYSTEM";
        case FAULT_KIND::notReady:
            return "NO DISC IN THE DRIVE";
        case FAULT_KIND::folder:
            return "A FOLDER, NOT A FILE";
        case FAULT_KIND::notAFile:
            return "NOT A FILE (A PIPE, A SOCKET OR A DEVICE)";
        case FAULT_KIND::badName:
            return "A NAME THE FILE SYSTEM CANNOT HOLD";
        case FAULT_KIND::other:
            break;
    }
    std::string words = SystemMessage(fault.code);
    for (char& c : words) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return words;
}

void ReportReason(const std::string& subject, const std::string& reason) {
    fflush(stdout);
    Print(stderr, "%s - %s\n", subject.c_str(), reason.c_str());
}

std::string CountOfFiles(int64_t count, bool upperCase) {
    const char* noun =
        upperCase ? (count == 1 ? " FILE" : " FILES") : (count == 1 ? " file" : " files");
    return std::to_string(count) + noun;
}

void PrintProgress(int32_t count, int32_t total) {
    Print(stdout, "[%d/%d]\n", count, total);
}

void Warn(const std::string& path, const char* what) {
    Print(stderr, "%s - %s\n", PrintablePath(path).c_str(), what);
}

bool Stop(const std::string& path, const char* what) {
    Warn(path, what);
    return false;
}
