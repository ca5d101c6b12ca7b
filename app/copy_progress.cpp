// Progress of the tree copy.
#include "app/copy_progress.h"

#include "archive/entry_info.h"
#include "archive/tree_walk.h"

namespace {

// Sums sizes and counts files for MeasureTree. VisitFile returns Ok each time, so it doesn't cut
// the walk short itself.
class TotalsVisitor : public ArchiveTreeVisitor {
public:
    Status VisitFile(const ArchiveWalkItem& item) override {
        figures.bytesTotal += item.info.size;
        ++figures.filesTotal;
        return {};
    }
    CopyFigures figures;
};

}  // namespace

CopyFigures MeasureTree(ORVASArchive& archive) {
    // A tree the walk refuses is not copied either; what was counted up to
    // there stands.
    TotalsVisitor totals;
    (void)WalkArchiveTree(archive, totals);
    return totals.figures;
}

void CopyProgress::Start(const CopyFigures& totals) {
    bytesTotal_.store(totals.bytesTotal, std::memory_order_relaxed);
    filesTotal_.store(totals.filesTotal, std::memory_order_relaxed);
    bytesDone_.store(0, std::memory_order_relaxed);
    // Stored last with release order: a reader in Figures whose acquire load sees this store, or a
    // later increment, also sees the totals and the cleared byte count above.
    filesDone_.store(0, std::memory_order_release);
    Notify();
}

CopyFigures CopyProgress::Figures() const {
    CopyFigures figures;
    // Loaded first, with acquire: the bytes added before a file was counted are then visible too,
    // so the file count does not run ahead of the bytes in one snapshot.
    figures.filesDone = filesDone_.load(std::memory_order_acquire);
    figures.bytesDone = bytesDone_.load(std::memory_order_relaxed);
    figures.bytesTotal = bytesTotal_.load(std::memory_order_relaxed);
    figures.filesTotal = filesTotal_.load(std::memory_order_relaxed);
    return figures;
}

void CopyProgress::BytesWritten(std::uint32_t bytes) {
    bytesDone_.fetch_add(bytes, std::memory_order_release);
    Notify();
}

void CopyProgress::FileDone() {
    filesDone_.fetch_add(1, std::memory_order_release);
    Notify();
}

void CopyProgress::Notify() {
    if (observer_) observer_(Figures(), context_);
}
