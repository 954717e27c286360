/*
 * Writes a job's lines, keeps a live progress line from mixing with them, and turns the job's
 * outcome into an exit status. Formatted text goes through Print to WriteLine, which blanks the
 * live line first when both share a terminal. The live line is one shared state: the LIVE_PROGRESS
 * constructor fills it and switches it on, UpdateLiveProgress redraws it, and the destructor
 * erases it and switches it off.
 */
#include "io/report.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace {

using CLOCK = std::chrono::steady_clock;

// How often the live line is rewritten at most.
const CLOCK::duration kLiveInterval = std::chrono::milliseconds(250);

// The live progress line. Its fields are under `lock`, once `on` has been set.
struct LIVE_LINE {
    // Atomic because it is tested before the lock is taken, so that calls with no live line skip
    // the lock.
    std::atomic<bool> on{false};
    std::mutex lock;
    int64_t total = 0;
    CLOCK::time_point begun;
    CLOCK::time_point shownAt;
    size_t shownLength = 0;     // of the text on the terminal now; 0: none
    bool stdoutShares = false;  // standard output goes to a terminal too
};

LIVE_LINE g_live;

// Takes the live line off the terminal; under its lock.
void ClearLiveLine() {
    if (g_live.shownLength == 0) return;
    const std::string blank = "\r" + std::string(g_live.shownLength, ' ') + "\r";
    WriteText(stderr, blank.data(), blank.size());
    g_live.shownLength = 0;
}

// `bytes` as a person reads an amount: 512 B, 12.3 MiB, 1.9 GiB.
std::string Amount(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    size_t unit = 0;
    // Stops at TiB, so larger amounts stay in that unit. For example, 1536 is divided once and
    // gives "1.5 KiB", while 512 is not divided and prints without a decimal.
    while (bytes >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

}  // namespace

// The ranking differs from the exit statuses: stopped (1) outranks notWhole (2).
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
    // Set last, since other threads read the fields above once they see this true.
    g_live.on = true;
}

void UpdateLiveProgress(int64_t done) {
    if (!g_live.on) return;
    const std::lock_guard<std::mutex> held(g_live.lock);
    const CLOCK::time_point now = CLOCK::now();
    // shownAt starts at the time of construction, so a read shorter than the interval never shows
    // a line.
    if (now - g_live.shownAt >= kLiveInterval) {
        g_live.shownAt = now;
        const double seconds = std::chrono::duration<double>(now - g_live.begun).count();
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        std::string text = Amount(static_cast<double>(done)) + " of " +
                           Amount(static_cast<double>(g_live.total)) + " read";
        if (rate > 0) {
            // Rounded to the nearest second: with 100 of 1000 MiB read in 10 s, the rate is 10
            // MiB/s and 90 s remain, shown as "1:30 left".
            const long long left =
                static_cast<long long>(static_cast<double>(g_live.total - done) / rate + 0.5);
            char tail[64];
            snprintf(tail, sizeof tail, ", %s/s, %lld:%02lld left", Amount(rate).c_str(), left / 60,
                     left % 60);
            text += tail;
        }
        // Taken before the padding, which only overwrites the tail of a longer previous line.
        const size_t length = text.size();
        if (length < g_live.shownLength) text.append(g_live.shownLength - length, ' ');
        text.insert(0, "\r");
        WriteText(stderr, text.data(), text.size());
        g_live.shownLength = length;
    }
}

LIVE_PROGRESS::~LIVE_PROGRESS() {
    if (!g_live.on) return;
    const std::lock_guard<std::mutex> held(g_live.lock);
    // Must come before `on` goes false, after which WriteLine no longer clears anything.
    ClearLiveLine();
    g_live.on = false;
}

void ReportCannotOpen(const std::string& shown) {
    Print(stdout, "%s - CANNOT OPEN\n", shown.c_str());
}

void PrintProgress(int32_t count, int32_t total) {
    Print(stdout, "[%d/%d]\n", count, total);
}
