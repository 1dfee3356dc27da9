#include "core/ExtFindPartInfo.h"

ExtFindPartInfo::ExtFindPartInfo() {
    kind = kPartSignature;
}

ExtFindPartInfo::~ExtFindPartInfo() = default;

bool ExtFindPartInfo::IsSectorFree(uint64_t) const {
    return true;
}
