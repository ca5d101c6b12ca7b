// Progress of the tree copy.
#include "app/copy_progress.h"

#include "archive/archive.h"
#include "archive/entry_list.h"
#include "foundation/string/string.h"

namespace {

void AddTree(ORVASArchive& archive, CopyFigures& figures, int depth) {
    ArchiveEntryList listing;
    (void)archive.GetFileEntries(listing);  // an empty listing adds nothing
    for (std::uint32_t i = 0; i < listing.GetCount(); ++i) {
        EFileName* item = listing.GetItem(i);
        if (!item || !item->info) continue;
        if (item->info->attribute & attrDirectory) {
            // The copy refuses names that are not one plain component; they
            // are not descended into here either. The depth bound keeps a
            // malformed directory tree from recursing without end.
            if (depth >= 256 || !EString::IsPlainName(item->GetText())) continue;
            if (archive.DescendDirectory(item->GetText()) != krtErrorSuccess) continue;
            AddTree(archive, figures, depth + 1);
            (void)archive.AscendDirectory();  // back where the listing was taken
            continue;
        }
        figures.bytesTotal += item->info->size;
        ++figures.filesTotal;
    }
}

}  // namespace

CopyFigures MeasureTree(ORVASArchive& archive) {
    CopyFigures figures;
    AddTree(archive, figures, 0);
    return figures;
}

void CopyProgress::Start(const CopyFigures& totals) {
    bytesTotal_.store(totals.bytesTotal, std::memory_order_relaxed);
    filesTotal_.store(totals.filesTotal, std::memory_order_relaxed);
    bytesDone_.store(0, std::memory_order_relaxed);
    filesDone_.store(0, std::memory_order_release);
    Notify();
}

CopyFigures CopyProgress::Figures() const {
    CopyFigures figures;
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
