// File object classes that the class tree registers but that have no
// operations in this system. They exist so that their class records (and
// kind tests against them) are what the rest of the engine expects.
#pragma once
#include "foundation/file/file_object.h"

class EFileMappedBuffer : public KRTFileObject {
    KRT_CLASS(EFileMappedBuffer, KRTFileObject)
};

class EStreamFileBuffer : public KRTFileObject {
    KRT_CLASS(EStreamFileBuffer, KRTFileObject)
};

class ESyncStreamFile : public KRTFileObject {
    KRT_CLASS(ESyncStreamFile, KRTFileObject)
};
