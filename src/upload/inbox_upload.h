#pragma once
// The personal flow of an upload, through the desktop inbox: upload-init,
// the transfer to the pre-signed address, complete. An item the service
// reports as completed already needs nothing more.

#include <string>

#include "core/result.h"
#include "upload/upload_request.h"

namespace corvamote::upload {

// The inbox item's id, or the message of the first step that failed;
// nothing is sent after it.
Result<std::string> upload_to_inbox(const UploadInput& input);

}  // namespace corvamote::upload