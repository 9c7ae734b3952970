# Values fixed at build time.
#
# CORVAMOTE_SERVICES chooses the services the program talks to: `production`
# (the default, the maker's services) or `local` (the local services of
# tests/stand-ins/local on 127.0.0.1:CORVAMOTE_LOCAL_SERVICES_PORT, which
# `make run` starts). A service address left empty follows that choice; one
# given explicitly is kept whatever the choice.
set(CORVAMOTE_SERVICES "production" CACHE STRING "Services the program talks to: production or local")
set_property(CACHE CORVAMOTE_SERVICES PROPERTY STRINGS production local)
set(CORVAMOTE_LOCAL_SERVICES_PORT "47810" CACHE STRING "Port of the local services on 127.0.0.1")
if(NOT CORVAMOTE_LOCAL_SERVICES_PORT MATCHES "^[1-9][0-9]*$" OR CORVAMOTE_LOCAL_SERVICES_PORT GREATER 65535)
  message(FATAL_ERROR "CORVAMOTE_LOCAL_SERVICES_PORT is \"${CORVAMOTE_LOCAL_SERVICES_PORT}\": it must be a port from 1 to 65535")
endif()
if(CORVAMOTE_SERVICES STREQUAL "local")
  set(local_services "http://127.0.0.1:${CORVAMOTE_LOCAL_SERVICES_PORT}")
  set(services_api_base "${local_services}/api")
  set(services_cognito_endpoint "${local_services}/cognito")
elseif(CORVAMOTE_SERVICES STREQUAL "production")
  set(services_api_base "https://api.corvamote.com")
  set(services_cognito_endpoint "https://cognito-idp.eu-central-1.amazonaws.com")
else()
  message(FATAL_ERROR "CORVAMOTE_SERVICES is \"${CORVAMOTE_SERVICES}\": it must be production or local")
endif()

# corvamote_service_address(NAME DEFAULT DOC): the cache variable NAME, empty
# unless set, and the address the build uses under the same name.
function(corvamote_service_address name default doc)
  set(${name} "" CACHE STRING "${doc} (empty: the address of CORVAMOTE_SERVICES)")
  if("${${name}}" STREQUAL "")
    set(${name} "${default}" PARENT_SCOPE)
  endif()
endfunction()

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
corvamote_service_address(CORVAMOTE_API_BASE "${services_api_base}"
    "Base address of the maker's API, without a trailing slash")
corvamote_service_address(CORVAMOTE_COGNITO_ENDPOINT "${services_cognito_endpoint}"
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
option(CORVAMOTE_TESTS "Build the tests, the automation program and the benchmarks" ON)

# The local services take the values this program was built with.
if(CORVAMOTE_SERVICES STREQUAL "local")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/local-services.json.in ${CMAKE_BINARY_DIR}/local-services.json @ONLY)
else()
  file(REMOVE ${CMAKE_BINARY_DIR}/local-services.json)
endif()
