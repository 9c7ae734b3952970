# Values fixed at build time. A build for local trial or for the end-to-end
# tests points the service addresses at the project's stand-ins on loopback.
set(CORVAMOTE_VERSION "3.1.2" CACHE STRING "Version the application reports")
set(CORVAMOTE_WEBSITE "https://corvamote.com" CACHE STRING "Base address of the maker's website")
set(CORVAMOTE_UPDATE_MANIFEST_URL "${CORVAMOTE_WEBSITE}/desktop-version.json" CACHE STRING "Update manifest")
set(CORVAMOTE_UPDATE_MANIFEST_ENTRY "linux" CACHE STRING
    "Member of the update manifest that describes this platform's build")
# No installer name is known for this platform: its download page stands in.
set(CORVAMOTE_UPDATE_DOWNLOAD_URL "${CORVAMOTE_WEBSITE}/${CORVAMOTE_UPDATE_MANIFEST_ENTRY}/" CACHE STRING
    "Installer address used when the manifest names none")
set(CORVAMOTE_UPDATE_PAGE_URL "${CORVAMOTE_WEBSITE}/${CORVAMOTE_UPDATE_MANIFEST_ENTRY}/" CACHE STRING
    "Download page used when the manifest names none")
# A build folder configured before these defaults still holds the Windows
# installer's addresses in its cache: those defaults give way to the new ones.
if(CORVAMOTE_UPDATE_DOWNLOAD_URL STREQUAL "${CORVAMOTE_WEBSITE}/windows/Corvamote-Windows-Setup.exe")
  set_property(CACHE CORVAMOTE_UPDATE_DOWNLOAD_URL PROPERTY VALUE
               "${CORVAMOTE_WEBSITE}/${CORVAMOTE_UPDATE_MANIFEST_ENTRY}/")
endif()
if(CORVAMOTE_UPDATE_PAGE_URL STREQUAL "${CORVAMOTE_WEBSITE}/windows/")
  set_property(CACHE CORVAMOTE_UPDATE_PAGE_URL PROPERTY VALUE "${CORVAMOTE_WEBSITE}/${CORVAMOTE_UPDATE_MANIFEST_ENTRY}/")
endif()
# Accounts and sign-in.
set(CORVAMOTE_API_BASE "https://api.corvamote.com" CACHE STRING
    "Base address of the maker's API, without a trailing slash")
set(CORVAMOTE_COGNITO_ENDPOINT "https://cognito-idp.eu-central-1.amazonaws.com" CACHE STRING
    "Cognito identity-provider endpoint of the user pool's region")
set(CORVAMOTE_COGNITO_EMAIL_CLIENT_ID "corvamoteemailclient000000" CACHE STRING
    "Cognito app client of the e-mail and password sign-in")
set(CORVAMOTE_COGNITO_FEDERATED_CLIENT_ID "corvamotefederatedclient00" CACHE STRING
    "Cognito app client of the Google and Apple sign-in")
set(CORVAMOTE_FEDERATED_PASSWORD_PREFIX "Aa1!" CACHE STRING
    "Fixed start of the federated sign-up password: upper-case, lower-case, digit, symbol")
set(CORVAMOTE_GOOGLE_AUTH_ENDPOINT "https://accounts.google.com/o/oauth2/v2/auth" CACHE STRING
    "Google's OAuth 2.0 authorization endpoint")
set(CORVAMOTE_GOOGLE_CLIENT_ID "corvamote-desktop.apps.googleusercontent.com" CACHE STRING
    "Google OAuth client identifier of the desktop application")
set(CORVAMOTE_APPLE_AUTH_ENDPOINT "https://appleid.apple.com/auth/authorize" CACHE STRING
    "Apple's authorization endpoint")
set(CORVAMOTE_APPLE_SERVICES_ID "com.corvamote.signin" CACHE STRING
    "Apple services identifier of the maker's web sign-in")
set(CORVAMOTE_WEB_SIGN_IN_URL "${CORVAMOTE_WEBSITE}/login/" CACHE STRING
    "The maker's web sign-in page, to which Apple returns")
option(CORVAMOTE_AUTOMATION "Build so that WebKitWebDriver can drive the application" OFF)
