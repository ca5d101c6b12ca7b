// ORVFile: a record container under its own class record.
#include "archive/orv_file.h"

ORVFile::~ORVFile() = default;
