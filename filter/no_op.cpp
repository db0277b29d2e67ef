// Entry points the host may call that have nothing to do for this format.
#include "filter/exports.h"

extern "C" {
void VwStreamReadRecord(...) {}
int32_t VwDoSpecial(...) { return 0; }
void VwGetSectionData(...) {}
void VwSetSectionData(...) {}
}
