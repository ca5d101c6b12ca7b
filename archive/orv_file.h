// ORVFile: the engine's record container as its own class, a kind of NVCFile.
//
// The class tree names ORVFile between NVCFile and the archive's siblings;
// it adds no operations of its own, so that an ORVFile is a container in
// every respect and kind tests against its record answer as the engine
// expects.
#pragma once
#include "archive/container.h"

class ORVFile : public NVCFile {
    KRT_CLASS(ORVFile, NVCFile)

public:
    ORVFile() = default;
    ~ORVFile() override;
};
