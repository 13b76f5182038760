/*
 * Answers the native commands the page calls by POST, and sends events to the page as short
 * scripts. Bridge::answer decodes the command name, asks refusal whether this caller may use it,
 * and lets run parse the arguments and call the handler from kCommands. A handler reports failure
 * by throwing, and answer turns the exception into a 400 with its text. Writing needs a path that
 * scope_ accepts, so save or chooseFolder comes before the commands that write. Dropped and chosen
 * files are recorded under ids that later commands name, and those ids, the cancelled jobs and the
 * targets in use each have their own mutex.
 */
#include "bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>

#include "vesko/engine.h"
#include "vesko/hint.h"
#include "vesko/messages.h"
#include "vesko/order.h"
#include "vesko/utf.h"
#ifdef VESKO_HAVE_DOCUMENTS
#include "vesko/documents.h"
#endif

namespace vesko::shell {

using Json = nlohmann::json;

namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kBytes = "application/octet-stream";
constexpr std::string_view kText = "text/plain;charset=utf-8";

// A command that ran and failed because of its arguments or its work; what()
// is the text the page receives with status 400.
class CommandFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Response answerWith(int status, std::string_view contentType, std::string body) {
  Response response;
  response.status = status;
  response.contentType = std::string(contentType);
  response.body = std::move(body);
  return response;
}

std::string dump(const Json& value) {
  // ASCII only, with ill-formed UTF-8 (a file name, say) replaced, so the text
  // is always valid JSON and valid JavaScript.
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

const Json& member(const Json& args, const char* name) {
  static const Json kMissing;
  auto it = args.find(name);
  return it == args.end() ? kMissing : *it;
}

std::string textArg(const Json& args, const char* name) {
  const Json& value = member(args, name);
  if (!value.is_string())
    throw CommandFailed(std::string("The argument ") + name + " must be a text.");
  return value.get<std::string>();
}

// The number must be written as an integer: 3 passes, while 3.0 parses as a floating-point value
// and is refused, as is the text "3".
std::int64_t integerArg(const Json& args, const char* name) {
  const Json& value = member(args, name);
  if (!value.is_number_integer()) {
    throw CommandFailed(std::string("The argument ") + name + " must be a whole number.");
  }
  return value.get<std::int64_t>();
}

// An absent or null option counts as false, so callers may leave it out. Anything else that is not
// a boolean, such as 1 or "true", is an error and is not converted.
bool flagArg(const Json& args, const char* name) {
  const Json& value = member(args, name);
  if (value.is_null()) return false;
  if (!value.is_boolean())
    throw CommandFailed(std::string("The option ") + name + " must be true or false.");
  return value.get<bool>();
}

// The hint about a converted text, for the page to show beside the font: its
// name and its sentence (percent-encoded UTF-8), or no header when there is none.
void addHint(Response& response, TextHint hint) {
  if (hint == TextHint::None) return;
  response.headers.emplace_back("Vesko-Hint", std::string(hintName(hint)));
  response.headers.emplace_back("Vesko-Hint-Message", percentEncode(hintMessage(hint)));
  if (hint != TextHint::LooksZawgyi) return;
  // The font it suggests: the Burmese font of Myanmar code points.
  for (const FontRecord& font : fontRegistry()) {
    // The first match in registry order wins, and the break keeps the header from being added
    // twice.
    if (font.keys == KeyKind::Myanmar && font.language == Language::Burmese) {
      response.headers.emplace_back("Vesko-Hint-Font", std::string(font.id));
      break;
    }
  }
}

// Reads until read reports the end and does not rely on a size taken earlier, so a file that has
// grown or shrunk since it was dropped is still read to its present end.
std::string readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw CommandFailed(std::string("The dropped file can no longer be read: ") +
                        std::strerror(errno) + ".");
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal before it delivered anything is simply tried again.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // Saved first, because close may overwrite errno before the message is built.
      int error = errno;
      ::close(fd);
      throw CommandFailed(std::string("The dropped file can no longer be read: ") +
                          std::strerror(error) + ".");
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return bytes;
}

// Thrown from a conversion's progress step when the page asked to stop it.
class ConversionCancelled : public std::runtime_error {
 public:
  // None of the special types in failureMessage match this one, so the page receives exactly this
  // sentence.
  ConversionCancelled() : std::runtime_error("The conversion was cancelled.") {}
};

// The hint about a converted file as JSON members, as addHint gives headers.
void addHint(Json& answer, TextHint hint) {
  // The header form is built in a scratch Response and decoded again, so the choice of hint,
  // message and font is made in one place for both kinds of answer.
  Response headers;
  addHint(headers, hint);
  for (const auto& [name, value] : headers.headers) {
    // A value that cannot be percent-decoded is passed on as it stands.
    std::string decoded = percentDecode(value).value_or(value);
    if (name == "Vesko-Hint") answer["hint"] = decoded;
    if (name == "Vesko-Hint-Message") answer["hintMessage"] = decoded;
    if (name == "Vesko-Hint-Font") answer["hintFont"] = decoded;
  }
}

// The files of a dropped folder, at any depth, each with its folder relative
// to the dropped one, in name order. Folders reached through symbolic links
// are not entered, so a loop of links cannot make the walk endless.
std::vector<std::pair<std::string, std::string>> filesInFolder(const std::string& root) {
  namespace fs = std::filesystem;
  // The walk stops at this many files. The limit applies before sorting, so in a larger folder the
  // files kept depend on the order in which the directory lists them.
  constexpr std::size_t kMostFiles = 10000;
  std::vector<std::pair<std::string, std::string>> found;  // path, relative folder
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  // An error when opening the root gives an empty list, and one during the walk ends it but keeps
  // the files found so far.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A separate error code, so that one entry whose type cannot be read is passed over without
    // ending the loop, which tests ec.
    std::error_code statError;
    if (!it->is_regular_file(statError)) continue;
    // With the root /home/in, the file /home/in/a/b.txt gives the folder "a". A file directly in
    // the root gives ".", which is stored as an empty text.
    fs::path relative = it->path().parent_path().lexically_relative(root);
    std::string folder = relative == "." ? std::string() : relative.generic_string();
    found.emplace_back(it->path().string(), std::move(folder));
    if (found.size() == kMostFiles) break;
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A file written into an output folder stays inside it also when a link in
// the folder (a subfolder, or the file itself) names a place elsewhere.
void confineToFolder(const std::string& target, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The target may not exist yet. weakly_canonical resolves links in the part of the path that
  // exists and only normalises the rest.
  fs::path real = fs::weakly_canonical(target, ec);
  // The second call is skipped after an error, since it would otherwise clear ec and hide the
  // first failure.
  fs::path root = ec ? fs::path() : fs::weakly_canonical(folder, ec);
  // The closing slash makes the comparison respect whole folder names: with the folder /out, the
  // target /out2/a does not count as inside. The root folder would give "//", which the test below
  // turns back into "/".
  std::string inside = root.string() + "/";
  if (ec || !real.string().starts_with(inside == "//" ? "/" : inside)) {
    throw CommandFailed("Writing to " + target +
                        " is forbidden: it leads out of the output folder.");
  }
}

}  // namespace

// What run passes to a handler: args is always a JSON object, and body is a view of the call's
// bytes that must not be kept beyond the call. For commands without a raw body it is empty,
// because their body held the arguments.
struct Bridge::Input {
  Json args;
  std::string_view body;
};

// The event name is quoted by dump, but detailJson is pasted in unchanged, so it must already be
// JSON text. The event vesko:menu with {"action":"x"} becomes window.dispatchEvent(new
// CustomEvent("vesko:menu", {detail: {"action":"x"}}));
std::string eventScript(std::string_view event, const std::string& detailJson) {
  return "window.dispatchEvent(new CustomEvent(" + dump(Json(std::string(event))) +
         ", {detail: " + detailJson + "}));";
}

// The grant and the handlers, in one table.
const Bridge::Command Bridge::kCommands[] = {
    {"plugin:dialog|save", false, [](Bridge& b, const Input& i) { return b.save(i); }},
    {"plugin:fs|write_file", true, [](Bridge& b, const Input& i) { return b.writeFile(i); }},
    {"plugin:fs|open", false, [](Bridge& b, const Input& i) { return b.open(i); }},
    {"plugin:fs|write", true, [](Bridge& b, const Input& i) { return b.write(i); }},
    {"vesko|fonts", false, [](Bridge& b, const Input& i) { return b.fonts(i); }},
    {"vesko|convert_text", true, [](Bridge&, const Input& i) { return convertText(i); }},
#ifdef VESKO_HAVE_DOCUMENTS
    {"vesko|validate_file", false, [](Bridge&, const Input& i) { return validateFile(i); }},
    {"vesko|convert_document", true,
     [](Bridge& b, const Input& i) { return b.convertDocument(i); }},
    {"vesko|scan_document", true, [](Bridge&, const Input& i) { return scanDocument(i); }},
    {"vesko|scan_file", false, [](Bridge& b, const Input& i) { return b.scanFile(i); }},
#endif
    {"vesko|read_dropped_file", false,
     [](Bridge& b, const Input& i) { return b.readDroppedFile(i); }},
    {"vesko|choose_folder", false, [](Bridge& b, const Input& i) { return b.chooseFolder(i); }},
#ifdef VESKO_HAVE_DOCUMENTS
    {"vesko|convert_file", false, [](Bridge& b, const Input& i) { return b.convertFile(i); }},
#endif
    {"vesko|cancel", false, [](Bridge& b, const Input& i) { return b.cancel(i); }},
    {"vesko|choose_files", false, [](Bridge& b, const Input& i) { return b.chooseFiles(i); }},
    {"vesko|show_in_folder", false, [](Bridge& b, const Input& i) { return b.showInFolder(i); }},
    {"vesko|remember", false, [](Bridge& b, const Input& i) { return b.remember(i); }},
    {"vesko|keep_text", true, [](Bridge& b, const Input& i) { return b.keepText(i); }},
    {"vesko|recall", false, [](Bridge& b, const Input& i) { return b.recall(i); }},
};

// Exact, case-sensitive match on the whole name. The pointer leads into the static table, so it
// stays valid; null means there is no such command in this build.
const Bridge::Command* Bridge::findCommand(std::string_view name) {
  const Command* found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                      [&](const Command& c) { return c.name == name; });
  return found == std::end(kCommands) ? nullptr : found;
}

// Taken from the same table that answer runs from, so the list cannot drift from what can be
// called. A build without document support lacks those commands in both places.
std::vector<std::string_view> grantedCommands() {
  std::vector<std::string_view> names;
  for (const Bridge::Command& command : Bridge::kCommands) names.push_back(command.name);
  return names;
}

// Gives the reason for refusing a call, or nothing when it may go ahead. Window and page are
// tested before the command, so a foreign caller gets the same answer whether or not the command
// exists.
std::optional<std::string> refusal(const AppConfig& config, const Caller& caller,
                                   std::string_view command) {
  if (caller.windowLabel != config.window.label) {
    return "Only the main window may call native commands.";
  }
  std::string pagePrefix = std::string(config.origins.app) + "/";
  if (caller.origin != config.origins.app || !caller.pageUri.starts_with(pagePrefix)) {
    return "Only the application's own pages may call native commands.";
  }
  if (!Bridge::findCommand(command)) {
    return "The command " + std::string(command) + " is not allowed.";
  }
  return std::nullopt;
}

// Maps an exception to the text the page shows. Tests run from top to bottom and the first match
// wins; types without a text of their own, such as CommandFailed, supply it through what().
std::string failureMessage(const std::exception& failure) {
  if (dynamic_cast<const UnknownFontError*>(&failure)) return messages::kUnknownFont;
  if (dynamic_cast<const InvalidUtf8Error*>(&failure)) return messages::kTextNotUtf8;
  if (dynamic_cast<const EngineError*>(&failure)) return messages::kEngineFailed;
  // The what() of bad_alloc is not written for users, so it gets a sentence here.
  if (dynamic_cast<const std::bad_alloc*>(&failure)) {
    return "There is not enough memory to finish the command.";
  }
  return failure.what();
}

// memory_ reads the member services_ because the parameter has already been moved from. Members
// are initialised in the order of their declaration, so services_ has to be declared before
// memory_. Notes go to standard error when no stream is given.
Bridge::Bridge(const AppConfig& config, BridgeServices services)
    : config_(config),
      services_(std::move(services)),
      memory_(services_.places, services_.notes ? *services_.notes : std::cerr) {}

// The branches run from the cheapest test to the real work, so a handler is reached only by a POST
// with a decodable name that refusal let through. Failures become ordinary responses, and so they
// also receive the headers added at the end.
Response Bridge::answer(const BridgeCall& call) {
  Response response;
  // The path "/vesko%7Cfonts" decodes to "/vesko|fonts". The leading slash is then dropped, since
  // the names in the table have none.
  std::optional<std::string> command = percentDecode(call.path);
  if (command && command->starts_with('/')) command->erase(0, 1);
  // The browser's preflight request. It is answered without looking at the command, and it must
  // permit the Vesko-Args header, or the browser would not send a POST that carries it.
  if (call.method == "OPTIONS") {
    response = answerWith(204, kText, "");
    response.headers.emplace_back("Access-Control-Allow-Methods", "POST");
    response.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, Vesko-Args");
  } else if (call.method != "POST") {
    response = answerWith(405, kText, "Native commands are called with POST.");
  } else if (!command) {
    response = answerWith(403, kText, "The command name is not valid.");
  } else if (std::optional<std::string> refused = refusal(config_, call.caller, *command)) {
    response = answerWith(403, kText, std::move(*refused));
  } else {
    try {
      // findCommand cannot return null here, because refusal has just found the same name in the
      // same constant table.
      response = run(*findCommand(*command), call);
    } catch (const std::exception& e) {
      response = answerWith(400, kText, failureMessage(e));
    }
  }
  // Added to refusals and failures too; without it the page's script could not read the error
  // text.
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(config_.origins.app));
  // Scripts see only the listed custom headers of a cross-origin answer, so a new header set by a
  // handler must also be added here.
  response.headers.emplace_back(
      "Access-Control-Expose-Headers",
      "Vesko-Content-Type, Vesko-Output-Name, Vesko-Hint, Vesko-Hint-Message, Vesko-Hint-Font");
  return response;
}

// Raw-body commands carry bytes in the body, and their arguments come percent-encoded beside it.
// The others have their JSON arguments as the body.
Response Bridge::run(const Command& command, const BridgeCall& call) {
  std::string argsText;
  std::string_view body;
  if (command.rawBody) {
    std::optional<std::string> decoded = percentDecode(call.args);
    if (!decoded) throw CommandFailed("The arguments are not valid JSON.");
    argsText = std::move(*decoded);
    body = call.body;
  } else {
    argsText = call.body;
  }
  // No text at all counts as an empty object, so a command without arguments can be called with an
  // empty body. With exceptions switched off, a syntax error yields a discarded value, which the
  // next line tests for.
  Json args = argsText.empty() ? Json::object() : Json::parse(argsText, nullptr, false);
  if (args.is_discarded()) throw CommandFailed("The arguments are not valid JSON.");
  if (!args.is_object()) throw CommandFailed("The arguments are not a JSON object.");
  return command.run(*this, Input{std::move(args), body});
}

// Builds the dialog request from the page's options, lets the user choose, and answers with the
// chosen path or null. The whole set of options is checked before the dialog opens, so malformed
// input never brings one up.
Response Bridge::save(const Input& input) {
  SaveDialogRequest request;
  const Json& options = member(input.args, "options");
  if (!options.is_null() && !options.is_object())
    throw CommandFailed("The dialog options are not valid.");
  // A converted file names the file it came from (its id, or null when the
  // native side never saw it); a text names none.
  bool forFile = options.is_object() && options.contains("sourceId");
  std::string sourceFolder;
  if (forFile) {
    const Json& id = member(options, "sourceId");
    if (!id.is_null() && !id.is_number_integer())
      throw CommandFailed("The dialog options are not valid.");
    if (id.is_number_integer()) {
      // An id that is not known leaves sourceFolder empty, and the call still counts as saving a
      // file.
      if (std::optional<std::string> source = fileById(id.get<std::int64_t>())) {
        sourceFolder = folderOf(*source);
#ifdef VESKO_HAVE_DOCUMENTS
        // Without a suggestion of the page's, the converted copy's own name.
        request.suggestedName = outputFileName(source->substr(source->rfind('/') + 1));
#endif
      }
    }
  }
  const Settings remembered = memory_.settings();
  const std::string& defaultFolder = memory_.places().defaultFolder;
  // Candidates are given in order of preference: a file tries the folder it came from and then the
  // last one a file was saved to, while a text has only its own remembered folder.
  request.folder = forFile ? firstFolder({sourceFolder, remembered.saveFileFolder}, defaultFolder)
                           : firstFolder({remembered.saveTextFolder}, defaultFolder);
  if (options.is_object()) {
    if (!member(options, "defaultPath").is_null()) {
      // A path such as "/tmp/a.docx" is cut to "a.docx". Without a slash, rfind returns npos, and
      // adding 1 wraps it to 0, so the whole name is kept. This replaces a name derived from the
      // source file.
      std::string name = textArg(options, "defaultPath");
      // The suggestion is a name; the user alone picks the folder.
      request.suggestedName = name.substr(name.rfind('/') + 1);
    }
    const Json& filters = member(options, "filters");
    if (!filters.is_null() && !filters.is_array())
      throw CommandFailed("The dialog filters are not valid.");
    // Missing filters become an empty array, so the loop body is skipped and the request carries
    // no filters.
    for (const Json& filter : filters.is_array() ? filters : Json::array()) {
      if (!filter.is_object()) throw CommandFailed("The dialog filters are not valid.");
      SaveDialogFilter entry{textArg(filter, "name"), {}};
      const Json& extensions = member(filter, "extensions");
      if (!extensions.is_array()) throw CommandFailed("The dialog filters are not valid.");
      for (const Json& extension : extensions) {
        if (!extension.is_string()) throw CommandFailed("The dialog filters are not valid.");
        entry.extensions.push_back(extension.get<std::string>());
      }
      request.filters.push_back(std::move(entry));
    }
  }
  std::optional<std::string> path = services_.chooseSavePath(request);
  // Without a chosen path, no folder is remembered and nothing joins the scope.
  if (!path) return answerWith(200, kJson, "null");
  memory_.rememberFolder(forFile ? FolderUse::SaveFile : FolderUse::SaveText, folderOf(*path));
  // The chosen file joins the scope before the page hears of it, so a write
  // issued after this answer always finds it there.
  scope_.allow(*path);
  return answerWith(200, kJson, dump(Json(*path)));
}

// Writes to the path that scope_.check returns, not to the page's own text, so the path that was
// checked is the path that is used.
Response Bridge::writeFile(const Input& input) {
  std::string path = scope_.check(textArg(input.args, "path"));
  replaceFile(path, input.body);
  return answerWith(200, kText, "");
}

// Opens a file for writing and answers with a handle number, which the page passes as rid to later
// write calls. Flags left out are false, and asking to read is an error.
Response Bridge::open(const Input& input) {
  std::string path = scope_.check(textArg(input.args, "path"));
  const Json& options = member(input.args, "options");
  if (!options.is_null() && !options.is_object())
    throw CommandFailed("The open options are not valid.");
  const Json& given = options.is_object() ? options : Json::object();
  if (flagArg(given, "read")) throw FileError("Files can be opened for writing only.");
  OpenOptions open{
      .write = flagArg(given, "write"),
      .append = flagArg(given, "append"),
      .create = flagArg(given, "create"),
      .createNew = flagArg(given, "createNew"),
      .truncate = flagArg(given, "truncate"),
  };
  return answerWith(200, kJson, dump(Json(handles_.open(path, open))));
}

Response Bridge::write(const Input& input) {
  std::int64_t handle = integerArg(input.args, "rid");
  // The range is tested before the cast to int. Otherwise 4294967297 would be narrowed to 1 and
  // could name a different open file.
  if (handle <= 0 || handle > INT32_MAX) throw FileError("No file is open under that handle.");
  std::size_t written = handles_.write(static_cast<int>(handle), input.body);
  return answerWith(200, kJson, dump(Json(written)));
}

Response Bridge::fonts(const Input& /*input*/) const {
  Json list = Json::array();
  for (const FontRecord& font : fontRegistry()) {
    list.push_back(
        {{"id", font.id}, {"name", font.name}, {"displayFont", displayFontFor(font.id)}});
  }
  return answerWith(200, kJson,
                    dump(Json{{"version", config_.identity.version}, {"fonts", std::move(list)}}));
}

// Converts the body from UTF-8 in steps whose order matters: vowel order is fixed on the converted
// text, and the hint compares the source with that final result. The font record is looked up
// first because the hint needs it.
Response Bridge::convertText(const Input& input) {
  std::string font = textArg(input.args, "font");
  bool fixOrder = flagArg(input.args, "fixOrder");
  std::optional<std::u16string> source = decodeUtf8(input.body);
  if (!source) throw CommandFailed(messages::kTextNotUtf8);
  const FontRecord* record = findFont(font);
  if (!record) throw UnknownFontError(font);
  // Qualified, because the plain name would find this member function and not the engine's.
  std::u16string converted = vesko::convertText(*source, font);
  if (fixOrder) converted = fixVowelOrder(converted);
  const TextHint hint = textHint(*source, converted, *record);
  Response response = answerWith(200, kText, encodeUtf8(converted));
  addHint(response, hint);
  return response;
}

#ifdef VESKO_HAVE_DOCUMENTS
Response Bridge::validateFile(const Input& input) {
  std::string name = textArg(input.args, "name");
  std::int64_t size = integerArg(input.args, "size");
  // Must come before the cast below, which would turn -1 into 18446744073709551615.
  if (size < 0) throw CommandFailed("The argument size must not be negative.");
  if (std::optional<std::string> message =
          vesko::validateFile(name, static_cast<std::uint64_t>(size))) {
    throw CommandFailed(*message);
  }
  return answerWith(200, kJson, "null");
}

// The page sends the document as the body and gets the converted bytes back the same way, so the
// type, the output name and the hint travel as headers. The job number only labels the progress
// events here; convertFile also uses it for cancelling.
Response Bridge::convertDocument(const Input& input) const {
  std::string name = textArg(input.args, "name");
  std::string font = textArg(input.args, "font");
  std::int64_t job = integerArg(input.args, "job");
  ConversionOptions options;
  options.fixOrder = flagArg(input.args, "fixOrder");
  // Without this flag the scope keeps the default of ConversionOptions.
  if (flagArg(input.args, "keepOtherFonts")) options.scope = FontScope::ChosenFont;
  ConvertedDocument document = vesko::convertDocument(
      input.body, name, font,
      [&](int percent) {
        services_.dispatchEvent(
            eventScript("vesko:progress", dump(Json{{"job", job}, {"percent", percent}})));
      },
      options);
  Response response = answerWith(200, kBytes, std::move(document.bytes));
  response.headers.emplace_back("Vesko-Content-Type", std::move(document.contentType));
  response.headers.emplace_back("Vesko-Output-Name", percentEncode(outputFileName(name)));
  addHint(response, document.hint);
  return response;
}
#endif

#ifdef VESKO_HAVE_DOCUMENTS
namespace {

// Lists the fonts a document uses. The id is null for a use that has no font record, so the page
// must be ready for that. Names are decoded leniently, so an ill-formed one does not fail the
// scan.
Json fontUses(std::string_view bytes, const std::string& name) {
  Json fonts = Json::array();
  for (const FontUse& use : vesko::scanDocument(bytes, name)) {
    fonts.push_back({{"name", decodeUtf8Lossy(use.name)},
                     {"id", use.font ? Json(std::string(use.font->id)) : Json(nullptr)},
                     {"characters", use.characters}});
  }
  return fonts;
}

}  // namespace

Response Bridge::scanDocument(const Input& input) {
  std::string name = textArg(input.args, "name");
  return answerWith(200, kJson, dump(Json{{"fonts", fontUses(input.body, name)}}));
}

// Like scanDocument, but for a file known by id, so its bytes need not pass through the page. Name
// and size are checked before reading, and a refused file is not loaded into memory.
Response Bridge::scanFile(const Input& input) {
  std::optional<std::string> path = fileById(integerArg(input.args, "id"));
  if (!path) throw CommandFailed("No file was dropped or chosen under that id.");
  std::string name = path->substr(path->rfind('/') + 1);
  struct stat st {};
  // Time may have passed since the file was recorded, so a path that has vanished or become
  // something other than a regular file is caught here.
  if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw CommandFailed("The file can no longer be read.");
  }
  if (std::optional<std::string> message =
          vesko::validateFile(name, static_cast<std::uint64_t>(st.st_size))) {
    throw CommandFailed(*message);
  }
  return answerWith(200, kJson, dump(Json{{"fonts", fontUses(readWholeFile(*path), name)}}));
}
#endif

// Ids come from a counter that only grows, so adding the same path twice gives two ids. The folder
// is the relative one inside a dropped folder, and convertFile uses it to rebuild the same layout.
std::int64_t Bridge::addFile(const std::string& path, std::string folder) {
  std::lock_guard lock(dropMutex_);
  std::int64_t id = nextDropId_++;
  droppedFiles_.emplace(id, KnownFile{path, std::move(folder)});
  return id;
}

std::optional<std::string> Bridge::fileById(std::int64_t id) {
  std::optional<KnownFile> file = knownFile(id);
  if (!file) return std::nullopt;
  return file->path;
}

// Returns a copy, so the caller can go on using it after the lock is released while other files
// are being added.
std::optional<Bridge::KnownFile> Bridge::knownFile(std::int64_t id) {
  std::lock_guard lock(dropMutex_);
  auto it = droppedFiles_.find(id);
  if (it == droppedFiles_.end()) return std::nullopt;
  return it->second;
}

bool Bridge::cancelled(std::int64_t job) {
  std::lock_guard lock(jobsMutex_);
  return cancelledJobs_.contains(job);
}

// A single regular file is announced by the event vesko:file-dropped. Anything else, including one
// folder, is gathered into one vesko:files-dropped event.
void Bridge::pathsDropped(const std::vector<std::string>& paths) {
  struct stat st {};
  if (paths.size() == 1 && ::stat(paths[0].c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    fileDropped(paths[0], decodeUtf8Lossy(paths[0].substr(paths[0].rfind('/') + 1)),
                static_cast<std::uint64_t>(st.st_size));
    return;
  }
  Json files = Json::array();
  // Records one file and adds its entry to the event, passing over what is not a regular file. The
  // page gets leniently decoded names, while the stored path keeps its exact bytes so that the
  // file can still be opened.
  auto announce = [&](const std::string& path, std::string folder) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return;
    std::string name = decodeUtf8Lossy(path.substr(path.rfind('/') + 1));
    // Made before the folder is moved into addFile on the next line.
    std::string shownFolder = decodeUtf8Lossy(folder);
    files.push_back({{"id", addFile(path, std::move(folder))},
                     {"name", std::move(name)},
                     {"size", file.st_size},
                     {"folder", std::move(shownFolder)}});
  };
  for (const std::string& path : paths) {
    if (!path.starts_with('/') || ::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      for (auto& [file, folder] : filesInFolder(path)) announce(file, std::move(folder));
    } else {
      announce(path, {});
    }
  }
  // A drop that held no usable file sends no event.
  if (files.empty()) return;
  services_.dispatchEvent(
      eventScript("vesko:files-dropped", dump(Json{{"files", std::move(files)}})));
}

// The id is recorded before the event goes out, so the page can ask for the file as soon as it
// hears of it.
void Bridge::fileDropped(const std::string& path, const std::string& name, std::uint64_t size) {
  std::int64_t id = addFile(path);
  services_.dispatchEvent(
      eventScript("vesko:file-dropped", dump(Json{{"id", id}, {"name", name}, {"size", size}})));
}

void Bridge::menuChosen(std::string_view action) const {
  services_.dispatchEvent(eventScript("vesko:menu", dump(Json{{"action", std::string(action)}})));
}

// The page gives an id and not a path, so this command reaches only files recorded by addFile.
Response Bridge::readDroppedFile(const Input& input) {
  std::optional<std::string> path = fileById(integerArg(input.args, "id"));
  if (!path) throw CommandFailed("No file was dropped under that id.");
  return answerWith(200, kBytes, readWholeFile(*path));
}

#ifdef VESKO_HAVE_DOCUMENTS
// Converts a known file straight to disk and answers with the path, not the bytes. The order
// matters: the target is settled and claimed, the source is checked, the user is asked about
// replacing, and the disk is changed only after the conversion has succeeded.
Response Bridge::convertFile(const Input& input) {
  std::optional<KnownFile> file = knownFile(integerArg(input.args, "id"));
  if (!file) throw CommandFailed("No file was dropped or chosen under that id.");
  std::string font = textArg(input.args, "font");
  std::int64_t job = integerArg(input.args, "job");
  ConversionOptions options;
  options.fixOrder = flagArg(input.args, "fixOrder");
  if (flagArg(input.args, "keepOtherFonts")) options.scope = FontScope::ChosenFont;
  const std::string name = file->path.substr(file->path.rfind('/') + 1);
  const std::string outputName = outputFileName(name);

  // The target: a file chosen in the save dialog, or the output name inside
  // a chosen output folder, below the file's own folder of a dropped folder.
  std::string target;
  const bool intoFolder = !member(input.args, "folder").is_null();
  if (intoFolder) {
    std::string folder = scope_.checkFolder(textArg(input.args, "folder"));
    // For the output folder /out, a file from the subfolder a/b goes to /out/a/b/ followed by its
    // output name. A file without a recorded subfolder goes directly into /out.
    std::string below = file->folder.empty() ? std::string() : "/" + file->folder;
    target = scope_.check(folder + below + "/" + outputName);
    confineToFolder(target, folder);
  } else {
    target = scope_.check(textArg(input.args, "path"));
  }
  Json answer = {{"path", target}, {"name", decodeUtf8Lossy(outputName)}};
  // Held until the function returns or throws. A second conversion to the same target waits here,
  // so its test for an existing file below sees what the first one wrote.
  TargetClaim claim(*this, target);

  struct stat st {};
  if (::stat(file->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw CommandFailed("The file can no longer be read.");
  }
  if (std::optional<std::string> message =
          vesko::validateFile(name, static_cast<std::uint64_t>(st.st_size))) {
    throw CommandFailed(*message);
  }
  // Into a folder, an existing file is replaced only when the user says so.
  struct stat existing {};
  // lstat also reports a symbolic link whose own target is missing, so such a link counts as
  // existing. When no askReplace service is set, an existing file is kept.
  if (intoFolder && ::lstat(target.c_str(), &existing) == 0 &&
      !(services_.askReplace && services_.askReplace(target))) {
    // Skipping is a normal answer with status 200: it has the path and name, but no content type.
    answer["skipped"] = true;
    return answerWith(200, kJson, dump(answer));
  }

  // Throwing is how a cancel leaves the conversion from inside its progress callback; the claim on
  // the target is released as the stack unwinds.
  auto stopIfCancelled = [&] {
    if (cancelled(job)) throw ConversionCancelled();
  };
  // The cancel may have arrived while this call waited for the target or for the user's answer.
  stopIfCancelled();
  ConvertedDocument document = vesko::convertDocument(
      readWholeFile(file->path), name, font,
      [&](int percent) {
        stopIfCancelled();
        services_.dispatchEvent(
            eventScript("vesko:progress", dump(Json{{"job", job}, {"percent", percent}})));
        if (services_.progressStep) services_.progressStep();
        // Tested again, so that a cancel arriving during the event or the progress step takes
        // effect now and not at the next percentage.
        stopIfCancelled();
      },
      options);
  // The last point at which a cancel counts. From here on the folders are made and the file is
  // written.
  stopIfCancelled();
  if (intoFolder) {
    std::error_code ec;
    // Folders that already exist are not an error, so only ec is tested and the return value is
    // ignored.
    std::filesystem::create_directories(folderOf(target), ec);
    if (ec) throw CommandFailed("Could not make the folder " + folderOf(target) + ".");
    // Again, now that the folders exist: one may have been made a link meanwhile.
    confineToFolder(target, scope_.checkFolder(textArg(input.args, "folder")));
  }
  replaceFile(target, document.bytes);
  answer["contentType"] = document.contentType;
  addHint(answer, document.hint);
  return answerWith(200, kJson, dump(answer));
}
#endif

// Waits until no other claim holds the same path text, then takes it. The wait gives up the mutex
// while sleeping and holds it again when the condition is tested, so finding the path free and
// inserting it form one step.
Bridge::TargetClaim::TargetClaim(Bridge& bridge, std::string path)
    : bridge_(bridge), path_(std::move(path)) {
  std::unique_lock lock(bridge_.targetsMutex_);
  bridge_.targetFreed_.wait(lock, [&] { return !bridge_.targetsInUse_.contains(path_); });
  bridge_.targetsInUse_.insert(path_);
}

// Runs on exceptions too, so a failed or cancelled conversion does not leave its target blocked.
Bridge::TargetClaim::~TargetClaim() {
  {
    std::lock_guard lock(bridge_.targetsMutex_);
    bridge_.targetsInUse_.erase(path_);
  }
  // Wakes all waiters, because they may want different paths; waking just one could pick a thread
  // whose target is still in use.
  bridge_.targetFreed_.notify_all();
}

// Only records the number; convertFile looks it up between its steps. A cancel that arrives before
// the job starts still stops it. The number stays in the set, so the page needs a fresh one for
// each conversion.
Response Bridge::cancel(const Input& input) {
  std::int64_t job = integerArg(input.args, "job");
  std::lock_guard lock(jobsMutex_);
  cancelledJobs_.insert(job);
  return answerWith(200, kJson, "null");
}

Response Bridge::chooseFolder(const Input& /*input*/) {
  std::string start =
      firstFolder({memory_.settings().outputFolder}, memory_.places().defaultFolder);
  // Without a folder dialog service the answer is null, the same as when no folder was chosen.
  std::optional<std::string> folder =
      services_.chooseFolder ? services_.chooseFolder(start) : std::nullopt;
  if (!folder) return answerWith(200, kJson, "null");
  while (folder->size() > 1 && folder->ends_with('/')) folder->pop_back();
  // One normalised text is remembered, allowed and returned, so the folder the page later gives to
  // convertFile is the one the scope was told about.
  std::string normal = normalisePath(*folder);
  memory_.rememberFolder(FolderUse::Output, normal);
  // Writes may now reach inside the folder, and only inside it.
  scope_.allowFolder(normal);
  return answerWith(200, kJson, dump(Json{{"folder", normal}}));
}

// Gives each chosen regular file an id, as a drop does, but returns the list as the answer instead
// of sending an event. Paths that are relative, missing or not regular files are left out.
Response Bridge::chooseFiles(const Input& /*input*/) {
  OpenDialogRequest request;
  request.filters = {{"Documents and text", {"txt", "docx", "pptx", "xlsx"}}, {"All files", {}}};
  request.folder = firstFolder({memory_.settings().chooseFolder}, memory_.places().defaultFolder);
  std::vector<std::string> paths = services_.chooseOpenPaths(request);
  Json files = Json::array();
  for (const std::string& path : paths) {
    struct stat st {};
    if (!path.starts_with('/') || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The page learns a name and a size; the folder stays on this side.
    std::string name = decodeUtf8Lossy(path.substr(path.rfind('/') + 1));
    files.push_back({{"id", addFile(path)}, {"name", std::move(name)}, {"size", st.st_size}});
  }
  // Uses the first path the dialog returned, even if the loop passed over it. An empty choice
  // leaves the remembered folder as it was.
  if (!paths.empty()) memory_.rememberFolder(FolderUse::Choose, folderOf(paths.front()));
  return answerWith(200, kJson, dump(Json{{"files", std::move(files)}}));
}

Response Bridge::showInFolder(const Input& input) {
  // Only a file this run wrote, or was allowed to write, is shown.
  std::string path = scope_.check(textArg(input.args, "path"));
  services_.showInFolder(path);
  return answerWith(200, kJson, "null");
}

// Font and text size are independent, and either may be absent. The font is stored before the size
// is tested, so a call refused for its size has already changed the font.
Response Bridge::remember(const Input& input) {
  const Json& font = member(input.args, "font");
  const Json& size = member(input.args, "textSize");
  if (!font.is_null()) {
    std::string id = textArg(input.args, "font");
    if (!findFont(id)) throw UnknownFontError(id);
    memory_.rememberFont(std::move(id));
  }
  if (!size.is_null()) {
    constexpr std::int64_t kLargest = 200;
    // Compared as 64-bit values, so a huge number is refused before get<int> below could narrow
    // it. Both 1 and 200 are accepted.
    if (!size.is_number_integer() || size.get<std::int64_t>() < 1 ||
        size.get<std::int64_t>() > kLargest) {
      throw CommandFailed("The text size must be a whole number from 1 to 200.");
    }
    memory_.rememberTextSize(size.get<int>());
  }
  return answerWith(200, kJson, "null");
}

// The decoding only tests that the body is UTF-8, and the original bytes are what is kept. The
// test matters for recall, where dump would replace ill-formed bytes and return a different text.
Response Bridge::keepText(const Input& input) {
  if (!decodeUtf8(input.body)) throw CommandFailed(messages::kTextNotUtf8);
  return answerWith(200, kJson, dump(Json{{"kept", memory_.keepText(input.body)}}));
}

// Answers with only what is known, so the page must expect absent members. The stored font is
// looked up again because it may not be in this build's registry, and a text size of 0 counts as
// not set.
Response Bridge::recall(const Input& /*input*/) const {
  Json answer = Json::object();
  const Settings settings = memory_.settings();
  if (!settings.font.empty() && findFont(settings.font)) answer["font"] = settings.font;
  if (settings.textSize > 0) answer["textSize"] = settings.textSize;
  if (std::optional<std::string> text = memory_.keptText()) answer["text"] = std::move(*text);
  return answerWith(200, kJson, dump(answer));
}

}  // namespace vesko::shell
