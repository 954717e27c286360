#include "io/report.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace {

using CLOCK = std::chrono::steady_clock;

// How often the live line is rewritten at most.
const CLOCK::duration kLiveInterval = std::chrono::milliseconds(250);

// The live progress line. Its fields are under `lock`, once `on` has been set.
struct LIVE_LINE {
    std::atomic<bool> on{false};
    std::mutex lock;
    int64_t total = 0;
    CLOCK::time_point begun;
    CLOCK::time_point shownAt;
    size_t shownLength = 0;     // of the text on the terminal now; 0: none
    bool stdoutShares = false;  // standard output goes to a terminal too
};

LIVE_LINE g_live;

// The longest live line.
const size_t kLiveLength = 120;

// Takes the live line off the terminal; under its lock. Nothing is taken from the heap, for
// the pass's reading thread draws the line too.
void ClearLiveLine() {
    if (g_live.shownLength == 0) return;
    char blank[kLiveLength + 2];
    blank[0] = '\r';
    memset(blank + 1, ' ', g_live.shownLength);
    blank[g_live.shownLength + 1] = '\r';
    WriteText(stderr, blank, g_live.shownLength + 2);
    g_live.shownLength = 0;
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

}  // namespace

OUTCOME Worse(OUTCOME a, OUTCOME b) {
    if (a == OUTCOME::interrupted || b == OUTCOME::interrupted) return OUTCOME::interrupted;
    if (a == OUTCOME::stopped || b == OUTCOME::stopped) return OUTCOME::stopped;
    if (a == OUTCOME::notWhole || b == OUTCOME::notWhole) return OUTCOME::notWhole;
    return OUTCOME::whole;
}

int ExitStatus(OUTCOME outcome) {
    switch (outcome) {
        case OUTCOME::whole:
            return 0;
        case OUTCOME::stopped:
            return 1;
        case OUTCOME::interrupted:
            return kExitInterrupted;
        case OUTCOME::notWhole:
            break;
    }
    return 2;
}

OUTCOME CheckStandardOutput(OUTCOME outcome) {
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
    std::string text(static_cast<size_t>(length) + 1, '\0');
    va_start(arguments, format);
    vsnprintf(&text[0], text.size(), format, arguments);
    va_end(arguments);
    WriteLine(stream, text.data(), static_cast<size_t>(length));
}

void WriteLine(FILE* stream, const char* data, size_t length) {
    // Only lines that go to a terminal meet the live line there.
    if (!g_live.on || (stream != stderr && !(stream == stdout && g_live.stdoutShares))) {
        WriteText(stream, data, length);
        return;
    }
    const std::lock_guard<std::mutex> held(g_live.lock);
    ClearLiveLine();
    WriteText(stream, data, length);
}

LIVE_PROGRESS::LIVE_PROGRESS(int64_t total) {
    if (total <= 0 || !IsTerminal(stderr)) return;
    g_live.total = total;
    g_live.begun = CLOCK::now();
    g_live.shownAt = g_live.begun;
    g_live.shownLength = 0;
    g_live.stdoutShares = IsTerminal(stdout);
    g_live.on = true;
}

void UpdateLiveProgress(int64_t done) {
    if (!g_live.on) return;
    const std::lock_guard<std::mutex> held(g_live.lock);
    const CLOCK::time_point now = CLOCK::now();
    if (now - g_live.shownAt >= kLiveInterval) {
        g_live.shownAt = now;
        const double seconds = std::chrono::duration<double>(now - g_live.begun).count();
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        char read[32];
        char total[32];
        Amount(static_cast<double>(done), read);
        Amount(static_cast<double>(g_live.total), total);
        char text[kLiveLength + 2];
        int length = snprintf(text, kLiveLength + 1, "\r%s of %s read", read, total);
        if (rate > 0 && length > 0) {
            const long long left =
                static_cast<long long>(static_cast<double>(g_live.total - done) / rate + 0.5);
            char perSecond[32];
            Amount(rate, perSecond);
            length += snprintf(text + length, kLiveLength + 1 - static_cast<size_t>(length),
                               ", %s/s, %lld:%02lld left", perSecond, left / 60, left % 60);
        }
        if (length <= 0) return;
        size_t shown = std::min(static_cast<size_t>(length), kLiveLength + 1) - 1;  // past the \r
        const size_t drawn = shown;
        while (shown < g_live.shownLength) text[1 + shown++] = ' ';
        WriteText(stderr, text, 1 + shown);
        g_live.shownLength = drawn;
    }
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

void PrintProgress(int32_t count, int32_t total) {
    Print(stdout, "[%d/%d]\n", count, total);
}
