// One line of progress on a terminal.
#include "app/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Turns copy figures into one text line and redraws it in place through the owner's callback.
// Start sets the phase name and clock; Update drops calls that come too soon, has Text build the
// line and pads it over the previous one; Clear blanks it. Update and Clear share shown_, the
// width last drawn.
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr int kBarWidth = 20;

// Rounds to the nearest second, so 59.6 gives "01:00". A negative value is how Text passes on an
// unknown time.
std::string FormatDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return "--:--";
    const auto total = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%02lld:%02lld", total / 60, total % 60);
    }
    return text;
}

}  // namespace

// Stops at TiB, so larger values just grow in that unit; 1536 gives "1.5 KiB".
std::string FormatBytes(double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
    }
    return text;
}

// shown_ is kept, so a line left by an earlier phase is still padded over.
void ProgressLine::Start(const std::string& what) {
    what_ = what;
    started_ = Clock::now();
    drawn_ = {};
    finalDrawn_ = false;
}

void ProgressLine::Update(const ProgressFigures& figures, bool force) {
    if (!draw_) return;
    const auto now = Clock::now();
    // The final figures once, whenever they come; counts past the totals
    // (a file that grew while read) are not drawn on every call.
    const bool final = figures.Finished() && !finalDrawn_;
    if (!force && !final && now - drawn_ < kRedraw) return;
    if (figures.Finished()) finalDrawn_ = true;
    drawn_ = now;
    std::string line = Text(what_, figures, std::chrono::duration<double>(now - started_).count());
    const std::size_t width = line.size();
    // A 66-byte line after a 70-byte one gets 4 blanks. Widths are bytes, which match columns
    // while the phase name is ASCII.
    if (width < shown_) line += std::string(shown_ - width, ' ');  // the end of a longer line before
    shown_ = width;
    draw_("\r" + line);
}

void ProgressLine::Clear() {
    if (!draw_ || shown_ == 0) return;
    draw_("\r" + std::string(shown_, ' ') + "\r");
    shown_ = 0;
    drawn_ = {};  // the next figures are drawn at once
}

std::string ProgressLine::Text(const std::string& what, const ProgressFigures& f, double seconds) {
    const double share = f.totalBytes > 0   ? static_cast<double>(f.bytes) / static_cast<double>(f.totalBytes)
                         : f.totalFiles > 0 ? static_cast<double>(f.files) / static_cast<double>(f.totalFiles)
                                            : 1.0;
    // Bytes can exceed the total; without the cap, the count of dots below would go negative and
    // convert to a huge size.
    const double done = std::min(1.0, share);
    const int filled = static_cast<int>(done * kBarWidth);
    const std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "]";
    const double rate = seconds > 0 ? static_cast<double>(f.bytes) / seconds : 0;
    // The inner min keeps the unsigned subtraction from wrapping. With 150 MiB left at 10 MiB/s
    // this is 15, shown as "00:15".
    const double left =
        rate > 0 ? static_cast<double>(f.totalBytes - std::min(f.bytes, f.totalBytes)) / rate : -1;
    char text[256];
    // The percentage is truncated, so 0.999 shows 99%. An overlong phase name cuts the line at 255
    // bytes.
    std::snprintf(text, sizeof text, "%s%s%s %3d%%  %llu/%llu files  %s/%s  %s/s  %s left", what.c_str(),
                  what.empty() ? "" : " ", bar.c_str(), static_cast<int>(done * 100),
                  static_cast<unsigned long long>(f.files), static_cast<unsigned long long>(f.totalFiles),
                  FormatBytes(static_cast<double>(f.bytes)).c_str(),
                  FormatBytes(static_cast<double>(f.totalBytes)).c_str(), FormatBytes(rate).c_str(),
                  f.bytes >= f.totalBytes ? "00:00" : FormatDuration(left).c_str());
    return text;
}
