// The identity words the agent recognises (vendor in bits 0-15, device in bits 16-31).
#include "regagent/regagent.h"

// Entry 0 is family 0's one device (vendor 0x1023); entries 1-5 are the five devices of
// family 1, which share vendor 0x1F3A. The virtual board's profiles carry 0x7C301023 and
// 0x0B421F3A.
const DWORD IdentityTable[kIdentityEntries] = {
    0x7C301023,                                                  // family 0
    0x0B401F3A, 0x0B411F3A, 0x0B421F3A, 0x0B481F3A, 0x0B501F3A,  // family 1
};
