// One line of progress on a terminal, redrawn in place: the publisher's tool
// (vermore-pack) and the patch program's terminal front end draw the same
// line, e.g.
//
//   writing [#####...............]  25%  3/10 files  50.0 MiB/200.0 MiB  10.0 MiB/s  00:15 left
//
// The share is that of the bytes (of the files when there are no bytes).
// The line is only drawn where its owner says so (a terminal; not when
// quiet). Not safe from several threads: its owner draws from one at a
// time.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

struct ProgressFigures {
    std::uint64_t files = 0;
    std::uint64_t totalFiles = 0;
    std::uint64_t bytes = 0;
    std::uint64_t totalBytes = 0;

    // Every file and byte done.
    bool Finished() const { return files >= totalFiles && bytes >= totalBytes; }
};

class ProgressLine {
public:
    using Writer = std::function<void(const std::string&)>;

    // `draw` receives the text to write (carriage returns and all); null:
    // nothing is ever drawn.
    explicit ProgressLine(Writer draw) : draw_(std::move(draw)) {}

    // Starts a phase named `what` ("writing", "patching"): the clock of the
    // rate and the time left starts again.
    void Start(const std::string& what);

    // Draws the figures, at most every 100 ms unless `force`; the final
    // figures (Finished) are drawn at once, the first time they come in a
    // phase.
    void Update(const ProgressFigures& figures, bool force = false);

    // Removes the line, leaving the cursor at the start of the empty line.
    // Blanks are written over it rather than a terminal's erase sequence,
    // so that every console shows it alike.
    void Clear();

    bool Visible() const { return shown_ != 0; }

    // The line's text for the figures after `seconds` (without the leading
    // carriage return).
    static std::string Text(const std::string& what, const ProgressFigures& figures, double seconds);

private:
    using Clock = std::chrono::steady_clock;

    Writer draw_;
    std::string what_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point drawn_{};
    std::size_t shown_ = 0;  // width of the line on the terminal
    bool finalDrawn_ = false;
};

// "1.5 MiB" and the like.
std::string FormatBytes(double bytes);
