// Fuzz target: EDescription::ReadDescription in all three modes and several default
// encodings on the same bytes.
//
// Checks beyond "no crash, no out-of-bounds access, no unbounded recursion,
// no hang": with a valid default encoding the result is 0 or 1 (a declared
// name that is not known selects index 0, never an invalid one), the buffer
// is always emptied, and the tree can be written out again.
//
// The round trip that decides whether an uninstall log may be rewritten: a
// read reported lossless, written back as XML in UTF-8 (as the patch writes
// its logs) and read again, gives the same tree, and is again reported
// lossless, so that a log rewritten once can be rewritten on the next run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "description/reader.h"
#include "files/memory_file.h"
#include "foundation/streambuffer/stream_buffer.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

KRTError ReadBytes(EDescription& doc, const std::uint8_t* data, std::size_t size, int mode, int encoding,
                   bool* lossless) {
    EStreamBuffer buffer;
    if (size > 0) {
        void* room = buffer.GetWriteBuffer(static_cast<std::uint32_t>(size));
        Check(room != nullptr);
        std::memcpy(room, data, size);
        buffer.CommitWrite(static_cast<std::uint32_t>(size));
    }
    KRTError result = doc.ReadDescription(buffer, mode, encoding, lossless);
    Check(buffer.GetLength() == 0);
    return result;
}

bool SameText(const EWideString& a, const EWideString& b) {
    return a.GetLength() == b.GetLength() &&
           (a.GetLength() == 0 || std::memcmp(a.GetText(), b.GetText(), a.GetLength() * sizeof(char16_t)) == 0);
}

// Tags, contents, attributes (names and values, in table order) and
// children, all the way down.
bool SameTree(const EDescription& a, const EDescription& b) {
    if (!SameText(a.GetTag(), b.GetTag()) || !SameText(a.GetContents(), b.GetContents()) ||
        a.GetAttributeCount() != b.GetAttributeCount() || a.GetChildCount() != b.GetChildCount())
        return false;
    for (std::uint32_t i = 0; i < a.GetAttributeCount(); ++i) {
        const DescriptionAttribute* x = a.GetAttributeAt(i);
        const DescriptionAttribute* y = b.GetAttributeAt(i);
        if (!SameText(x->name, y->name) || (x->value == nullptr) != (y->value == nullptr)) return false;
        if (x->value && !SameText(*x->value, *y->value)) return false;
    }
    for (std::uint32_t i = 0; i < a.GetChildCount(); ++i) {
        const EDescription* x = a.GetChild(i);
        const EDescription* y = b.GetChild(i);
        if (!x || !y || !SameTree(*x, *y)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    for (int mode : {krtDescriptionReadXml, krtDescriptionReadDialect, krtDescriptionReadDetect}) {
        for (int encoding : {0, 1, 4}) {
            EDescription doc;
            bool lossless = false;
            KRTError result = ReadBytes(doc, data, size, mode, encoding, &lossless);
            Check(result == 0 || result == 1);
            Check(!lossless || result == 0);
            EMemoryFile file;
            Check(file.Create(16) == krtErrorSuccess);
            Check(doc.WriteDescription(&file, 0, krtDescriptionWriteXmlDeclaration, 1) == krtErrorSuccess);
            if (!lossless) continue;
            EDescription again;
            bool againLossless = false;
            Check(ReadBytes(again, static_cast<const std::uint8_t*>(file.GetBuffer()), file.GetLength(), 2, 1,
                            &againLossless) == 0);
            Check(againLossless);
            Check(SameTree(doc, again));
        }
    }
    return 0;
}
