/*
 * Looks up Brotli-compressed assets by key and turns a request path into a response with its
 * content type and, for HTML pages, a Content-Security-Policy header. The AssetTable constructor
 * checks the packed entries once and throws on a bad one, so later lookups can follow the stream
 * pointers without checking them again. Those pointers lead into the packed data, which must
 * therefore outlive the table. serveAsset joins the steps: it decodes the path into a key, reads
 * the bytes, falls back to the start page, and adds the script hashes of the page to the
 * configured policy.
 */
#include "assets.h"

#include <brotli/decode.h>

#include <array>
#include <stdexcept>
#include <utility>

namespace vesko::shell {

namespace {

using namespace std::string_view_literals;

// 'sha256-' + 44 Base64 characters + "'".
bool isScriptHash(std::string_view hash) {
  // The opening quote and prefix take 8 characters, so 8 + 44 + 1 = 53. A SHA-256 digest has 32
  // bytes, which Base64 pads with one '=', hence the ending.
  return hash.size() == 53 && hash.starts_with("'sha256-") && hash.ends_with("='");
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isHtml(std::string_view key) { return endsWith(key, ".html") || endsWith(key, ".htm"); }

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kContentTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
    {".md", "text/markdown; charset=utf-8"},
}};

}  // namespace

AssetTable::AssetTable(const PackedAssets& packed) : fileHashes_(packed.scriptHashes) {
  for (const PackedAsset& asset : packed.assets) {
    if (asset.stream >= packed.streams.size()) {
      throw std::runtime_error("the asset " + std::string(asset.key) + " names no stream");
    }
    // Assets may share a stream, since the table holds only a pointer to it. emplace leaves an
    // existing key alone and reports false, so a repeated key stops the construction.
    if (!streams_.emplace(asset.key, &packed.streams[asset.stream]).second) {
      throw std::runtime_error("the asset " + std::string(asset.key) + " is packed twice");
    }
  }
  for (std::string_view hash : fileHashes_) {
    if (!isScriptHash(hash)) throw std::runtime_error("malformed script hash " + std::string(hash));
  }
  for (const PackedPage& page : packed.pages) {
    for (std::string_view hash : page.scriptHashes) {
      if (!isScriptHash(hash)) {
        throw std::runtime_error("malformed script hash " + std::string(hash));
      }
    }
    pageHashes_.emplace(page.key, page.scriptHashes);
  }
}

std::optional<std::string> AssetTable::read(std::string_view key) const {
  auto it = streams_.find(key);
  if (it == streams_.end()) return std::nullopt;
  const PackedStream& stream = *it->second;
  std::string bytes(stream.size, '\0');
  // Holds the room in the buffer on entry and the number of bytes written on return.
  std::size_t decoded = bytes.size();
  // One call decodes the whole stream into a buffer of the recorded size; a
  // stream that is truncated, damaged or longer than recorded fails here.
  BrotliDecoderResult result = BrotliDecoderDecompress(
      stream.compressed.size(), reinterpret_cast<const std::uint8_t*>(stream.compressed.data()),
      &decoded, reinterpret_cast<std::uint8_t*>(bytes.data()));
  // A stream shorter than recorded still decodes with success, so the count is compared too;
  // otherwise the body would end in zero bytes.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != stream.size) return std::nullopt;
  return bytes;
}

std::vector<std::string_view> AssetTable::scriptHashesFor(std::string_view pageKey) const {
  std::vector<std::string_view> hashes(fileHashes_.begin(), fileHashes_.end());
  // A key without a page entry gets only the hashes shared by all pages.
  if (auto it = pageHashes_.find(pageKey); it != pageHashes_.end()) {
    hashes.insert(hashes.end(), it->second.begin(), it->second.end());
  }
  return hashes;
}

std::string contentSecurityPolicy(std::span<const PolicyDirective> policy,
                                  std::span<const std::string_view> scriptHashes) {
  std::string text;
  for (const PolicyDirective& directive : policy) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (std::string_view source : directive.sources) {
      text += ' ';
      text += source;
    }
    // With the hash H, a directive script-src with the source 'self' becomes "script-src 'self'
    // H"; a policy without script-src carries no hashes.
    if (directive.name == "script-src") {
      for (std::string_view hash : scriptHashes) {
        text += ' ';
        text += hash;
      }
    }
  }
  return text;
}

std::string_view contentTypeFor(std::string_view key) {
  std::size_t slash = key.rfind('/');
  std::size_t dot = key.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension, while
  // "/js/App.MJS" gives ".mjs" below.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string extension;
  for (char c : key.substr(dot)) {
    extension += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  for (const auto& [suffix, type] : kContentTypes) {
    if (extension == suffix) return type;
  }
  return "application/octet-stream";
}

Response serveAsset(const AssetTable& assets, const AppConfig& config, std::string_view path) {
  // The start page stands when the path cannot be decoded, is empty or is "/".
  std::string key = std::string(config.window.startPage);
  if (std::optional<std::string> decoded = percentDecode(path);
      decoded && !decoded->empty() && *decoded != "/") {
    key = std::move(*decoded);
  }
  std::optional<std::string> bytes = assets.read(key);
  if (!bytes) {
    // The key changes along with the bytes, so that the content type and hashes below fit the page
    // sent, not the path asked for. A 404 remains only for a start page that cannot be read
    // either.
    key = std::string(config.window.startPage);
    bytes = assets.read(key);
  }
  Response response;
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (!bytes) {
    response.status = 404;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "Not found.";
    return response;
  }
  response.contentType = std::string(contentTypeFor(key));
  if (isHtml(key)) {
    std::vector<std::string_view> hashes = assets.scriptHashesFor(key);
    response.headers.emplace_back("Content-Security-Policy",
                                  contentSecurityPolicy(config.policy, hashes));
  }
  response.body = std::move(*bytes);
  return response;
}

}  // namespace vesko::shell
