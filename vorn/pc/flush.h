// The cache flush as an instruction inside inline assembly, PC_FLUSH_ASM,
// so that the kernels keep one shape on every PC and make no call. Each
// backend gives its form in its own include folder, which the build puts on
// the include path.
#pragma once

#include <pc_backend/flush.h>
