// Test helpers: small ZIP packages built in memory, and their members read back.
#pragma once

#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesko::testing {

// Describes one member for makeZip to write. The fixed default time keeps the packages independent
// of the clock.
struct Entry {
  Entry(std::string name, std::string data, bool deflate = true,
        std::time_t modified = 1704067200,  // 2024-01-01 00:00:00 UTC
        std::optional<std::string> comment = std::nullopt)
      : name(std::move(name)),
        data(std::move(data)),
        deflate(deflate),
        modified(modified),
        comment(std::move(comment)) {}
  std::string name;
  std::string data;
  bool deflate;
  std::time_t modified;
  std::optional<std::string> comment;
  // Not a constructor parameter: a test sets it on the finished Entry. A value of 2 gives the ids
  // 0x9000 and 0x9001, each with no data.
  int emptyExtraFields = 0;  // in the central header, ids 0x9000, 0x9001, ...
};

// Builds the archive in a growing memory buffer and returns its bytes. Members are written in the
// order of entries; a repeated name makes zip_file_add fail, and so throws.
inline std::string makeZip(const std::vector<Entry>& entries,
                           const std::optional<std::string>& archiveComment = std::nullopt) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // Closing the archive releases its reference to the source. This extra one keeps the buffer
  // alive so that it can be read afterwards; zip_source_free below gives it back.
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error("zip_open_from_source");
  for (const Entry& e : entries) {
    // The final 0 leaves the data with the caller: libzip neither copies nor frees it, and reads
    // it only in zip_close, so entries must stay unchanged until then.
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    zip_int64_t i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (i < 0) throw std::runtime_error("zip_file_add " + e.name);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i),
                             e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    zip_file_set_mtime(za, static_cast<zip_uint64_t>(i), e.modified, 0);
    if (e.comment) {
      zip_file_set_comment(za, static_cast<zip_uint64_t>(i), e.comment->data(),
                           static_cast<zip_uint16_t>(e.comment->size()), 0);
    }
    for (int k = 0; k < e.emptyExtraFields; ++k) {
      zip_file_extra_field_set(za, static_cast<zip_uint64_t>(i),
                               static_cast<zip_uint16_t>(0x9000 + k), ZIP_EXTRA_FIELD_NEW, nullptr,
                               0, ZIP_FL_CENTRAL);
    }
  }
  if (archiveComment) {
    zip_set_archive_comment(za, archiveComment->data(),
                            static_cast<zip_uint16_t>(archiveComment->size()));
  }
  // The members are packed and the archive is written to the buffer here, so nothing can be read
  // from it earlier.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close");
  zip_source_open(out);
  // The position at the end is the archive's size; the second seek goes back so that the read
  // starts at the first byte.
  zip_source_seek(out, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// What a reader sees of a member of a written package.
struct ReadEntry {
  std::string name;
  std::string data;
  zip_uint16_t method;
  std::time_t modified;
  std::string comment;
  std::string packed;  // the bytes as they lie in the archive
  // The checksum of the unpacked data, as the archive records it.
  std::uint32_t crc = 0;
};

struct ReadZip {
  std::vector<ReadEntry> entries;
  std::string comment;

  // Returns the first member of that name, or null. The pointer goes into entries, so it is valid
  // only while this ReadZip lives and entries is not changed.
  const ReadEntry* find(const std::string& name) const {
    for (const ReadEntry& e : entries) {
      if (e.name == name) return &e;
    }
    return nullptr;
  }
  // Throws for a missing member instead of returning an empty string, which a comparison could
  // mistake for an empty member.
  std::string data(const std::string& name) const {
    const ReadEntry* e = find(name);
    if (!e) throw std::runtime_error("no member " + name);
    return e->data;
  }
};

// Reads every member twice, unpacked and as packed, so tests can tell a member copied as it stood
// from one compressed again.
inline ReadZip readZip(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  // ZIP_CHECKCONS makes opening fail when the archive's headers disagree, so each call also checks
  // the structure of the package.
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!za) throw std::runtime_error("not a zip archive");
  ReadZip result;
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t k = 0; k < n; ++k) {
    auto i = static_cast<zip_uint64_t>(k);
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    // Both strings get their full size from the directory entry, and the reads below must fill
    // them exactly.
    ReadEntry e{st.name, std::string(st.size, '\0'),      st.comp_method, st.mtime,
                {},      std::string(st.comp_size, '\0'), st.crc};
    for (auto [flags, into] : {std::pair{zip_flags_t{0}, &e.data},
                               std::pair{zip_flags_t{ZIP_FL_COMPRESSED}, &e.packed}}) {
      zip_file_t* f = zip_fopen_index(za, i, flags);
      // An empty member has nothing to read; a short read or an error gives another count and
      // throws.
      if (!into->empty() &&
          zip_fread(f, into->data(), into->size()) != static_cast<zip_int64_t>(into->size())) {
        throw std::runtime_error("cannot read " + e.name);
      }
      zip_fclose(f);
    }
    zip_uint32_t length = 0;
    // A null result means no comment and leaves the string empty, so a missing comment and an
    // empty one look alike.
    if (const char* c = zip_file_get_comment(za, i, &length, 0)) e.comment.assign(c, length);
    result.entries.push_back(std::move(e));
  }
  int length = 0;
  if (const char* c = zip_get_archive_comment(za, &length, 0)) {
    result.comment.assign(c, static_cast<std::size_t>(length));
  }
  // Closes without writing; everything returned has been copied out by now.
  zip_discard(za);
  return result;
}

// The shared test documents, read where they stand; empty when they are absent.
inline std::filesystem::path corpusDir() { return VESKO_CORPUS_DIR; }

// Binary mode keeps line endings and other bytes as they are. A path that cannot be opened gives
// an empty string, not an exception.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Records progress values.
struct Progress {
  std::vector<int> values;
  // The returned function holds a pointer to this object, which must stay in place while the
  // conversion runs. Values pile up over calls, so each conversion needs a Progress of its own.
  auto callback() {
    return [this](int p) { values.push_back(p); };
  }
};

}  // namespace vesko::testing
