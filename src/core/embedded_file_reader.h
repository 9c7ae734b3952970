#pragma once
// Reads the pages compiled into the program: each is stored Brotli-compressed
// and is decompressed whenever it is asked for.

#include <span>
#include <string>

#include "core/result.h"

namespace corvamote {

Result<std::string> decompress_embedded_file(std::span<const unsigned char> stored);

}  // namespace corvamote
