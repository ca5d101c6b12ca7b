// The progress bar of the publisher's tool: files and bytes done out of the
// totals, the rate and the time left, redrawn in place on one line of
// standard error (app/progress_line.h: the patch program's terminal front
// end draws the same line). It draws only when it is enabled (a terminal,
// no --quiet); otherwise it only counts. Counting is safe from several
// threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "app/progress_line.h"

namespace pack {

class Progress {
public:
    using Writer = std::function<void(const std::string&)>;

    // `draw` receives each redrawn line (starting with '\r'); null: never
    // draws.
    explicit Progress(Writer draw = nullptr);
    ~Progress();

    // Starts a phase named `what` ("comparing", "writing", ...) with its
    // totals; the counts start again at 0.
    void Start(const std::string& what, std::uint64_t files, std::uint64_t bytes);
    void AddBytes(std::uint64_t bytes);
    void AddFile();
    // The same for the file `path`, which --verbose prints on a line of its
    // own (the bar, if drawn, is cleared first and drawn again later).
    void AddFile(const std::string& path);
    // Where --verbose prints one line per file (null: nowhere).
    void SetFileLines(Writer lines) { lines_ = std::move(lines); }
    // Clears the line it drew, if any.
    void Finish();

    std::uint64_t Bytes() const { return bytes_.load(); }
    std::uint64_t Files() const { return files_.load(); }

    // The text of the bar for the given counts and elapsed seconds (without
    // the leading '\r').
    static std::string Line(const std::string& what, std::uint64_t files, std::uint64_t totalFiles,
                            std::uint64_t bytes, std::uint64_t totalBytes, double seconds);

private:
    void Draw(bool force);

    Writer lines_;
    std::uint64_t totalFiles_ = 0;
    std::uint64_t totalBytes_ = 0;
    std::atomic<std::uint64_t> files_{0};
    std::atomic<std::uint64_t> bytes_{0};
    std::mutex drawing_;  // held by the one thread that draws
    ProgressLine line_;
};

}  // namespace pack
