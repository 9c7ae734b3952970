/*
 * Builds and sends the requests of the upload flows. API calls go through send_api_call, which
 * turns a missing reply or a non-2xx status into an error text. The audio PUT is built by
 * transfer_request and goes out through plain send, so its caller has to check the status itself.
 */
#include "upload/upload_request.h"

#include "accounts/maker_api.h"
#include "core/http_status.h"
#include "core/url.h"

namespace corvamote::upload {

std::string idempotency_key(std::string_view recording_id) { return "win-" + std::string(recording_id); }

std::vector<http::Header> api_headers(std::string_view access_token,
                                      const std::optional<std::string>& idempotency_key) {
  std::vector<http::Header> headers{
      accounts::maker_api::json_content_type(),
      accounts::maker_api::authorization_header(access_token),
      accounts::maker_api::client_header(),
  };
  if (idempotency_key) headers.push_back({"Idempotency-Key", *idempotency_key});
  return headers;
}

http::Request api_post(std::string_view api_base, std::string_view path, std::vector<http::Header> headers,
                       std::string body) {
  return http::Request("POST", accounts::maker_api::url(api_base, path), std::move(headers), std::move(body));
}

Result<http::Request> transfer_request(std::string_view api_base, std::string_view address, http::StreamBody audio) {
  // The address carries its signature: no text here repeats it.
  auto parsed = url::parse(address);
  if (!parsed) return fail("the transfer address is not a valid URL");
  auto base = url::parse(api_base);
  // An api_base that does not parse counts as not http, so then only https addresses pass.
  const bool plain_http_allowed = base && base->scheme == "http";
  if (parsed->scheme != "https" && !(parsed->scheme == "http" && plain_http_allowed)) {
    return fail("the transfer address is not an https address");
  }
  // Content-Type is the one header set here; the account's authorization header is not added,
  // since the address carries its own signature.
  return http::Request("PUT", std::string(address), {{"Content-Type", std::string(audio_content_type)}},
                       std::move(audio));
}

Result<http::Response> send(const Result<http::HttpClient>& client, const http::Request& request) {
  if (!client) return fail(client.error());
  return client->send(request);
}

Result<http::Response> send_api_call(const Result<http::HttpClient>& client, const http::Request& request,
                                     std::string_view no_reply, std::string_view refused) {
  auto response = send(client, request);
  if (!response) return fail(std::string(no_reply) + ": " + response.error());
  // A caller that gets a value back can decode the body without looking at the status again.
  if (!accounts::maker_api::is_success(*response)) {
    return fail(std::string(refused) + " (" + http::status_text(response->status) +
                "): " + accounts::maker_api::body_text(*response));
  }
  return response;
}

}  // namespace corvamote::upload
