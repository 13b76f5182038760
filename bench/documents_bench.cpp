// Whole-document conversion against its floor: the time to convert a large
// .docx, .pptx and .xlsx (about 5 MB each, built here), and the time to only
// unzip the same package, parse and serialise the XML parts the converter
// reads, and zip it again. The difference is the conversion's own work: the
// engine, and the edits of the trees. And the two ways to deflate the parts a
// conversion replaces, side by side: zlib through libzip, as every member was
// once written, and libdeflate, which writePackage uses.
//
// Convert and floor report wall time and the CPU time of the whole process,
// all its threads together: writePackage deflates on two threads.
//
// Run: build/bench/documents_bench (add --benchmark_repetitions=3 to see the
// spread). docs/performance.md quotes it. With --write-documents FOLDER it
// writes the three large documents there instead.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "package.h"
#include "vesko/documents.h"
#include "vesko/utf.h"
#include "xml.h"

namespace {

constexpr std::size_t kTargetBytes = 5 * 1000 * 1000;

// Words of one to eight keys, typed in KNU, as varied as real text is, so
// that the package compresses as a real document does.
std::string words(std::mt19937& random, int count) {
  static const std::string kKeys =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789&$=<\\";
  std::uniform_int_distribution<std::size_t> key(0, kKeys.size() - 1), length(1, 8);
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i) text += ' ';
    for (std::size_t n = length(random); n > 0; --n) {
      char c = kKeys[key(random)];
      text += c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
    }
  }
  return text;
}

struct Member {
  std::string name, data;
};

std::string zipOf(const std::vector<Member>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const Member& m : members) {
    zip_file_add(za, m.name.c_str(), zip_source_buffer(za, m.data.data(), m.data.size(), 0), 0);
  }
  zip_close(za);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  std::string bytes(static_cast<std::size_t>(zip_source_tell(out)), '\0');
  zip_source_seek(out, 0, SEEK_SET);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// Grows the generated part until the package is about kTargetBytes.
template <class Build>
std::string packageOfSize(Build build) {
  std::size_t units = 1000;
  std::string bytes = zipOf(build(units));
  units = units * kTargetBytes / bytes.size();
  return zipOf(build(units));
}

const std::string kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

std::vector<Member> word(std::size_t paragraphs) {
  std::mt19937 random(1);
  std::string body;
  for (std::size_t p = 0; p < paragraphs; ++p) {
    body += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr>";
    for (int r = 0; r < 4; ++r) {
      body += "<w:r><w:rPr><w:rFonts w:ascii=\"KNU\" w:hAnsi=\"KNU\"/>";
      body += r % 2 ? "<w:b/>" : "<w:i/>";
      body += "</w:rPr><w:t xml:space=\"preserve\">" + words(random, 4) + " </w:t></w:r>";
    }
    body += "</w:p>";
  }
  return {
      {"[Content_Types].xml", "<Types/>"},
      {"word/document.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<w:document xmlns:w=\"" +
           kW + "\"><w:body>" + body + "</w:body></w:document>"},
      {"word/header1.xml",
       "<w:hdr xmlns:w=\"" + kW + "\"><w:p><w:r><w:t>ju</w:t></w:r></w:p></w:hdr>"},
      {"word/styles.xml", "<w:styles xmlns:w=\"" + kW + "\"/>"},
  };
}

std::vector<Member> presentation(std::size_t slides) {
  std::mt19937 random(2);
  std::vector<Member> members = {{"[Content_Types].xml", "<Types/>"},
                                 {"ppt/presentation.xml", "<p:presentation xmlns:p=\"P\"/>"}};
  for (std::size_t s = 1; s <= slides / 20 + 1; ++s) {
    std::string shapes;
    for (int box = 0; box < 20; ++box) {
      shapes += "<p:sp><p:txBody><a:bodyPr/>";
      for (int p = 0; p < 3; ++p) {
        shapes += "<a:p>";
        for (int r = 0; r < 3; ++r) {
          shapes +=
              "<a:r><a:rPr lang=\"en-US\" b=\"1\"><a:solidFill><a:srgbClr val=\"FF0000\"/>"
              "</a:solidFill><a:latin typeface=\"KNU\"/></a:rPr><a:t>" +
              words(random, 4) + " </a:t></a:r>";
        }
        shapes += "<a:br/><a:r><a:t>" + words(random, 3) + "</a:t></a:r><a:endParaRPr/></a:p>";
      }
      shapes += "</p:txBody></p:sp>";
    }
    members.push_back({"ppt/slides/slide" + std::to_string(s) + ".xml",
                       "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                       "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
                       "<p:cSld><p:spTree>" +
                           shapes + "</p:spTree></p:cSld></p:sld>"});
  }
  return members;
}

std::vector<Member> workbook(std::size_t rows) {
  std::mt19937 random(3);
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string strings, cells;
  std::size_t items = 0;
  for (std::size_t r = 1; r <= rows; ++r) {
    cells += "<row r=\"" + std::to_string(r) + "\">";
    for (char column : std::string("ABCDEF")) {
      std::string ref = column + std::to_string(r);
      if (column == 'F') {
        cells += "<c r=\"" + ref + "\" s=\"1\"><v>" + std::to_string(r * 7) + "</v></c>";
        continue;
      }
      strings += "<si><t>" + words(random, 3) + "</t></si>";
      cells += "<c r=\"" + ref + "\" s=\"1\" t=\"s\"><v>" + std::to_string(items++) + "</v></c>";
    }
    cells += "</row>";
  }
  return {
      {"[Content_Types].xml", "<Types/>"},
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
       "relationships\"><Relationship Id=\"rId1\" Type=\"" +
           rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                              "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                              "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"" +
           rel +
           "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
           "<Relationship Id=\"rId3\" Type=\"" +
           rel +
           "/styles\" Target=\"styles.xml\"/>"
           "</Relationships>"},
      {"xl/sharedStrings.xml", "<sst xmlns=\"" + main + "\">" + strings + "</sst>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet xmlns=\"" + main + "\"><sheetData>" + cells + "</sheetData></worksheet>"},
      {"xl/styles.xml",
       "<styleSheet xmlns=\"" + main +
           "\"><fonts count=\"2\"><font><sz val=\"11\"/>"
           "<name val=\"Calibri\"/></font><font><b/><name val=\"KNU\"/></font></fonts>"
           "<cellXfs count=\"2\"><xf fontId=\"0\"/><xf fontId=\"1\"/></cellXfs>"
           "</styleSheet>"},
  };
}

struct Document {
  const char* name;
  std::string bytes;
  bool (*reads)(std::string_view member);  // the XML parts the converter parses
};

const Document& documentFor(int kind) {
  static const Document kDocuments[] = {
      {"large.docx", packageOfSize(word),
       [](std::string_view m) { return m == "word/document.xml" || m == "word/header1.xml"; }},
      {"large.pptx", packageOfSize(presentation),
       [](std::string_view m) { return m.starts_with("ppt/") && m.ends_with(".xml"); }},
      {"large.xlsx", packageOfSize(workbook),
       [](std::string_view m) { return m.starts_with("xl/") || m.starts_with("_rels/"); }},
  };
  return kDocuments[kind];
}

void report(benchmark::State& state, const Document& d) {
  state.SetLabel(d.name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes.size()));
  state.counters["input_MB"] = static_cast<double>(d.bytes.size()) / 1e6;
}

void BM_Convert(benchmark::State& state) {
  const Document& d = documentFor(static_cast<int>(state.range(0)));
  vesko::ConversionOptions options;
  options.maxInputBytes = 2 * kTargetBytes;
  std::size_t output = 0;
  for (auto _ : state) {
    vesko::ConvertedDocument out = vesko::convertDocument(d.bytes, d.name, "knu", {}, options);
    output = out.bytes.size();
    benchmark::DoNotOptimize(out);
  }
  report(state, d);
  state.counters["output_MB"] = static_cast<double>(output) / 1e6;
}

// Unzip, parse and serialise the parts the converter reads, and zip again.
void BM_Floor(benchmark::State& state) {
  const Document& d = documentFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    vesko::package::Package pkg = vesko::package::readPackage(d.bytes, vesko::kMaxUnpackedBytes);
    for (vesko::package::Member& m : pkg.members) {
      if (m.isDirectory || !d.reads(m.name)) continue;
      m.data = vesko::xml::Part::parse(vesko::decodeUtf8Lossy(m.data))->serialise();
      m.replaced = true;
    }
    benchmark::DoNotOptimize(vesko::package::writePackage(std::move(pkg)));
  }
  report(state, d);
}

// The parts of a converted document that the conversion replaced or added:
// what writePackage deflates anew.
struct Parts {
  const char* name;
  std::vector<std::string> data;
};

Parts replacedParts(const char* name, const std::string& bytes) {
  vesko::ConversionOptions options;
  options.maxInputBytes = 2 * kTargetBytes;
  const std::string converted = vesko::convertDocument(bytes, name, "knu", {}, options).bytes;
  vesko::package::Package before = vesko::package::readPackage(bytes, vesko::kMaxUnpackedBytes);
  vesko::package::Package after = vesko::package::readPackage(converted, vesko::kMaxUnpackedBytes);
  std::unordered_map<std::string, std::string> original;
  for (vesko::package::Member& m : before.members) original[m.name] = std::move(m.data);
  Parts parts{name, {}};
  for (vesko::package::Member& m : after.members) {
    auto it = original.find(m.name);
    if (it == original.end() || it->second != m.data) parts.data.push_back(std::move(m.data));
  }
  return parts;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A real document of the shared corpus (empty when the corpus is absent),
// and the large generated .docx and .xlsx.
const Parts& partsFor(int kind) {
  static const Parts kParts[] = {
      replacedParts("knu-legacy.docx",
                    readFile(std::filesystem::path(VESKO_CORPUS_DIR) / "made/knu-legacy.docx")),
      replacedParts(documentFor(0).name, documentFor(0).bytes),
      replacedParts(documentFor(2).name, documentFor(2).bytes),
  };
  return kParts[kind];
}

// zlib at level 6 through libzip, as writePackage once deflated every member.
std::size_t deflateWithLibzip(const std::vector<std::string>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    zip_int64_t i = zip_file_add(za, std::to_string(k).c_str(),
                                 zip_source_buffer(za, parts[k].data(), parts[k].size(), 0), 0);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 6);
  }
  zip_close(za);
  // The packed sizes, without the archive's headers.
  za = zip_open_from_source(out, ZIP_RDONLY, &error);
  std::size_t packed = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    zip_stat_t st;
    zip_stat_index(za, k, 0, &st);
    packed += st.comp_size;
  }
  zip_discard(za);
  return packed;
}

// libdeflate over each whole part, with its CRC-32, as writePackage does.
std::size_t deflateWithLibdeflate(const std::vector<std::string>& parts, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::size_t packed = 0;
  for (const std::string& p : parts) {
    std::string out(libdeflate_deflate_compress_bound(c, p.size()), '\0');
    packed += libdeflate_deflate_compress(c, p.data(), p.size(), out.data(), out.size());
    benchmark::DoNotOptimize(libdeflate_crc32(0, p.data(), p.size()));
  }
  libdeflate_free_compressor(c);
  return packed;
}

// Arguments: the document (0 the corpus .docx, 1 large.docx, 2 large.xlsx);
// the deflater (0 zlib through libzip, 1 libdeflate); the level.
void BM_Deflate(benchmark::State& state) {
  const Parts& parts = partsFor(static_cast<int>(state.range(0)));
  if (parts.data.empty()) {
    state.SkipWithError("no parts: is the shared corpus beside the repository?");
    return;
  }
  const bool zlib = state.range(1) == 0;
  const int level = static_cast<int>(state.range(2));
  std::size_t packed = 0;
  for (auto _ : state) {
    packed = zlib ? deflateWithLibzip(parts.data) : deflateWithLibdeflate(parts.data, level);
  }
  std::size_t unpacked = 0;
  for (const std::string& p : parts.data) unpacked += p.size();
  state.SetLabel(std::string(parts.name) + (zlib ? " zlib (libzip)" : " libdeflate"));
  state.counters["parts_MB"] = static_cast<double>(unpacked) / 1e6;
  state.counters["packed_MB"] = static_cast<double>(packed) / 1e6;
  state.counters["ratio"] = static_cast<double>(unpacked) / static_cast<double>(packed);
}

BENCHMARK(BM_Convert)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_Floor)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_Deflate)
    ->ArgsProduct({{0, 1, 2}, {0}, {6}})
    ->ArgsProduct({{0, 1, 2}, {1}, {1, 6, 9}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1);

// Writes the three large documents into a folder, so that whole processes
// (the command line, unzip and zip) can be timed on the same files.
int writeDocuments(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (int kind = 0; kind < 3; ++kind) {
    const Document& d = documentFor(kind);
    std::ofstream out(folder / d.name, std::ios::binary);
    out.write(d.bytes.data(), static_cast<std::streamsize>(d.bytes.size()));
    if (!out) return 1;
  }
  return 0;
}

}  // namespace

// --write-documents FOLDER writes the documents and measures nothing.
int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--write-documents") {
    return writeDocuments(argv[2]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
