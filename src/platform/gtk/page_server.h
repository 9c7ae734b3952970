#pragma once
// Answers the web views' requests for the embedded pages: the file's bytes,
// its type and, for a page, the content-security policy extended by the
// injected scripts' hashes and the fresh style nonce of this response.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/shell_config.h"

namespace corvamote::platform::gtk {

inline constexpr std::string_view style_nonce_placeholder = "__CORVAMOTE_STYLE_NONCE__";
inline constexpr std::string_view script_nonce_placeholder = "__CORVAMOTE_SCRIPT_NONCE__";

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  // Empty for a file that is not a page.
  std::string content_security_policy;
};

// Adds sources to one directive of a policy; a missing directive is created
// from default-src's sources so that adding never narrows the policy.
std::string extend_policy_directive(std::string_view policy, std::string_view directive,
                                    const std::vector<std::string>& sources);

class PageServer {
 public:
  PageServer(const EmbeddedFiles& files, std::string policy);
  // `path` is the request's path ("/index.html"); "/" stands for the main page.
  PageResponse serve(std::string_view path) const;

 private:
  const EmbeddedFiles& files_;
  std::string policy_;
};

}  // namespace corvamote::platform::gtk
