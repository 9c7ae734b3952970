#pragma once
// This application's record for the shell: its two windows, its policy, its
// pages and its icon set, as compiled into the build.

#include "platform/shell_config.h"

namespace corvamote::app {

// The application's identifier, also its name on the session bus.
inline constexpr const char* application_identifier = "com.quennelvoxarchivist.windows";

// Turns the embedded-file record into the shell configuration of this application.
platform::ShellConfig build_shell_config(platform::EmbeddedFiles embedded);

// The embedded-file record of this build.
platform::EmbeddedFiles embedded_page_files();

// The desktop icon set compiled into this build, keyed "/<size>x<size>/apps/corvamote.png".
platform::EmbeddedFiles embedded_icon_files();

}  // namespace corvamote::app