// Progress of the tree copy: the small interface through which the copy
// tells how far it is (CopyListener), the totals of an archive tree from its
// listings (MeasureTree), and a listener that keeps the figures for a front
// end (CopyProgress). The copy calls a listener only when one is given, so a
// copy that no one watches does no extra work.
#pragma once
#include <atomic>
#include <cstdint>

class ORVASArchive;

class CopyListener {
public:
    virtual ~CopyListener() = default;
    // `bytes` more bytes were written to the file being copied.
    virtual void BytesWritten(std::uint32_t bytes) = 0;
    // A file was written whole.
    virtual void FileDone() = 0;
};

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
class CopyProgress : public CopyListener {
public:
    using Observer = void (*)(const CopyFigures& figures, void* context);

    explicit CopyProgress(Observer observer = nullptr, void* context = nullptr)
        : observer_(observer), context_(context) {}

    // Sets the totals and clears the done figures, before the copy starts.
    void Start(const CopyFigures& totals);
    CopyFigures Figures() const;

    void BytesWritten(std::uint32_t bytes) override;
    void FileDone() override;

private:
    void Notify();

    Observer observer_;
    void* context_;
    std::atomic<std::uint64_t> bytesDone_{0};
    std::atomic<std::uint64_t> bytesTotal_{0};
    std::atomic<std::uint32_t> filesDone_{0};
    std::atomic<std::uint32_t> filesTotal_{0};
};
