// Internal header. A response as the platform layer hands it to the web view.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesko::shell {

struct Response {
  int status = 200;
  std::string contentType;
  // Further headers; the platform layer adds Content-Type itself.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of a header named exactly so, or empty.
  std::string_view header(std::string_view name) const;
};

// Decodes %XX escapes; nothing for a malformed escape.
std::optional<std::string> percentDecode(std::string_view text);

// Encodes everything but the unreserved characters, as encodeURIComponent does.
std::string percentEncode(std::string_view text);

}  // namespace vesko::shell
