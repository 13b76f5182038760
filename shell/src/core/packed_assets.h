// Internal header. The layout of the page's files as the build packs them into
// the executable (see tools/pack_assets.cpp, which writes the definitions).
//
// Everything here is constant data that lives for the whole run.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vesko::shell {

// One file's bytes compressed as a brotli stream. Identical files share one.
struct PackedStream {
  std::string_view compressed;
  std::size_t size;  // uncompressed
};

struct PackedAsset {
  std::string_view key;  // "/index.html", "/fonts/KarenKBC-Unicode.ttf"
  std::size_t stream;    // index into PackedAssets::streams
};

// The script hashes of one HTML page's inline scripts, in document order.
struct PackedPage {
  std::string_view key;
  std::span<const std::string_view> scriptHashes;
};

struct PackedAssets {
  std::span<const PackedStream> streams;
  std::span<const PackedAsset> assets;
  // 'sha256-…' of every .js file, sorted by their text.
  std::span<const std::string_view> scriptHashes;
  std::span<const PackedPage> pages;
};

// The window icon as 32 × 32 RGBA pixels, row by row; empty when the page
// ships no icon artwork.
struct PackedIcon {
  std::span<const unsigned char> rgba;
};

// Defined by the generated sources of each application build.
const PackedAssets& packedAssets();
const PackedIcon& packedWindowIcon();

}  // namespace vesko::shell
