#pragma once
// The error of a failed system call, told with what was being done.

#include <cerrno>
#include <cstring>
#include <string>

#include "core/result.h"

namespace corvamote {

// "<what>: <the text of errno>"; call it before anything else can change errno.
inline Error os_error(const std::string& what) { return fail(what + ": " + std::strerror(errno)); }

}  // namespace corvamote
