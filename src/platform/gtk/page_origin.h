#pragma once
// The pages are served under their own scheme; only this origin may load in
// a window or call the native side.

#include <string>
#include <string_view>

namespace corvamote::platform::gtk {

inline constexpr const char* page_scheme = "corvamote";
inline constexpr const char* page_origin_prefix = "corvamote://app/";

inline std::string page_url(std::string_view page) { return page_origin_prefix + std::string(page); }

// True for an address of the application's own pages.
inline bool is_app_page(std::string_view uri) { return uri.starts_with(page_origin_prefix); }

}  // namespace corvamote::platform::gtk
