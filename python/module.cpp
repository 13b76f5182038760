// The extension module vesko._vesko: the engine and the document converter
// for Python. vesko/__init__.py is its public face.
//
// Every conversion runs with the GIL released: the engine and the document
// converter keep no shared mutable state, so threads convert in parallel.
// Python strings are handed to them as their UTF-8 form, which Python keeps
// with the string, and the result is made into a Python object only once the
// GIL is held again.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usage.h"
#include "vesko/detect.h"
#include "vesko/documents.h"
#include "vesko/engine.h"
#include "vesko/messages.h"
#include "vesko/order.h"

namespace py = pybind11;

namespace {

// The UTF-8 form of a Python string, valid while the string lives. A string
// with a lone surrogate has none: Python raises UnicodeEncodeError, a
// ValueError.
std::string_view utf8Of(const py::str& text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!data) throw py::error_already_set();
  return {data, static_cast<std::size_t>(size)};
}

const vesko::FontRecord& fontFor(std::string_view fontId) {
  const vesko::FontRecord* font = vesko::findFont(fontId);
  if (!font) throw py::value_error(vesko::messages::kUnknownFont);
  return *font;
}

std::string convertOne(std::string_view text, std::string_view fontId, bool fixOrder) {
  std::string converted = vesko::convertText(text, fontId);
  return fixOrder ? vesko::fixVowelOrder(std::string_view(converted)) : converted;
}

py::str convert(const py::str& text, std::string_view fontId, bool fixOrder) {
  fontFor(fontId);
  const std::string_view utf8 = utf8Of(text);
  std::string converted;
  {
    py::gil_scoped_release released;
    converted = convertOne(utf8, fontId, fixOrder);
  }
  return {converted};
}

py::list convertLines(const py::iterable& lines, std::string_view fontId, bool ifZawgyi,
                      bool fixOrder) {
  const vesko::FontRecord& font = fontFor(fontId);
  // The detector tells Zawgyi from Unicode among texts of Myanmar code points.
  if (ifZawgyi && font.keys != vesko::KeyKind::Myanmar)
    throw py::value_error(vesko::cli::kIfZawgyiNeedsMyanmarFont);
  // A str is iterable too, but as its characters: each would come back as a line.
  if (py::isinstance<py::str>(lines))
    throw py::type_error("lines must be a list of str, not one str.");
  // The strings are held here, so their UTF-8 forms stay valid without the GIL.
  std::vector<py::str> held;
  std::vector<std::string_view> texts;
  for (const py::handle line : lines) {
    if (!py::isinstance<py::str>(line)) throw py::type_error("Every line must be a str.");
    held.push_back(py::reinterpret_borrow<py::str>(line));
    texts.push_back(utf8Of(held.back()));
  }
  std::vector<std::string> converted(texts.size());
  std::vector<bool> copied(texts.size(), false);
  {
    py::gil_scoped_release released;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (ifZawgyi && vesko::zawgyiProbability(texts[i]).value_or(0) <= 0.5)
        copied[i] = true;
      else
        converted[i] = convertOne(texts[i], fontId, fixOrder);
    }
  }
  py::list result(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (copied[i])
      result[i] = held[i];
    else
      result[i] = py::str(converted[i]);
  }
  return result;
}

std::string_view bytesOf(const py::bytes& data) {
  char* bytes = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &size) != 0) throw py::error_already_set();
  return {bytes, static_cast<std::size_t>(size)};
}

py::bytes convertDocument(const py::bytes& data, std::string_view name, std::string_view fontId,
                          bool keepOtherFonts, bool ifZawgyi, bool fixOrder) {
  const std::string_view bytes = bytesOf(data);
  vesko::ConversionOptions options;
  options.fixOrder = fixOrder;
  options.ifZawgyi = ifZawgyi;
  if (fontId == "auto") {
    options.scope = vesko::FontScope::EachFont;
  } else if (keepOtherFonts) {
    options.scope = vesko::FontScope::ChosenFont;
  }
  vesko::ConvertedDocument converted;
  {
    py::gil_scoped_release released;
    converted = vesko::convertDocument(bytes, name, fontId, {}, options);
  }
  return {converted.bytes};
}

py::list scanDocument(const py::bytes& data, std::string_view name) {
  const std::string_view bytes = bytesOf(data);
  std::vector<vesko::FontUse> uses;
  {
    py::gil_scoped_release released;
    uses = vesko::scanDocument(bytes, name);
  }
  py::list result;
  for (const vesko::FontUse& use : uses) {
    py::dict entry;
    entry["name"] = use.name;
    entry["id"] = use.font ? py::object(py::str(std::string(use.font->id))) : py::none();
    entry["characters"] = use.characters;
    result.append(entry);
  }
  return result;
}

std::optional<double> detect(const py::str& text) {
  const std::string_view utf8 = utf8Of(text);
  py::gil_scoped_release released;
  return vesko::zawgyiProbability(utf8);
}

py::list fonts() {
  py::list result;
  for (const vesko::FontRecord& font : vesko::fontRegistry())
    result.append(py::make_tuple(py::str(font.id.data(), font.id.size()),
                                 py::str(font.name.data(), font.name.size()),
                                 py::str(font.displayFont.data(), font.displayFont.size())));
  return result;
}

}  // namespace

PYBIND11_MODULE(_vesko, m) {
  m.doc() = "The Vesko conversion engine and document converter; use the vesko package.";
  m.attr("__version__") = VESKO_VERSION;

  // The sentences the rest of the system shows for the same failures. The
  // translator's type is pybind11's: it takes the pointer by value.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const vesko::UnknownFontError&) {
      PyErr_SetString(PyExc_ValueError, vesko::messages::kUnknownFont);
    } catch (const vesko::InvalidUtf8Error&) {
      PyErr_SetString(PyExc_ValueError, vesko::messages::kTextNotUtf8);
    } catch (const vesko::EngineError&) {
      PyErr_SetString(PyExc_RuntimeError, vesko::messages::kEngineFailed);
    } catch (const vesko::ConversionError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });

  m.def("fonts", &fonts, "The fourteen fonts as (id, name, display_font) tuples.");
  m.def("convert", &convert, py::arg("text"), py::arg("font"), py::kw_only(),
        py::arg("fix_order") = false,
        "Converts a text typed in a font to Unicode, as one text, line breaks\n"
        "included, as 'vesko text --font FONT' does. With fix_order, every vowel\n"
        "sign E and medial ra left in front of its consonant then moves behind it.\n"
        "\n"
        "Raises ValueError for an unknown font (\"This font is not known.\") and\n"
        "RuntimeError when the engine cannot finish.");
  m.def("convert_lines", &convertLines, py::arg("lines"), py::arg("font"), py::kw_only(),
        py::arg("if_zawgyi") = false, py::arg("fix_order") = false,
        "Converts every line on its own, as 'vesko text --each-line' does; a\n"
        "line holds no line break (one inside it is converted as part of it).\n"
        "With if_zawgyi, only for fonts whose text is Myanmar code points, only the\n"
        "lines whose Zawgyi probability is above 0.5 convert; the others come back\n"
        "unchanged and are not repaired by fix_order.");
  m.def("convert_document", &convertDocument, py::arg("data"), py::arg("name"), py::arg("font"),
        py::kw_only(), py::arg("keep_other_fonts") = false, py::arg("if_zawgyi") = false,
        py::arg("fix_order") = false,
        "Converts a whole .docx, .xlsx, .pptx or .txt file, chosen by the\n"
        "extension of name, as 'vesko convert' does. font \"auto\" converts the\n"
        "text set in each legacy font the file names with that font's own\n"
        "conversion; keep_other_fonts converts only the text set in font, keeping\n"
        "all other text as it is; if_zawgyi converts only the paragraphs that\n"
        "look like Zawgyi; fix_order repairs the vowel order. Raises ValueError\n"
        "with the application's message for a file it cannot convert.");
  m.def("scan_document", &scanDocument, py::arg("data"), py::arg("name"),
        "The fonts that carry text in a .docx, .xlsx or .pptx file, the most used\n"
        "first, as 'vesko scan' lists them: dicts of name, id (the legacy font's\n"
        "id, or None) and characters. A .txt file names none. Raises ValueError\n"
        "with the application's message for a file it cannot read.");
  m.def("detect", &detect, py::arg("text"),
        "The probability, between 0 and 1, that text is Zawgyi rather than\n"
        "Unicode Burmese; None when it holds no Myanmar letter.");
  m.def(
      "output_file_name", [](std::string_view name) { return vesko::outputFileName(name); },
      py::arg("name"),
      "The name 'vesko convert' gives the converted file: \"-unicode\" before\n"
      "the last extension (report.txt gives report-unicode.txt).");
}
