// Progress of the tree copy: the totals of an archive tree from its
// listings (MeasureTree), and a listener (patch::PatchListener) that keeps
// the figures for a front end and passes the question of a file in use on
// to it (CopyProgress). The copy calls a listener only when one is given, so
// a copy that no one watches does no extra work.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "patch/transaction.h"

class ORVASArchive;

struct CopyFigures {
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint32_t filesDone = 0;
    std::uint32_t filesTotal = 0;
};

// The files and bytes below the archive's current directory, from the
// directory listings (no entry is opened); the current directory is the
// same before and after. The done figures are 0.
CopyFigures MeasureTree(ORVASArchive& archive);

// Keeps the figures of one copy. The copying thread changes them; any
// thread may read them (each figure is read whole; the done figures never
// go down). An observer, when set, is called on the copying thread after
// each change.
class CopyProgress : public patch::PatchListener {
public:
    using Observer = void (*)(const CopyFigures& figures, void* context);
    // Asks the player whether to try a file in use again (full path,
    // Shift-JIS); true to retry. Called on the copying thread.
    using RetryPrompt = bool (*)(const std::string& path, void* context);

    explicit CopyProgress(Observer observer = nullptr, void* context = nullptr)
        : observer_(observer), context_(context) {}

    // Sets the totals and clears the done figures, before the copy starts.
    void Start(const CopyFigures& totals);
    CopyFigures Figures() const;

    void BytesWritten(std::uint32_t bytes) override;
    void FileDone() override;
    bool RetryInUse(const std::string& path) override { return prompt_ ? prompt_(path, promptContext_) : false; }

    void SetRetryPrompt(RetryPrompt prompt, void* context) {
        prompt_ = prompt;
        promptContext_ = context;
    }

private:
    void Notify();

    Observer observer_;
    void* context_;
    RetryPrompt prompt_ = nullptr;
    void* promptContext_ = nullptr;
    std::atomic<std::uint64_t> bytesDone_{0};
    std::atomic<std::uint64_t> bytesTotal_{0};
    std::atomic<std::uint32_t> filesDone_{0};
    std::atomic<std::uint32_t> filesTotal_{0};
};
