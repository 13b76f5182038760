// The packed test pages (tests/pages, packed by the real build step) and how
// requests are answered from them: keys, streams, script hashes, policy.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "core/assets.h"
#include "core/config.h"
#include "core/packed_assets.h"

namespace vesko::shell {
namespace {

// Checks packed pages along their whole path, from the packer's output through AssetTable to the
// Response that serveAsset builds. Expected bodies are read from the source folder and expected
// hashes are computed here with OpenSSL, so the packer's results are compared with values it did
// not make. The first tests use packedAssets(); the last three build small PackedAssets by hand,
// where streams are named by their index, to reach corrupt and inconsistent data. The sources'
// folder and a key are joined as they are, so a key has to begin with a slash.
std::string readPage(std::string_view key) {
  std::ifstream in(std::string(VESKO_TEST_PAGES) + std::string(key), std::ios::binary);
  EXPECT_TRUE(in) << key;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The policy source of a script, computed with OpenSSL (the packer uses GLib).
std::string hashOf(std::string_view script) {
  // EVP_MAX_MD_SIZE has room for the largest digest; SHA-256 fills 32 bytes of it and length
  // reports that number.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr);
  // 32 digest bytes become 44 base64 characters, and EVP_EncodeBlock adds a closing NUL, so 45 of
  // the 64 bytes are used. Its return value, 44, leaves the NUL out.
  unsigned char base64[64];
  int size = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), size) + "'";
}

std::string compress(std::string_view bytes) {
  // Starts at the encoder's upper bound. BrotliEncoderCompress takes size as the room available
  // and sets it to the bytes written, and the resize below cuts the unused rest.
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// The inline scripts of tests/pages/policy.html as the browser sees them: its
// CR LF line ends read as LF.
const char* const kPolicyPageScripts[] = {
    "\nwindow.violations = [];\n"
    "document.addEventListener(\"securitypolicyviolation\", (event) => window.violations.push(\n"
    "  {directive: event.violatedDirective, policy: event.originalPolicy}));\n"
    "window.listedRan = true;\n",
    "\n// An inline script the build never saw: the policy must refuse it.\n"
    "const injected = document.createElement(\"script\");\n"
    "injected.textContent = \"window.injectedRan = true;\";\n"
    "document.body.appendChild(injected);\n",
    "window.lastRan = true;",
};

// The complete list of expected keys. A page added to tests/pages needs an entry here, and the
// stream count below is derived from this set's size.
const std::set<std::string_view> kKeys = {
    "/index.html", "/policy.html", "/bridge.js",         "/style.css",
    "/same/a.txt", "/same/b.txt",  "/files/read me.txt", "/vesko-icon.svg",
};

TEST(PackedPages, EveryFileIsPackedUnderItsKeyAndReadsBackWhole) {
  const PackedAssets& packed = packedAssets();
  // A set leaves the packer's order out of the comparison; a missing or an extra key still fails.
  std::set<std::string_view> keys;
  for (const PackedAsset& asset : packed.assets) keys.insert(asset.key);
  EXPECT_EQ(keys, kKeys) << "hidden files such as .gitattributes are left out";

  AssetTable table(packed);
  for (std::string_view key : kKeys) EXPECT_EQ(table.read(key), readPage(key)) << key;
}

TEST(PackedPages, StreamsDeclareA22BitWindowAndIdenticalFilesShareOne) {
  const PackedAssets& packed = packedAssets();
  for (const PackedStream& stream : packed.streams) {
    // Stops before the first byte of an empty stream would be read. Brotli fills bytes from the
    // lowest bit, so 1 followed by 101 gives binary 1011, which is 0x0B; the mask drops the upper
    // bits, which belong to what follows.
    ASSERT_FALSE(stream.compressed.empty());
    // RFC 7932 9.2: WBITS 22 is the bit 1 followed by the three bits 101.
    EXPECT_EQ(static_cast<unsigned char>(stream.compressed[0]) & 0x0F, 0x0B);
  }
  // The result of find_if is dereferenced directly, so call this only with keys that are packed.
  auto streamOf = [&](std::string_view key) {
    return std::find_if(packed.assets.begin(), packed.assets.end(),
                        [&](const PackedAsset& a) { return a.key == key; })
        ->stream;
  };
  EXPECT_EQ(streamOf("/same/a.txt"), streamOf("/same/b.txt"));
  // Eight keys, of which two have identical bytes, leave seven streams.
  EXPECT_EQ(packed.streams.size(), kKeys.size() - 1);
}

TEST(PackedPages, ScriptHashesMatchAnIndependentDigest) {
  const PackedAssets& packed = packedAssets();
  // Only /bridge.js is a script file, so one file hash is expected. Inline scripts are counted per
  // page, by scriptHashesFor.
  ASSERT_EQ(packed.scriptHashes.size(), 1U);
  EXPECT_EQ(packed.scriptHashes[0], hashOf(readPage("/bridge.js")));

  AssetTable table(packed);
  std::vector<std::string_view> expected = {packed.scriptHashes[0]};
  // Owns the text that the views in expected point to. It is filled completely before the views
  // are taken, because a growing vector moves its strings, and it must live until the comparison.
  std::vector<std::string> pageHashes;
  for (const char* script : kPolicyPageScripts) pageHashes.push_back(hashOf(script));
  expected.insert(expected.end(), pageHashes.begin(), pageHashes.end());
  EXPECT_EQ(table.scriptHashesFor("/policy.html"), expected);

  std::string indexHash = hashOf("window.pageReady = true;");
  EXPECT_EQ(table.scriptHashesFor("/index.html"),
            (std::vector<std::string_view>{packed.scriptHashes[0], indexHash}));
  // A stylesheet has no inline scripts, which leaves the file hash alone.
  EXPECT_EQ(table.scriptHashesFor("/style.css"),
            (std::vector<std::string_view>{packed.scriptHashes[0]}));
}

TEST(Policy, ScriptSourceListsTheFileHashesThenThePageHashes) {
  AssetTable table(packedAssets());
  Response page = serveAsset(table, appConfig(), "/policy.html");
  std::string hashes = hashOf(readPage("/bridge.js"));
  // The order counts, since the whole header is compared: the file hash, then the inline scripts
  // in page order, separated by single spaces.
  for (const char* script : kPolicyPageScripts) hashes += " " + hashOf(script);
  EXPECT_EQ(page.header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'unsafe-inline' " + hashes +
                "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
                "font-src 'self'; connect-src ipc://localhost");
}

// One request path and the key whose file must answer it. The two differ where the path is decoded
// or falls back to the start page.
struct Request {
  const char* path;
  const char* servedKey;
  const char* contentType;
};

// Keys match exactly after decoding: %20 becomes the space in "read me.txt", while a different
// case, a folder name or the malformed escape %zz finds no key and gets /index.html.
const Request kRequests[] = {
    {"", "/index.html", "text/html; charset=utf-8"},
    {"/", "/index.html", "text/html; charset=utf-8"},
    {"/index.html", "/index.html", "text/html; charset=utf-8"},
    {"/policy.html", "/policy.html", "text/html; charset=utf-8"},
    {"/bridge.js", "/bridge.js", "text/javascript; charset=utf-8"},
    {"/style.css", "/style.css", "text/css; charset=utf-8"},
    {"/vesko-icon.svg", "/vesko-icon.svg", "image/svg+xml"},
    {"/files/read%20me.txt", "/files/read me.txt", "text/plain; charset=utf-8"},
    {"/same/a.txt", "/same/a.txt", "text/plain; charset=utf-8"},
    // Anything else is the start page, never a not-found page.
    {"/404.html", "/index.html", "text/html; charset=utf-8"},
    {"/same", "/index.html", "text/html; charset=utf-8"},
    {"/same/", "/index.html", "text/html; charset=utf-8"},
    {"/INDEX.HTML", "/index.html", "text/html; charset=utf-8"},
    {"/%zz", "/index.html", "text/html; charset=utf-8"},
    {"/../index.html", "/index.html", "text/html; charset=utf-8"},
};

TEST(Serving, RequestsResolveToTheirFileOrTheStartPage) {
  AssetTable table(packedAssets());
  for (const Request& request : kRequests) {
    Response response = serveAsset(table, appConfig(), request.path);
    std::string_view key = request.servedKey;
    EXPECT_EQ(response.status, 200) << request.path;
    EXPECT_EQ(response.body, readPage(key)) << request.path;
    EXPECT_EQ(response.contentType, request.contentType) << request.path;
    EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff") << request.path;
    // The policy header must be present on HTML answers and absent on others; comparing the two
    // booleans checks both directions.
    bool html = key.ends_with(".html");
    EXPECT_EQ(!response.header("Content-Security-Policy").empty(), html) << request.path;
    if (html) {
      std::string policy(response.header("Content-Security-Policy"));
      for (std::string_view hash : table.scriptHashesFor(key)) {
        EXPECT_NE(policy.find(hash), std::string::npos) << request.path;
      }
    }
  }
}

TEST(Serving, CorruptStreamsCountAsMissing) {
  std::string start = "<p>start</p>";
  std::string script = "ok();";
  std::string packedStart = compress(start);
  std::string packedScript = compress(script);
  std::string garbage = "\x1b\x03\x00\xf8\xff\xff\xff\xff not brotli";
  // The position in this array is the index the assets below use, so the two lists must be kept in
  // step.
  const PackedStream streams[] = {
      {packedStart, start.size()},
      {garbage, 40},
      {std::string_view(packedScript).substr(0, packedScript.size() - 2), script.size()},
      {packedScript, script.size() - 1},  // decodes to more than recorded
      {packedScript, script.size() + 1},  // decodes to less than recorded
      {packedScript, script.size()},
  };
  const PackedAsset assets[] = {{"/index.html", 0}, {"/garbage.js", 1}, {"/truncated.js", 2},
                                {"/longer.js", 3},  {"/shorter.js", 4}, {"/good.js", 5}};
  PackedAssets packed{streams, assets, {}, {}};
  AssetTable table(packed);
  // An unreadable stream is treated like an unknown path: read() gives nullopt and the request
  // gets the start page with status 200 and the HTML type.
  for (const char* path : {"/garbage.js", "/truncated.js", "/longer.js", "/shorter.js"}) {
    EXPECT_EQ(table.read(path), std::nullopt) << path;
    Response response = serveAsset(table, appConfig(), path);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.body, start) << path;
    EXPECT_EQ(response.contentType, "text/html; charset=utf-8") << path;
  }
  // The same compressed bytes as /longer.js and /shorter.js, now with the right size of 5 instead
  // of 4 or 6, so the recorded size alone decided those two.
  EXPECT_EQ(serveAsset(table, appConfig(), "/good.js").body, script);
}

TEST(Serving, AnUnreadableStartPageAnswers404) {
  std::string garbage = "not brotli at all";
  // Both assets share the unreadable stream, so the fallback to the start page fails as well and
  // 404 is the only answer left.
  const PackedStream streams[] = {{garbage, 10}};
  const PackedAsset assets[] = {{"/index.html", 0}, {"/other.html", 0}};
  AssetTable table(PackedAssets{streams, assets, {}, {}});
  for (const char* path : {"/", "/index.html", "/other.html", "/missing"}) {
    Response response = serveAsset(table, appConfig(), path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.header("Content-Security-Policy"), "") << path;
  }
}

// Each table breaks one rule: a key given twice, stream index 1 where only index 0 exists, and a
// malformed script hash. The last one uses the consistent asset list, so only the hash can make it
// throw.
TEST(AssetTable, RefusesInconsistentPackedData) {
  std::string bytes = compress("x");
  const PackedStream streams[] = {{bytes, 1}};
  const PackedAsset twice[] = {{"/index.html", 0}, {"/index.html", 0}};
  const PackedAsset outOfRange[] = {{"/index.html", 1}};
  const std::string_view badHash[] = {"'sha256-short'"};
  const PackedAsset one[] = {{"/index.html", 0}};
  EXPECT_THROW(AssetTable(PackedAssets{streams, twice, {}, {}}), std::runtime_error);
  EXPECT_THROW(AssetTable(PackedAssets{streams, outOfRange, {}, {}}), std::runtime_error);
  EXPECT_THROW(AssetTable(PackedAssets{streams, one, badHash, {}}), std::runtime_error);
}

}  // namespace
}  // namespace vesko::shell
