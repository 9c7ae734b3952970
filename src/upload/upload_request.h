#pragma once
// What the team and the personal upload share: the values the job hands
// them, the headers of the maker's upload API, and the rules for the
// pre-signed transfer address.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/auth_state.h"
#include "core/http_client.h"
#include "core/result.h"
#include "recording/recorder_state.h"

namespace corvamote::upload {

inline constexpr std::string_view audio_content_type = "audio/wav";

// "win-" and the recording's id: the same for every attempt of a recording,
// so the service can recognise a repeated upload.
std::string idempotency_key(std::string_view recording_id);

// Everything a flow gets from the upload job.
struct UploadInput {
  // The history state's client; its error text when it could not be created.
  const Result<http::HttpClient>& client;
  accounts::AuthState& auth;
  const recording::FinishedRecording& recording;
  // The WAV file, read as it is sent; its length is the size announced.
  http::StreamBody audio;
  std::string idempotency_key;
  // For the first request; each flow takes a fresh one for its last.
  std::string access_token;
};

// Content-Type, account authorization, client, then the Idempotency-Key when given.
std::vector<http::Header> api_headers(std::string_view access_token,
                                      const std::optional<std::string>& idempotency_key = std::nullopt);

// A POST of a JSON body to a path of the maker's API.
http::Request api_post(std::string_view api_base, std::string_view path, std::vector<http::Header> headers,
                       std::string body);

// The PUT of the audio to the pre-signed address, or why it may not be sent:
// the address must be https, or http when the API itself is reached over http.
Result<http::Request> transfer_request(std::string_view api_base, std::string_view address, http::StreamBody audio);

// Sends with the upload client, or fails with the reason it does not exist.
Result<http::Response> send(const Result<http::HttpClient>& client, const http::Request& request);

// Sends a call to the maker's API and takes only a 2xx reply: no reply fails
// with "<no_reply>: <e>", any other status with "<refused> (<status>): <body>".
Result<http::Response> send_api_call(const Result<http::HttpClient>& client, const http::Request& request,
                                     std::string_view no_reply, std::string_view refused);

}  // namespace corvamote::upload