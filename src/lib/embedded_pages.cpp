#include "lib/app_context.h"

namespace corvamote {

EmbeddedFiles embedded_page_files() { return {}; }

}  // namespace corvamote
