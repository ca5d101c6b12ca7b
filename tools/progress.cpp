// The progress bar of the publisher's tool.
#include "tools/progress.h"

#include <cmath>
#include <cstdio>

namespace pack {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr int kBarWidth = 20;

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

Progress::Progress(Writer draw) : draw_(std::move(draw)) {}

Progress::~Progress() { Finish(); }

void Progress::Start(const std::string& what, std::uint64_t files, std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(drawing_);
        what_ = what;
        totalFiles_ = files;
        totalBytes_ = bytes;
        files_ = 0;
        bytes_ = 0;
        started_ = std::chrono::steady_clock::now();
        drawn_ = {};
    }
    Draw(true);
}

void Progress::AddBytes(std::uint64_t bytes) {
    bytes_ += bytes;
    Draw(false);
}

void Progress::AddFile() {
    ++files_;
    Draw(false);
}

void Progress::AddFile(const std::string& path) {
    if (lines_) {
        std::lock_guard<std::mutex> lock(drawing_);
        if (draw_ && shown_ != 0) {
            draw_("\r" + std::string(shown_, ' ') + "\r");
            shown_ = 0;
            drawn_ = {};  // the bar comes back at the next change
        }
        lines_(path + "\n");
    }
    AddFile();
}

void Progress::Finish() {
    if (!draw_) return;
    std::lock_guard<std::mutex> lock(drawing_);
    if (shown_ == 0) return;
    draw_("\r" + std::string(shown_, ' ') + "\r");
    shown_ = 0;
}

std::string Progress::Line(const std::string& what, std::uint64_t files, std::uint64_t totalFiles,
                           std::uint64_t bytes, std::uint64_t totalBytes, double seconds) {
    const double fraction = totalBytes > 0   ? static_cast<double>(bytes) / static_cast<double>(totalBytes)
                            : totalFiles > 0 ? static_cast<double>(files) / static_cast<double>(totalFiles)
                                             : 1.0;
    const int filled = static_cast<int>(std::min(1.0, fraction) * kBarWidth);
    std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "]";
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    const double left = rate > 0 ? static_cast<double>(totalBytes - std::min(bytes, totalBytes)) / rate : -1;
    char text[256];
    std::snprintf(text, sizeof text, "%s %s %llu/%llu files  %s/%s  %s/s  %s left", what.c_str(), bar.c_str(),
                  static_cast<unsigned long long>(files), static_cast<unsigned long long>(totalFiles),
                  FormatBytes(static_cast<double>(bytes)).c_str(), FormatBytes(static_cast<double>(totalBytes)).c_str(),
                  FormatBytes(rate).c_str(), bytes >= totalBytes ? "00:00" : FormatDuration(left).c_str());
    return text;
}

void Progress::Draw(bool force) {
    if (!draw_) return;
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(drawing_, std::try_to_lock);
    if (!lock.owns_lock()) return;  // another thread is drawing
    if (!force && now - drawn_ < kRedraw) return;
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    std::string line = Line(what_, files_, totalFiles_, bytes_, totalBytes_, seconds);
    const std::size_t width = line.size();
    if (width < shown_) line += std::string(shown_ - width, ' ');
    shown_ = width;
    draw_("\r" + line);
}

}  // namespace pack
