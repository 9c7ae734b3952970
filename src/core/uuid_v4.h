#pragma once
// Random identifiers (UUID version 4) from the kernel's secure random source.

#include <string>

#include "core/result.h"

namespace corvamote {

// 36 lower-case hexadecimal characters with hyphens (8-4-4-4-12).
Result<std::string> new_uuid_v4();

}  // namespace corvamote
