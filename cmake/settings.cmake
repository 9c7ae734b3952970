# Values fixed at build time. A build for local trial or for the end-to-end
# tests points the service addresses at the project's stand-ins on loopback.
set(CORVAMOTE_VERSION "3.1.2" CACHE STRING "Version the application reports")
set(CORVAMOTE_WEBSITE "https://corvamote.com" CACHE STRING "Base address of the maker's website")
set(CORVAMOTE_UPDATE_MANIFEST_URL "${CORVAMOTE_WEBSITE}/desktop-version.json" CACHE STRING "Update manifest")
set(CORVAMOTE_UPDATE_DOWNLOAD_URL "${CORVAMOTE_WEBSITE}/windows/Corvamote-Windows-Setup.exe" CACHE STRING
    "Installer address used when the manifest names none")
set(CORVAMOTE_UPDATE_PAGE_URL "${CORVAMOTE_WEBSITE}/windows/" CACHE STRING
    "Download page used when the manifest names none")
option(CORVAMOTE_AUTOMATION "Build so that WebKitWebDriver can drive the application" OFF)
