// Packs the page's files into C++ source compiled into the application: each
// file as one brotli stream with a 2^22-byte window, identical files stored
// once, and the policy hashes of every .js file and of every inline script.
//
// usage: pack_assets --output FILE.cpp [--depfile FILE.d] [--exclude GLOB]...
//                    [--require KEY]... FOLDER...
//
// The folders are merged into one key space: a file's key is "/" followed by
// its path relative to its folder. A key found in two folders is an error, as
// is a required key that no folder holds.
#include <brotli/encode.h>
#include <fnmatch.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "inline_scripts.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWindowBits = 22;
constexpr int kQuality = 11;

struct Options {
  std::string output;
  std::string depfile;
  std::vector<std::string> excludes;
  std::vector<std::string> required;
  std::vector<std::string> folders;
};

struct Asset {
  std::string key;
  fs::path file;
  std::size_t stream = 0;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli could not compress a file");
  }
  out.resize(size);
  return out;
}

// 'sha256-' + Base64 of the SHA-256 digest + "'".
std::string scriptHash(const std::string& bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string hash = "'sha256-" + std::string(base64) + "'";
  g_free(base64);
  return hash;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isHtml(const std::string& key) { return endsWith(key, ".html") || endsWith(key, ".htm"); }

bool excluded(const std::string& relative, const Options& options) {
  return std::any_of(options.excludes.begin(), options.excludes.end(), [&](const std::string& p) {
    return fnmatch(p.c_str(), relative.c_str(), 0) == 0;
  });
}

// A C++ string literal, split over lines; octal escapes are always three
// digits, so a digit after one is never taken into it.
void writeLiteral(std::ostream& out, std::string_view bytes) {
  out << "\n      \"";
  std::size_t column = 0;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (column >= 96) {
      out << "\"\n      \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << ch;
      column += 1;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out << escape;
      column += 4;
    }
  }
  out << "\"";
}

std::string cppLiteral(std::string_view text) {
  std::ostringstream out;
  writeLiteral(out, text);
  return out.str();
}

Options parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw std::runtime_error(args[i] + " needs a value");
      return args[++i];
    };
    if (args[i] == "--output") {
      options.output = value();
    } else if (args[i] == "--depfile") {
      options.depfile = value();
    } else if (args[i] == "--exclude") {
      options.excludes.push_back(value());
    } else if (args[i] == "--require") {
      options.required.push_back(value());
    } else {
      options.folders.push_back(args[i]);
    }
  }
  if (options.output.empty() || options.folders.empty()) {
    throw std::runtime_error(
        "usage: pack_assets --output FILE.cpp [--depfile FILE.d] [--exclude GLOB]... "
        "[--require KEY]... FOLDER...");
  }
  return options;
}

std::vector<Asset> collect(const Options& options) {
  std::map<std::string, Asset> byKey;
  for (const std::string& folder : options.folders) {
    if (!fs::is_directory(folder)) throw std::runtime_error("no folder " + folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::string relative = fs::relative(entry.path(), folder).generic_string();
      if (excluded(relative, options)) continue;
      std::string key = "/" + relative;
      auto [it, added] = byKey.emplace(key, Asset{key, entry.path()});
      if (!added) {
        throw std::runtime_error("the key " + key + " comes from both " + it->second.file.string() +
                                 " and " + entry.path().string());
      }
    }
  }
  if (byKey.empty()) throw std::runtime_error("the folders hold no files");
  for (const std::string& key : options.required) {
    if (!byKey.contains(key)) throw std::runtime_error("no folder holds " + key);
  }
  std::vector<Asset> assets;
  for (auto& [key, asset] : byKey) assets.push_back(asset);
  return assets;
}

std::string escapeDepfilePath(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

void pack(const Options& options) {
  std::vector<Asset> assets = collect(options);

  std::map<std::string, std::size_t> streamOfContent;
  std::vector<std::pair<std::string, std::size_t>> streams;  // compressed, size
  std::vector<std::string> fileHashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  for (Asset& asset : assets) {
    std::string bytes = readFile(asset.file);
    auto [it, added] = streamOfContent.emplace(bytes, streams.size());
    if (added) streams.emplace_back(compress(bytes), bytes.size());
    asset.stream = it->second;
    if (endsWith(asset.key, ".js")) fileHashes.push_back(scriptHash(bytes));
    if (isHtml(asset.key)) {
      std::vector<std::string> hashes;
      for (const std::string& script : vesko::shell::tools::inlineScripts(bytes)) {
        hashes.push_back(scriptHash(script));
      }
      pages.emplace_back(asset.key, std::move(hashes));
    }
  }
  std::sort(fileHashes.begin(), fileHashes.end());

  std::ostringstream out;
  out << "// Generated by pack_assets from the page's files. Do not edit.\n"
      << "#include \"core/packed_assets.h\"\n\n"
      << "namespace vesko::shell {\n\nnamespace {\n\n"
      << "using namespace std::string_view_literals;\n\n";
  out << "const PackedStream kStreams[] = {";
  for (const auto& [compressed, size] : streams) {
    out << "\n    {std::string_view(" << cppLiteral(compressed) << ",\n      " << compressed.size()
        << "), " << size << "},";
  }
  out << "\n};\n\nconst PackedAsset kAssets[] = {";
  for (const Asset& asset : assets) {
    out << "\n    {" << cppLiteral(asset.key) << "sv, " << asset.stream << "},";
  }
  out << "\n};\n\nconst std::string_view kScriptHashes[] = {";
  for (const std::string& hash : fileHashes) out << "\n    " << cppLiteral(hash) << "sv,";
  if (fileHashes.empty()) out << "\n    {},";
  out << "\n};\n\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    out << "const std::string_view kPage" << i << "Hashes[] = {";
    for (const std::string& hash : pages[i].second) out << "\n    " << cppLiteral(hash) << "sv,";
    if (pages[i].second.empty()) out << "\n    {},";
    out << "\n};\n";
  }
  out << "\nconst PackedPage kPages[] = {";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    out << "\n    {" << cppLiteral(pages[i].first) << "sv, std::span(kPage" << i << "Hashes, "
        << pages[i].second.size() << ")},";
  }
  if (pages.empty()) out << "\n    {},";
  out << "\n};\n\n}  // namespace\n\n"
      << "const PackedAssets& packedAssets() {\n"
      << "  static const PackedAssets assets{kStreams, kAssets, std::span(kScriptHashes, "
      << fileHashes.size() << "), std::span(kPages, " << pages.size() << ")};\n"
      << "  return assets;\n}\n\n}  // namespace vesko::shell\n";

  std::ofstream file(options.output, std::ios::binary);
  file << out.str();
  if (!file.flush()) throw std::runtime_error("cannot write " + options.output);

  if (!options.depfile.empty()) {
    std::ofstream dep(options.depfile);
    dep << escapeDepfilePath(options.output) << ":";
    for (const Asset& asset : assets) dep << " \\\n  " << escapeDepfilePath(asset.file.string());
    dep << "\n";
    if (!dep.flush()) throw std::runtime_error("cannot write " + options.depfile);
  }
  std::size_t compressed = 0, original = 0;
  for (const auto& [bytes, size] : streams) {
    compressed += bytes.size();
    original += size;
  }
  std::cout << "Packed " << assets.size() << " files in " << streams.size()
            << " streams: " << original << " bytes, " << compressed << " compressed\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    pack(parse(argc, argv));
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "pack_assets: " << e.what() << "\n";
    return 1;
  }
}
