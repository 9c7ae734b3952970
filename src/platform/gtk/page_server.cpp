#include "platform/gtk/page_server.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "core/base64.h"
#include "core/embedded_file_reader.h"

namespace corvamote::platform::gtk {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view directive_name(std::string_view directive) { return directive.substr(0, directive.find(' ')); }

std::vector<std::string_view> split_directives(std::string_view policy) {
  std::vector<std::string_view> directives;
  while (!policy.empty()) {
    auto end = policy.find(';');
    auto directive = trim(policy.substr(0, end));
    if (!directive.empty()) directives.push_back(directive);
    if (end == std::string_view::npos) break;
    policy.remove_prefix(end + 1);
  }
  return directives;
}

std::string content_type_of(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wav", "audio/wav"},
  }};
  for (auto [extension, type] : types) {
    if (path.ends_with(extension)) return std::string(type);
  }
  return "application/octet-stream";
}

// A fresh random nonce: 128 bits, base64.
std::string new_nonce() {
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("no random source for the style nonce");
  return base64_standard(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
}

// Replaces every placeholder with one fresh nonce; gives the nonce, or nothing
// when the text has no placeholder.
std::string replace_placeholder(std::string& text, std::string_view placeholder) {
  auto at = text.find(placeholder);
  if (at == std::string::npos) return {};
  auto nonce = new_nonce();
  for (; at != std::string::npos; at = text.find(placeholder, at + nonce.size())) {
    text.replace(at, placeholder.size(), nonce);
  }
  return nonce;
}

}  // namespace

std::string extend_policy_directive(std::string_view policy, std::string_view directive,
                                    const std::vector<std::string>& sources) {
  if (sources.empty()) return std::string(policy);
  auto directives = split_directives(policy);
  std::string added;
  for (const auto& source : sources) added += " " + source;

  std::string out;
  bool found = false;
  for (auto existing : directives) {
    if (!out.empty()) out += "; ";
    out += existing;
    if (directive_name(existing) == directive) {
      out += added;
      found = true;
    }
  }
  if (!found) {
    std::string fallback;
    for (auto existing : directives) {
      auto space = existing.find(' ');
      if (directive_name(existing) == "default-src" && space != std::string_view::npos)
        fallback = " " + std::string(existing.substr(space + 1));
    }
    if (!out.empty()) out += "; ";
    out += std::string(directive) + fallback + added;
  }
  return out;
}

PageServer::PageServer(const EmbeddedFiles& files, std::string policy) : files_(files), policy_(std::move(policy)) {}

PageResponse PageServer::serve(std::string_view path) const {
  if (path == "/") path = "/index.html";
  auto file = files_.files.find(path);
  if (file == files_.files.end()) return {404, "text/plain; charset=utf-8", "Not found", {}};
  auto body = decompress_embedded_file(file->second);
  if (!body) return {500, "text/plain; charset=utf-8", body.error(), {}};

  PageResponse response{200, content_type_of(path), std::move(body).value(), {}};
  if (!path.ends_with(".html")) return response;

  auto script_sources = files_.injected_script_hashes;
  if (auto own = files_.page_script_hashes.find(path); own != files_.page_script_hashes.end())
    script_sources.insert(script_sources.end(), own->second.begin(), own->second.end());
  std::string policy = policy_;
  if (auto nonce = replace_placeholder(response.body, script_nonce_placeholder); !nonce.empty())
    script_sources.push_back("'nonce-" + nonce + "'");
  policy = extend_policy_directive(policy, "script-src", script_sources);
  if (auto nonce = replace_placeholder(response.body, style_nonce_placeholder); !nonce.empty())
    policy = extend_policy_directive(policy, "style-src", {"'nonce-" + nonce + "'"});
  response.content_security_policy = std::move(policy);
  return response;
}

}  // namespace corvamote::platform::gtk
