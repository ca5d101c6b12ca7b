// The progress bar of the publisher's tool.
#include "tools/progress.h"

namespace pack {

// Keeps atomic file and byte counts that several threads may raise, and hands them to a
// ProgressLine for drawing. One mutex guards the line: starting, clearing and printing file names
// wait for it, while a redraw gives up when it is taken.
Progress::Progress(Writer draw) : line_(std::move(draw)) {}

Progress::~Progress() { Finish(); }

void Progress::Start(const std::string& what, std::uint64_t files, std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(drawing_);
        line_.Start(what);
        totalFiles_ = files;
        totalBytes_ = bytes;
        files_ = 0;
        bytes_ = 0;
    }
    // Draw tries the same mutex, so the block above has to release it first.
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
        // The bar, if drawn, comes back at the next change.
        std::lock_guard<std::mutex> lock(drawing_);
        line_.Clear();
        lines_(path + "\n");
    }
    AddFile();
}

void Progress::Finish() {
    std::lock_guard<std::mutex> lock(drawing_);
    line_.Clear();
}

std::string Progress::Line(const std::string& what, std::uint64_t files, std::uint64_t totalFiles,
                           std::uint64_t bytes, std::uint64_t totalBytes, double seconds) {
    return ProgressLine::Text(what, {files, totalFiles, bytes, totalBytes}, seconds);
}

void Progress::Draw(bool force) {
    // Counting threads must not queue behind a slow terminal; a skipped redraw loses no counts.
    std::unique_lock<std::mutex> lock(drawing_, std::try_to_lock);
    if (!lock.owns_lock()) return;  // another thread is drawing
    line_.Update({files_.load(), totalFiles_, bytes_.load(), totalBytes_}, force);
}

}  // namespace pack
