// Internal header. The page's files as the executable carries them, and how a
// request under the app's origin is answered from them.
//
// An AssetTable is immutable after construction and may be read from any
// thread without locking; each read decompresses its file afresh.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/config.h"
#include "core/http.h"
#include "core/packed_assets.h"

namespace vesko::shell {

class AssetTable {
 public:
  // Throws std::runtime_error when the packed data is inconsistent (a stream
  // index out of range, a key given twice, a malformed hash).
  explicit AssetTable(const PackedAssets& packed);

  bool contains(std::string_view key) const { return streams_.contains(key); }

  // The file's bytes, or nothing when the key names no file or its stream is
  // corrupt (it does not decode to exactly the recorded size).
  std::optional<std::string> read(std::string_view key) const;

  // The hashes an HTML page's policy lists: every .js file's, then the page's
  // own inline scripts'.
  std::vector<std::string_view> scriptHashesFor(std::string_view pageKey) const;

  std::size_t size() const { return streams_.size(); }

 private:
  std::span<const std::string_view> fileHashes_;
  std::unordered_map<std::string_view, const PackedStream*> streams_;
  std::unordered_map<std::string_view, std::span<const std::string_view>> pageHashes_;
};

// The Content-Security-Policy text: the directives in order, separated by
// "; ", with the hashes appended to script-src after its own sources.
std::string contentSecurityPolicy(std::span<const PolicyDirective> policy,
                                  std::span<const std::string_view> scriptHashes);

// The content type for an asset key, chosen by its extension.
std::string_view contentTypeFor(std::string_view key);

// Answers a request for a path under the app's origin (percent-encoded, as in
// the URL). An empty path or "/" names the start page; a path that names no
// file, or a file whose stream is corrupt, is answered with the start page.
// HTML answers carry the policy with the page's hashes. Only when the start
// page itself cannot be read is the answer 404.
Response serveAsset(const AssetTable& assets, const AppConfig& config, std::string_view path);

}  // namespace vesko::shell
