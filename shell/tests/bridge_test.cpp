// The bridge: the permission check in front of every command, and the
// commands themselves with a stand-in for the save dialog.
#include "core/bridge.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "core/config.h"
#include "core/http.h"
#include "file_helpers.h"
#include "vesko/engine.h"
#ifdef VESKO_HAVE_DOCUMENTS
#include "fixtures.h"
#include "vesko/documents.h"
#endif

namespace vesko::shell {
namespace {

namespace fs = std::filesystem;

// Sends whole calls to a Bridge and checks the answer, the files on disk and what reached the
// native services. jsonCall and rawCall build the request; the fixture's services() answers
// dialogs and questions from fields a test sets, and records what was asked. Writing needs a path
// or folder that a dialog returned earlier on the same Bridge, so many tests call the save or
// folder command first. A second Bridge over the same memory folder plays the next run: it recalls
// settings and text, but starts with an empty write scope.
Caller mainPage() { return {"main", "vesko://app", "vesko://app/index.html"}; }

// The command name travels in the path, percent-encoded because names hold characters such as the
// bar and the colon. The arguments are the body, and the caller is the main page unless a test
// passes another.
BridgeCall jsonCall(std::string_view command, std::string body = "{}", Caller caller = mainPage()) {
  BridgeCall call;
  call.method = "POST";
  call.path = "/" + percentEncode(command);
  call.caller = std::move(caller);
  call.contentType = "application/json";
  call.body = std::move(body);
  return call;
}

// Here the body is the raw data, so the JSON arguments move to a field of their own. They are
// percent-encoded, which lets quotes and Karen file names travel as plain ASCII.
BridgeCall rawCall(std::string_view command, std::string_view argsJson, std::string bytes) {
  BridgeCall call = jsonCall(command, std::move(bytes));
  call.contentType = "application/octet-stream";
  call.args = percentEncode(argsJson);
  return call;
}

// Googletest makes a new fixture for each test, so the records start empty and the folders are
// new. Within one test they are shared by all bridges built from services().
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X letters, so the pattern must be a writable array
    // and not a pointer to a literal. A failed ASSERT in SetUp keeps the test body from running.
    char pattern[] = "/tmp/vesko-bridge-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // What the bridge keeps between runs lives apart from the files it writes.
    std::string memory = (fs::temp_directory_path() / "vesko-bridge-memory-XXXXXX").string();
    // data() gives mkdtemp the string's own buffer to change; the length stays the same.
    ASSERT_NE(::mkdtemp(memory.data()), nullptr);
    memoryFolder_ = memory;
  }
  // Runs after a failed ASSERT in the test body too, so an aborted test leaves no folders behind.
  void TearDown() override {
    fs::remove_all(folder_);
    fs::remove_all(memoryFolder_);
  }

  // The callbacks capture this and write to plain fields without a lock. A Bridge made from them
  // must not outlive the test, and a test that calls from two threads has to replace the callbacks
  // those threads reach. The third of the places is the folder that dialogs open in while nothing
  // is remembered.
  BridgeServices services() {
    return {
        .chooseSavePath =
            [this](const SaveDialogRequest& request) {
              // Recorded before the answer is given, so a cancelled dialog counts as shown too.
              dialogs_.push_back(request);
              return dialogAnswer_;
            },
        .dispatchEvent = [this](const std::string& script) { scripts_.push_back(script); },
        .chooseOpenPaths =
            [this](const OpenDialogRequest& request) {
              openDialogs_.push_back(request);
              return openAnswer_;
            },
        .showInFolder = [this](const std::string& path) { shown_.push_back(path); },
        .chooseFolder =
            [this](const std::string& folder) {
              folderDialogs_.push_back(folder);
              return folderAnswer_;
            },
        .askReplace =
            [this](const std::string& path) {
              questions_.push_back(path);
              return replaceAnswer_;
            },
        .progressStep =
            [this] {
              ++progressSteps_;
              // The hook is empty in most tests, and calling an empty std::function throws.
              if (onProgress_) onProgress_();
            },
        .places = {(memoryFolder_ / "config" / "settings.json").string(),
                   (memoryFolder_ / "state" / "text.txt").string(), folder_.string()},
        .notes = &notes_,
    };
  }

  fs::path folder_;
  fs::path memoryFolder_;
  // The path the user picks in the save dialog; no value means the dialog was cancelled.
  std::optional<std::string> dialogAnswer_;
  std::vector<SaveDialogRequest> dialogs_;
  std::vector<std::string> scripts_;
  // The paths picked in the open dialog; an empty list is a cancel.
  std::vector<std::string> openAnswer_;
  std::vector<OpenDialogRequest> openDialogs_;
  std::vector<std::string> shown_;
  // The folder picked as output folder; no value means cancelled.
  std::optional<std::string> folderAnswer_;
  std::vector<std::string> folderDialogs_;
  // The answer to the replace question. The default false keeps an existing file.
  bool replaceAnswer_ = false;
  std::vector<std::string> questions_;
  int progressSteps_ = 0;
  // Called from inside a running conversion, on the thread that converts. A test can use it to
  // make another call in the middle of the job.
  std::function<void()> onProgress_;
  // Receives what the bridge notes; one test expects it to stay empty when a remembered font is
  // unknown.
  std::ostringstream notes_;
};

// Every answer, refused or not, can be read by the page.
void expectBridgeHeaders(const Response& response) {
  // Page scripts can read a response header of another origin only when it is exposed by name. The
  // list is compared as a whole, so a header added for the page has to be added here as well.
  EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "vesko://app");
  EXPECT_EQ(
      response.header("Access-Control-Expose-Headers"),
      "Vesko-Content-Type, Vesko-Output-Name, Vesko-Hint, Vesko-Hint-Message, Vesko-Hint-Font");
  EXPECT_FALSE(response.contentType.empty());
}

TEST_F(BridgeTest, RefusedCallsAnswer403AndRunNothing) {
  struct Case {
    const char* what;
    Caller caller;
    std::string command;
    // A short key, not the sentence itself: "main" and "own" select the two constants below, and
    // "command" stands for the sentence that quotes the command's name.
    const char* message;
  };
  const std::string notMain = "Only the main window may call native commands.";
  const std::string notOwn = "Only the application's own pages may call native commands.";
  const Case cases[] = {
      {"no window", {"", "vesko://app", "vesko://app/index.html"}, "plugin:dialog|save", "main"},
      {"another window",
       {"other", "vesko://app", "vesko://app/index.html"},
       "plugin:dialog|save",
       "main"},
      {"opaque origin", {"main", "null", "vesko://app/index.html"}, "plugin:dialog|save", "own"},
      {"no origin", {"main", "", "vesko://app/index.html"}, "plugin:dialog|save", "own"},
      {"look-alike origin",
       {"main", "vesko://app.evil", "vesko://app/index.html"},
       "plugin:dialog|save",
       "own"},
      {"web origin",
       {"main", "http://localhost", "vesko://app/index.html"},
       "plugin:dialog|save",
       "own"},
      {"page elsewhere", {"main", "vesko://app", "about:blank"}, "plugin:dialog|save", "own"},
      {"page on a look-alike host",
       {"main", "vesko://app", "vesko://application/index.html"},
       "plugin:dialog|save",
       "own"},
      {"file read", mainPage(), "plugin:fs|read_file", "command"},
      {"file removal", mainPage(), "plugin:fs|remove", "command"},
      {"shell core command", mainPage(), "plugin:window|close", "command"},
      {"shell open", mainPage(), "plugin:shell|open", "command"},
      {"case differs", mainPage(), "Plugin:Dialog|Save", "command"},
      {"trailing space", mainPage(), "plugin:dialog|save ", "command"},
      {"empty command", mainPage(), "", "command"},
      {"open dialog from another window",
       {"other", "vesko://app", "vesko://app/index.html"},
       "vesko|choose_files",
       "main"},
      {"open dialog from the web",
       {"main", "https://example.org", "vesko://app/index.html"},
       "vesko|choose_files",
       "own"},
      {"show in folder from a page elsewhere",
       {"main", "vesko://app", "about:blank"},
       "vesko|show_in_folder",
       "own"},
      {"remember from no window",
       {"", "vesko://app", "vesko://app/index.html"},
       "vesko|remember",
       "main"},
      {"keep text from an opaque origin",
       {"main", "null", "vesko://app/index.html"},
       "vesko|keep_text",
       "own"},
      {"recall from another window",
       {"other", "vesko://app", "vesko://app/index.html"},
       "vesko|recall",
       "main"},
      {"a launcher", mainPage(), "vesko|open_uri", "command"},
      {"folder dialog from another window",
       {"other", "vesko://app", "vesko://app/index.html"},
       "vesko|choose_folder",
       "main"},
      {"conversion by id from the web",
       {"main", "https://example.org", "vesko://app/index.html"},
       "vesko|convert_file",
       "own"},
      {"cancel from a page elsewhere",
       {"main", "vesko://app", "about:blank"},
       "vesko|cancel",
       "own"},
      {"a file removal beside the conversions", mainPage(), "vesko|remove_file", "command"},
      {"scan by id from another window",
       {"other", "vesko://app", "vesko://app/index.html"},
       "vesko|scan_file",
       "main"},
  };
  // Gives the dialog an answer, so that a save that ran by mistake would admit this path. The
  // scope check after the loop would then no longer throw.
  dialogAnswer_ = (folder_ / "x.txt").string();
  Bridge bridge(appConfig(), services());
  for (const Case& c : cases) {
    Response response = bridge.answer(jsonCall(c.command, "{}", c.caller));
    EXPECT_EQ(response.status, 403) << c.what;
    // The refusal repeats the command as it was sent, including the trailing space or an empty
    // name.
    std::string expected = std::string(c.message) == "main" ? notMain
                           : std::string(c.message) == "own"
                               ? notOwn
                               : "The command " + c.command + " is not allowed.";
    EXPECT_EQ(response.body, expected) << c.what;
    expectBridgeHeaders(response);
  }
  EXPECT_TRUE(dialogs_.empty()) << "a refused save showed no dialog";
  EXPECT_TRUE(openDialogs_.empty()) << "a refused choice showed no dialog";
  EXPECT_TRUE(folderDialogs_.empty()) << "a refused folder choice showed no dialog";
  EXPECT_TRUE(shown_.empty());
  // PathRefused shows that no refused call widened the scope.
  EXPECT_THROW(bridge.scope().check(*dialogAnswer_), PathRefused);
  // Neither folder of the memory exists yet: making a Bridge creates none, and no refused call
  // wrote settings or text.
  EXPECT_FALSE(fs::exists(memoryFolder_ / "config")) << "a refused call remembered something";
  EXPECT_FALSE(fs::exists(memoryFolder_ / "state"));
}

TEST_F(BridgeTest, TheGrantIsExactlyTheFileServicesAndTheProjectCommands) {
  // Compared as a vector, so the order is part of the expectation; the next test walks its cases
  // in the same order.
  std::vector<std::string_view> granted = grantedCommands();
  std::vector<std::string_view> expected = {"plugin:dialog|save",
                                            "plugin:fs|write_file",
                                            "plugin:fs|open",
                                            "plugin:fs|write",
                                            "vesko|fonts",
                                            "vesko|convert_text",
#ifdef VESKO_HAVE_DOCUMENTS
                                            "vesko|validate_file",
                                            "vesko|convert_document",
                                            "vesko|scan_document",
                                            "vesko|scan_file",
#endif
                                            "vesko|read_dropped_file",
                                            "vesko|choose_folder",
#ifdef VESKO_HAVE_DOCUMENTS
                                            "vesko|convert_file",
#endif
                                            "vesko|cancel",
                                            "vesko|choose_files",
                                            "vesko|show_in_folder",
                                            "vesko|remember",
                                            "vesko|keep_text",
                                            "vesko|recall"};
  EXPECT_EQ(granted, expected);
  // Every granted command is answered by a command, never refused as unknown.
  Bridge bridge(appConfig(), services());
  // The arguments are an array instead of an object, so a command may well answer 400, as
  // vesko|remember does. Any status but 403 proves that the name passed the permission check.
  for (std::string_view command : granted) {
    EXPECT_NE(bridge.answer(jsonCall(command, "[]")).status, 403) << command;
  }
}

// One successful call of every command in the grant, in the grant's order, on
// one bridge: the save comes first so that the writes find their file.
TEST_F(BridgeTest, EveryGrantedCommandRunsItsHandler) {
  fs::path chosen = folder_ / "chosen.txt";
  fs::path dropped = folder_ / "dropped.txt";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a command reads it.
  std::ofstream(dropped, std::ios::binary) << "dropped bytes";
  dialogAnswer_ = chosen.string();
  const fs::path output = folder_ / "out";
  fs::create_directory(output);
  folderAnswer_ = output.string();
  // Paths are pasted into the JSON without escaping. That works because the temporary folder's
  // name holds no quote and no backslash.
  const std::string path = R"({"path": ")" + chosen.string() + R"("})";
  struct Case {
    std::string_view command;
    std::string args;   // JSON arguments: the body, or Vesko-Args with bytes
    const char* bytes;  // the raw body, or nullptr for a JSON call
    std::string_view contentType;
    std::string body;  // the answer
  };
  // The cases build on each other. The save admits chosen.txt for the writes, the open returns
  // handle 1 for the next write, the chosen folder admits the conversion's output, and recall
  // returns what remember and keep_text stored. Moving or dropping a case changes the answers
  // after it.
  const Case cases[] = {
      {"plugin:dialog|save", "{}", nullptr, "application/json", "\"" + chosen.string() + "\""},
      {"plugin:fs|write_file", path, "whole", "text/plain;charset=utf-8", ""},
      {"plugin:fs|open",
       R"({"path": ")" + chosen.string() + R"(", "options": {"write": true, "append": true}})",
       nullptr, "application/json", "1"},
      {"plugin:fs|write", R"({"rid": 1})", " piece", "application/json", "6"},
      {"vesko|fonts", "{}", nullptr, "application/json", ""},
      {"vesko|convert_text", R"({"font": "knu"})", "ju", "text/plain;charset=utf-8",
       "\u1000\u103C"},
#ifdef VESKO_HAVE_DOCUMENTS
      {"vesko|validate_file", R"({"name": "notes.txt", "size": 2})", nullptr, "application/json",
       "null"},
      {"vesko|convert_document", R"({"name": "notes.txt", "font": "knu", "job": 1})", "ju",
       "application/octet-stream", convertDocument("ju", "notes.txt", "knu").bytes},
      {"vesko|scan_document", R"({"name": "notes.txt"})", "ju", "application/json",
       R"({"fonts":[]})"},
      {"vesko|scan_file", R"({"id": 1})", nullptr, "application/json", R"({"fonts":[]})"},
#endif
      {"vesko|read_dropped_file", R"({"id": 1})", nullptr, "application/octet-stream",
       "dropped bytes"},
      {"vesko|choose_folder", "{}", nullptr, "application/json",
       R"({"folder":")" + output.string() + R"("})"},
#ifdef VESKO_HAVE_DOCUMENTS
      {"vesko|convert_file",
       R"({"id": 1, "font": "knu", "job": 2, "folder": ")" + output.string() + R"("})", nullptr,
       "application/json", ""},
#endif
      {"vesko|cancel", R"({"job": 3})", nullptr, "application/json", "null"},
      {"vesko|choose_files", "{}", nullptr, "application/json",
       R"({"files":[{"id":2,"name":"dropped.txt","size":13}]})"},
      {"vesko|show_in_folder", path, nullptr, "application/json", "null"},
      {"vesko|remember", R"({"font": "knu", "textSize": 18})", nullptr, "application/json", "null"},
      {"vesko|keep_text", "{}", "ju", "application/json", R"({"kept":true})"},
      {"vesko|recall", "{}", nullptr, "application/json",
       R"({"font":"knu","text":"ju","textSize":18})"},
  };
  std::vector<std::string_view> tested;
  for (const Case& c : cases) tested.push_back(c.command);
  // Stops before any call when the table and the grant differ, so a new command cannot be added
  // without a case here.
  ASSERT_EQ(tested, grantedCommands()) << "a granted command has no case";

  openAnswer_ = {dropped.string()};
  Bridge bridge(appConfig(), services());
  // The drop comes first and takes id 1. The same file chosen later through vesko|choose_files
  // therefore gets id 2, with its size of 13 bytes.
  bridge.fileDropped(dropped.string(), "dropped.txt", 13);
  for (const Case& c : cases) {
    Response response =
        bridge.answer(c.bytes ? rawCall(c.command, c.args, c.bytes) : jsonCall(c.command, c.args));
    EXPECT_EQ(response.status, 200) << c.command << ": " << response.body;
    EXPECT_EQ(response.contentType, c.contentType) << c.command;
    // The registry's answer is long, so one entry is looked up instead of comparing the body.
    if (c.command == "vesko|fonts") {
      EXPECT_TRUE(response.body.find(R"("id":"karenkbc")") != std::string::npos) << response.body;
#ifdef VESKO_HAVE_DOCUMENTS
    } else if (c.command == "vesko|convert_file") {
      // The answer to a conversion by id is JSON about the result, so the written file is checked:
      // dropped.txt becomes dropped-unicode.txt in the output folder.
      EXPECT_EQ(readFile(output / "dropped-unicode.txt"),
                convertDocument("dropped bytes", "dropped.txt", "knu").bytes);
#endif
    } else {
      EXPECT_EQ(response.body, c.body) << c.command;
    }
    expectBridgeHeaders(response);
  }
  // write_file stored "whole", and the handle opened with append added the six bytes of " piece"
  // behind it.
  EXPECT_EQ(readFile(chosen), "whole piece");
  EXPECT_EQ(shown_, std::vector<std::string>{chosen.string()});
}

TEST(BridgeFailures, TheEnginesExceptionsReachThePageAsTheSystemsSentences) {
  struct Case {
    const char* what;
    std::exception_ptr failure;
    std::string message;
  };
  // exception_ptr lets one table hold exceptions of different types without losing the type of
  // any.
  const Case cases[] = {
      {"unknown font", std::make_exception_ptr(UnknownFontError("arial")),
       "This font is not known."},
      {"ill-formed text", std::make_exception_ptr(InvalidUtf8Error(3)),
       "The text is not valid UTF-8."},
      {"pattern engine",
       std::make_exception_ptr(EngineError("the pattern engine could not finish")),
       "The text could not be converted."},
      {"memory", std::make_exception_ptr(std::bad_alloc()),
       "There is not enough memory to finish the command."},
      // A command's own failure is already a sentence for the page.
      {"file", std::make_exception_ptr(FileError("Files can be opened for writing only.")),
       "Files can be opened for writing only."},
  };
  for (const Case& c : cases) {
    try {
      // Rethrown and caught by reference, so failureMessage receives the original object. A catch
      // by value would cut it down to std::exception and the type would be lost.
      std::rethrow_exception(c.failure);
    } catch (const std::exception& e) {
      EXPECT_EQ(failureMessage(e), c.message) << c.what;
    }
  }
}

TEST_F(BridgeTest, OnlyPostRunsCommands) {
  Bridge bridge(appConfig(), services());
  BridgeCall get = jsonCall("vesko|fonts");
  get.method = "GET";
  EXPECT_EQ(bridge.answer(get).status, 405);
  // Browsers send OPTIONS on their own before a cross-origin POST with a JSON body or a custom
  // header. The answer must name both allowed headers, or the real call is never sent, and it must
  // not run the command: the dialog list stays empty.
  BridgeCall preflight = jsonCall("plugin:dialog|save");
  preflight.method = "OPTIONS";
  Response response = bridge.answer(preflight);
  EXPECT_EQ(response.status, 204);
  EXPECT_EQ(response.header("Access-Control-Allow-Headers"), "Content-Type, Vesko-Args");
  expectBridgeHeaders(response);
  EXPECT_TRUE(dialogs_.empty());
}

TEST_F(BridgeTest, SaveAddsTheChosenFileToTheScopeForWrites) {
  // A space and Karen letters in the path check that it survives JSON, percent-encoding and the
  // file system unchanged.
  fs::path chosen = folder_ / "my files" / "ကညီ-unicode.txt";
  fs::create_directory(chosen.parent_path());
  dialogAnswer_ = chosen.string();
  Bridge bridge(appConfig(), services());

  std::string write = R"({"path": ")" + chosen.string() + R"("})";
  // The path is valid, but no dialog has returned it on this bridge, so the write answers 400 and
  // creates nothing.
  EXPECT_EQ(bridge.answer(rawCall("plugin:fs|write_file", write, "early")).status, 400)
      << "not chosen yet";
  EXPECT_FALSE(fs::exists(chosen));

  Response saved = bridge.answer(jsonCall(
      "plugin:dialog|save",
      R"({"options": {"defaultPath": "vesko-unicode.txt", "filters": [{"name": "TXT", "extensions": ["txt"]}]}})"));
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.contentType, "application/json");
  EXPECT_EQ(saved.body, "\"" + chosen.string().substr(0, chosen.string().find("\xe1")) +
                            "\\u1000\\u100a\\u102e-unicode.txt\"");
  ASSERT_EQ(dialogs_.size(), 1U);
  EXPECT_EQ(dialogs_[0].suggestedName, "vesko-unicode.txt");
  ASSERT_EQ(dialogs_[0].filters.size(), 1U);
  EXPECT_EQ(dialogs_[0].filters[0].name, "TXT");
  EXPECT_EQ(dialogs_[0].filters[0].extensions, std::vector<std::string>{"txt"});

  // The length is passed because the data begins with a NUL byte, where a plain C string would
  // end. The file must hold the bytes exactly, including \xff, which is not valid UTF-8.
  std::string bytes("\0\xff\x01 converted", 12);
  Response written = bridge.answer(rawCall("plugin:fs|write_file", write, bytes));
  EXPECT_EQ(written.status, 200) << written.body;
  EXPECT_EQ(readFile(chosen), bytes);
  // Again, without a new dialog, and shorter.
  EXPECT_EQ(bridge.answer(rawCall("plugin:fs|write_file", write, "2nd")).status, 200);
  // No tail of the longer first contents remains, so a write replaces the file instead of writing
  // over its beginning.
  EXPECT_EQ(readFile(chosen), "2nd");
  EXPECT_EQ(dialogs_.size(), 1U);

  // After a restart the scope is empty again.
  Bridge restarted(appConfig(), services());
  Response refused = restarted.answer(rawCall("plugin:fs|write_file", write, "late"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(readFile(chosen), "2nd");
}

TEST_F(BridgeTest, CancelledSaveAnswersNullAndAdmitsNothing) {
  Bridge bridge(appConfig(), services());
  dialogAnswer_.reset();
  Response cancelled =
      bridge.answer(jsonCall("plugin:dialog|save", R"({"options": {"defaultPath": "a.docx"}})"));
  // A cancel is an ordinary answer, JSON null with status 200, not a failure.
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(cancelled.body, "null");
  fs::path never = folder_ / "a.docx";
  // The page proposed the name a.docx itself. A suggestion admits nothing; only a path returned by
  // the dialog does.
  std::string write = R"({"path": ")" + never.string() + R"("})";
  Response refused = bridge.answer(rawCall("plugin:fs|write_file", write, "x"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Writing to " + never.string() +
                              " is forbidden: it was not chosen in the save dialog.");
  EXPECT_FALSE(fs::exists(never));
}

TEST_F(BridgeTest, WritesOutsideTheScopeAreRefusedWithPlainText) {
  fs::path chosen = folder_ / "out.txt";
  dialogAnswer_ = chosen.string();
  Bridge bridge(appConfig(), services());
  // out.txt is admitted first, so each refusal below comes from the arguments and not from an
  // empty scope.
  ASSERT_EQ(bridge.answer(jsonCall("plugin:dialog|save")).status, 200);
  struct Case {
    std::string args;
    std::string message;
  };
  const std::string f = folder_.string();
  // The first path leads to the admitted out.txt once sub/.. is resolved, and is refused all the
  // same: a parent step is rejected before the scope is asked. The last cases fail earlier still,
  // on the type of path or on the JSON itself.
  const Case cases[] = {
      {R"({"path": ")" + f + R"(/sub/../out.txt"})",
       "A path with a parent folder step (..) is not allowed."},
      {R"({"path": ")" + f + R"(/other.txt"})",
       "Writing to " + f + "/other.txt is forbidden: it was not chosen in the save dialog."},
      {R"({"path": "out.txt"})", "The path must be absolute."},
      {R"({"path": 7})", "The argument path must be a text."},
      {R"({})", "The argument path must be a text."},
      {R"({"path": )", "The arguments are not valid JSON."},
      {R"(["path"])", "The arguments are not a JSON object."},
  };
  for (const Case& c : cases) {
    Response response = bridge.answer(rawCall("plugin:fs|write_file", c.args, "x"));
    EXPECT_EQ(response.status, 400) << c.args;
    EXPECT_EQ(response.contentType, "text/plain;charset=utf-8");
    EXPECT_EQ(response.body, c.message) << c.args;
  }
  // The folder is still empty. Admitting out.txt through the dialog did not create it either.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 0);
}

TEST_F(BridgeTest, SuggestedNamesLoseAnyFolder) {
  Bridge bridge(appConfig(), services());
  // Only the last part of the proposed path reaches the dialog, so /etc/passwd becomes passwd and
  // the page cannot pick the folder.
  bridge.answer(jsonCall("plugin:dialog|save", R"({"options": {"defaultPath": "/etc/passwd"}})"));
  bridge.answer(jsonCall("plugin:dialog|save", R"({"options": {}})"));
  ASSERT_EQ(dialogs_.size(), 2U);
  EXPECT_EQ(dialogs_[0].suggestedName, "passwd");
  EXPECT_EQ(dialogs_[1].suggestedName, "");
  EXPECT_TRUE(dialogs_[1].filters.empty());
  // A filter needs its list of extensions; one with a name alone makes the options invalid.
  EXPECT_EQ(
      bridge.answer(jsonCall("plugin:dialog|save", R"({"options": {"filters": [{"name": "X"}]}})"))
          .status,
      400);
}

TEST_F(BridgeTest, OpenAndWriteByHandleStayInTheScope) {
  fs::path chosen = folder_ / "pieces.txt";
  dialogAnswer_ = chosen.string();
  Bridge bridge(appConfig(), services());
  std::string openArgs = R"({"path": ")" + chosen.string() +
                         R"(", "options": {"write": true, "create": true, "truncate": true}})";
  // Opening obeys the same scope as writing a whole file, so the same arguments fail here and
  // succeed after the save dialog.
  EXPECT_EQ(bridge.answer(jsonCall("plugin:fs|open", openArgs)).status, 400) << "not chosen yet";
  bridge.answer(jsonCall("plugin:dialog|save"));
  Response opened = bridge.answer(jsonCall("plugin:fs|open", openArgs));
  ASSERT_EQ(opened.status, 200) << opened.body;
  // The body of the open answer is the bare handle number, which fits into the JSON as it is. The
  // write then answers with the number of bytes written, 3 for "abc".
  Response written =
      bridge.answer(rawCall("plugin:fs|write", R"({"rid": )" + opened.body + "}", "abc"));
  EXPECT_EQ(written.status, 200);
  EXPECT_EQ(written.body, "3");
  EXPECT_EQ(readFile(chosen), "abc");
  // The path is in the scope by now, so this refusal concerns the mode: the save dialog gives
  // leave to write, not to read.
  std::string reading = R"({"path": ")" + chosen.string() + R"(", "options": {"read": true}})";
  EXPECT_EQ(bridge.answer(jsonCall("plugin:fs|open", reading)).body,
            "Files can be opened for writing only.");
  // Handle 99 was never given out by this bridge.
  EXPECT_EQ(bridge.answer(rawCall("plugin:fs|write", R"({"rid": 99})", "x")).status, 400);
}

TEST_F(BridgeTest, FontsAndTextConversionUseTheEngine) {
  Bridge bridge(appConfig(), services());
  Response fonts = bridge.answer(jsonCall("vesko|fonts"));
  EXPECT_EQ(fonts.status, 200);
  EXPECT_EQ(fonts.contentType, "application/json");
  // The registry in its order, and the application's version beside it.
  EXPECT_TRUE(fonts.body.starts_with(
      R"({"fonts":[{"displayFont":"KarenKBC Unicode","id":"knu","name":"KNU"},)"))
      << fonts.body;
  // The version is defined by the build, so the expected ending follows it without a change here.
  EXPECT_TRUE(fonts.body.ends_with(R"(}],"version":")" VESKO_PROJECT_VERSION R"("})"))
      << fonts.body;
  EXPECT_NE(fonts.body.find(R"({"displayFont":"Kawthoolei 1.2","id":"zawgyi","name":"Zawgyi"})"),
            std::string::npos);

  Response text = bridge.answer(rawCall("vesko|convert_text", R"({"font": "knu"})", "ju au"));
  EXPECT_EQ(text.status, 200);
  EXPECT_EQ(text.contentType, "text/plain;charset=utf-8");
  EXPECT_EQ(text.body, "\u1000\u103C \u1031\u1000");

  // The hint about the text comes beside it, and the repair it offers is an option.
  EXPECT_EQ(text.header("Vesko-Hint"), "order");
  EXPECT_EQ(text.header("Vesko-Hint-Message"),
            percentEncode("Some vowel signs stand in front of their consonant."));
  Response fixed =
      bridge.answer(rawCall("vesko|convert_text", R"({"font": "knu", "fixOrder": true})", "ju au"));
  EXPECT_EQ(fixed.body, "\u1000\u103C \u1000\u1031");
  EXPECT_EQ(fixed.header("Vesko-Hint"), "");
  Response zawgyi = bridge.answer(
      rawCall("vesko|convert_text", R"({"font": "knu"})", "\u103B\u1019\u1014\u1039\u1019\u102C"));
  EXPECT_EQ(zawgyi.header("Vesko-Hint"), "zawgyi");
  // Header values travel percent-encoded, so the expected sentence is encoded in the same way.
  EXPECT_EQ(zawgyi.header("Vesko-Hint-Message"),
            percentEncode("This text looks like Zawgyi: choose Zawgyi."));
  EXPECT_EQ(zawgyi.header("Vesko-Hint-Font"), "zawgyi");
  EXPECT_EQ(text.header("Vesko-Hint-Font"), "");
  // The option must be a JSON boolean; a text such as "yes" is refused instead of being taken as
  // true.
  Response badOption =
      bridge.answer(rawCall("vesko|convert_text", R"({"font": "knu", "fixOrder": "yes"})", "ju"));
  EXPECT_EQ(badOption.status, 400);

  Response unknown = bridge.answer(rawCall("vesko|convert_text", R"({"font": "arial"})", "x"));
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "This font is not known.");
  // The byte \xff occurs nowhere in valid UTF-8, so the conversion fails with the engine's
  // sentence.
  Response invalid = bridge.answer(rawCall("vesko|convert_text", R"({"font": "knu"})", "\xff"));
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(invalid.body, "The text is not valid UTF-8.");
}

TEST_F(BridgeTest, DroppedFilesAreReadByIdOnly) {
  fs::path dropped = folder_ / "report \"1\".txt";
  std::ofstream(dropped, std::ios::binary) << "dropped bytes";
  Bridge bridge(appConfig(), services());
  // The name passed here differs from the file's real name on purpose: the event must carry this
  // name, with its quotes escaped, and only the id, name and size. The path is not told to the
  // page.
  bridge.fileDropped(dropped.string(), "report \"1\"</script>.txt", 13);
  ASSERT_EQ(scripts_.size(), 1U);
  EXPECT_EQ(scripts_[0], R"(window.dispatchEvent(new CustomEvent("vesko:file-dropped", {detail: )"
                         R"({"id":1,"name":"report \"1\"</script>.txt","size":13}}));)");

  Response read = bridge.answer(jsonCall("vesko|read_dropped_file", R"({"id": 1})"));
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.contentType, "application/octet-stream");
  EXPECT_EQ(read.body, "dropped bytes");
  // An id that was not given out, an id sent as text, zero, and a path in place of an id. Ids
  // start at 1, and a path is no way to a file.
  for (const char* args :
       {R"({"id": 2})", R"({"id": "1"})", R"({"id": 0})", R"({"path": "/etc/passwd"})"}) {
    EXPECT_EQ(bridge.answer(jsonCall("vesko|read_dropped_file", args)).status, 400) << args;
  }
  // The contents are read when the page asks, not at the drop, so a file removed in between fails
  // then, with the system's reason in the sentence.
  fs::remove(dropped);
  Response gone = bridge.answer(jsonCall("vesko|read_dropped_file", R"({"id": 1})"));
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(gone.body, "The dropped file can no longer be read: No such file or directory.");
}

TEST_F(BridgeTest, TheSaveDialogOpensBesideTheSourceOrInTheLastFolderOfItsKind) {
  const fs::path sourceFolder = folder_ / "source ကညီ";
  for (const fs::path& made : {sourceFolder, folder_ / "out", folder_ / "texts"}) {
    fs::create_directory(made);
  }
  fs::path source = sourceFolder / "report.docx";
  std::ofstream(source, std::ios::binary) << "docx";
  const std::string text = R"({"options": {"defaultPath": "vesko-unicode.txt"}})";
  // The id is pasted in as raw JSON, which lets the steps below send numbers and null, and the
  // refused cases a text, a fraction and an array.
  auto file = [](const std::string& id) {
    return R"({"options": {"defaultPath": "report-unicode.docx", "sourceId": )" + id + "}}";
  };
  struct Step {
    std::string args;
    std::optional<fs::path> answer;  // the path the user picks, or a cancel
    fs::path folder;                 // where the dialog must open
  };
  // The steps run in order on one bridge, and each answer decides where a later dialog opens.
  // Saving a.txt into texts makes the third step open there. Step four opens beside the source
  // with id 1 and saves into out, where the two files without a known source then open. The last
  // text save is back in texts, because texts and files keep separate folders.
  const Step steps[] = {
      // Nothing is known yet: the default folder.
      {text, std::nullopt, folder_},
      {text, folder_ / "texts" / "a.txt", folder_},
      {text, folder_ / "texts" / "b.txt", folder_ / "texts"},
      {file("1"), folder_ / "out" / "report-unicode.docx", sourceFolder},
      // A file the native side does not know: the last folder of a saved file.
      {file("null"), std::nullopt, folder_ / "out"},
      {file("99"), std::nullopt, folder_ / "out"},
      // A cancelled save changed nothing; files and texts keep apart.
      {text, std::nullopt, folder_ / "texts"},
  };
  Bridge bridge(appConfig(), services());
  bridge.fileDropped(source.string(), "report.docx", 4);
  for (const Step& step : steps) {
    // Sets the user's answer before the call, since the dialog callback returns whatever the field
    // holds at that moment.
    dialogAnswer_ = step.answer ? std::optional(step.answer->string()) : std::nullopt;
    dialogs_.clear();
    Response response = bridge.answer(jsonCall("plugin:dialog|save", step.args));
    EXPECT_EQ(response.status, 200) << step.args << ": " << response.body;
    ASSERT_EQ(dialogs_.size(), 1U) << step.args;
    EXPECT_EQ(dialogs_[0].folder, step.folder.string()) << step.args;
  }
#ifdef VESKO_HAVE_DOCUMENTS
  // Without a name of the page's, the dialog suggests the converted copy's.
  dialogs_.clear();
  // With no defaultPath the name is derived from the source, so report.docx gives
  // report-unicode.docx.
  bridge.answer(jsonCall("plugin:dialog|save", R"({"options": {"sourceId": 1}})"));
  ASSERT_EQ(dialogs_.size(), 1U);
  EXPECT_EQ(dialogs_[0].suggestedName, "report-unicode.docx");
#endif
  // A text, a fraction and an array are malformed options and answer 400. The unknown number 99
  // and null above were well formed, and only fell back to the remembered folder.
  for (const char* id : {R"("1")", "1.5", "[1]"}) {
    Response refused = bridge.answer(jsonCall("plugin:dialog|save", file(id)));
    EXPECT_EQ(refused.status, 400) << id;
    EXPECT_EQ(refused.body, "The dialog options are not valid.") << id;
  }

  // The next run remembers both folders; a folder that is gone is passed over.
  dialogAnswer_.reset();
  dialogs_.clear();
  // A new bridge over the same settings file, as after a restart. The texts folder disappears
  // between two of its calls, and the next dialog opens in the default folder, so existence is
  // checked at each dialog and not only at the start.
  Bridge next(appConfig(), services());
  next.answer(jsonCall("plugin:dialog|save", text));
  next.answer(jsonCall("plugin:dialog|save", file("null")));
  fs::remove_all(folder_ / "texts");
  next.answer(jsonCall("plugin:dialog|save", text));
  ASSERT_EQ(dialogs_.size(), 3U);
  EXPECT_EQ(dialogs_[0].folder, (folder_ / "texts").string());
  EXPECT_EQ(dialogs_[1].folder, (folder_ / "out").string());
  EXPECT_EQ(dialogs_[2].folder, folder_.string());
}

TEST_F(BridgeTest, ChosenFilesAreReadByIdAndTheChoosersFolderIsRemembered) {
  fs::path in = folder_ / "in ကညီ";
  fs::create_directory(in);
  std::ofstream(in / "report.docx", std::ios::binary) << "docx bytes";
  // Linux allows any byte but a slash and NUL in a file name, so a name need not be valid UTF-8.
  std::ofstream(in / "notes\xff.txt", std::ios::binary) << "ju";
  // A folder and a relative path are not files the page may read.
  openAnswer_ = {(in / "report.docx").string(), in.string(), "notes.txt",
                 (in / "notes\xff.txt").string()};
  Bridge bridge(appConfig(), services());
  Response chosen = bridge.answer(jsonCall("vesko|choose_files"));
  EXPECT_EQ(chosen.status, 200) << chosen.body;
  EXPECT_EQ(chosen.body, R"({"files":[{"id":1,"name":"report.docx","size":10},)"
                         R"({"id":2,"name":"notes\ufffd.txt","size":2}]})");
  ASSERT_EQ(openDialogs_.size(), 1U);
  EXPECT_EQ(openDialogs_[0].folder, folder_.string());
  ASSERT_EQ(openDialogs_[0].filters.size(), 2U);
  EXPECT_EQ(openDialogs_[0].filters[0].name, "Documents and text");
  EXPECT_EQ(openDialogs_[0].filters[0].extensions,
            (std::vector<std::string>{"txt", "docx", "pptx", "xlsx"}));
  // A filter with an empty list of extensions stands for all files.
  EXPECT_EQ(openDialogs_[0].filters[1].name, "All files");
  EXPECT_TRUE(openDialogs_[0].filters[1].extensions.empty());

  // Id 2 opens the file whose name could not be shown exactly. The native side keeps the real
  // path, so the changed name in the list does no harm.
  Response read = bridge.answer(jsonCall("vesko|read_dropped_file", R"({"id": 2})"));
  EXPECT_EQ((std::pair{read.status, read.body}), (std::pair{200, std::string("ju")}));
  EXPECT_EQ(bridge.answer(jsonCall("vesko|read_dropped_file", R"({"id": 3})")).status, 400);

  // A cancel answers no file and keeps the folder.
  openAnswer_.clear();
  EXPECT_EQ(bridge.answer(jsonCall("vesko|choose_files")).body, R"({"files":[]})");
  // The first bridge remembered the folder of the chosen files in the settings, so this new one
  // opens its dialog there too.
  Bridge next(appConfig(), services());
  next.answer(jsonCall("vesko|choose_files"));
  ASSERT_EQ(openDialogs_.size(), 3U);
  EXPECT_EQ(openDialogs_[1].folder, in.string());
  EXPECT_EQ(openDialogs_[2].folder, in.string());
}

// Names of what a folder holds, at any depth, temporary files included.
std::vector<std::string> treeOf(const fs::path& folder) {
  std::vector<std::string> names;
  // This iterator does not follow links to folders by default, so a link counts as one name and a
  // loop cannot trap it.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().lexically_relative(folder).generic_string());
  }
  // The order of a directory listing is not specified, so the names are sorted to make them
  // comparable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(BridgeTest, ADropOfSeveralFilesOrOfFoldersAnnouncesEveryFileWithItsFolder) {
  const fs::path tree = folder_ / "tree";
  fs::create_directories(tree / "sub" / "deeper");
  for (const fs::path& file : {tree / "a.txt", tree / "notes.pdf", tree / "sub" / "b.docx",
                               tree / "sub" / "deeper" / "c.txt", folder_ / "loose.txt"}) {
    std::ofstream(file, std::ios::binary) << "ju";
  }
  // A link from deep inside the tree back to its top. A walk that followed it would meet the same
  // files again and again; the expected list holds each file once.
  fs::create_directory_symlink(tree, tree / "sub" / "loop");
  Bridge bridge(appConfig(), services());
  // The relative path and the missing file are left out without an error, and the other paths of
  // the same drop are still announced.
  bridge.pathsDropped({tree.string(), (folder_ / "loose.txt").string(), "relative.txt",
                       (folder_ / "missing.txt").string()});
  ASSERT_EQ(scripts_.size(), 1U);
  // The folder is relative to the dropped folder and empty for files directly in it: c.txt gets
  // sub/deeper. A file dropped by itself has an empty folder too. The PDF is listed although it
  // cannot be converted, so the type is not judged at this point.
  EXPECT_EQ(scripts_[0],
            R"(window.dispatchEvent(new CustomEvent("vesko:files-dropped", {detail: {"files":[)"
            R"({"folder":"","id":1,"name":"a.txt","size":2},)"
            R"({"folder":"","id":2,"name":"notes.pdf","size":2},)"
            R"({"folder":"sub","id":3,"name":"b.docx","size":2},)"
            R"({"folder":"sub/deeper","id":4,"name":"c.txt","size":2},)"
            R"({"folder":"","id":5,"name":"loose.txt","size":2}]}}));)");
  // Each id reads its own file.
  Response read = bridge.answer(jsonCall("vesko|read_dropped_file", R"({"id": 4})"));
  EXPECT_EQ((std::pair{read.status, read.body}), (std::pair{200, std::string("ju")}));

  // One plain file is announced alone, as before; a drop of nothing usable
  // says nothing.
  scripts_.clear();
  bridge.pathsDropped({(folder_ / "loose.txt").string()});
  bridge.pathsDropped({(folder_ / "missing.txt").string()});
  bridge.pathsDropped({(folder_ / "tree" / "sub" / "deeper" / "nothing").string()});
  ASSERT_EQ(scripts_.size(), 1U);
  // The same file gets id 6 although it already had id 5: a drop always takes new ids. The two
  // drops of missing paths sent no script, which is why one is counted.
  EXPECT_EQ(scripts_[0], R"(window.dispatchEvent(new CustomEvent("vesko:file-dropped", {detail: )"
                         R"({"id":6,"name":"loose.txt","size":2}}));)");
}

#ifdef VESKO_HAVE_DOCUMENTS
TEST_F(BridgeTest, AFileIsConvertedByIdIntoTheChosenFileOrTheChosenFolder) {
  const fs::path tree = folder_ / "in";
  fs::create_directories(tree / "sub");
  std::ofstream(tree / "a.txt", std::ios::binary) << "ju au";
  std::ofstream(tree / "sub" / "b.txt", std::ios::binary) << "wD";
  std::ofstream(tree / "broken.docx", std::ios::binary) << "this is not a zip archive";
  std::ofstream(tree / "empty.txt", std::ios::binary) << "";
  std::ofstream(tree / "picture.png", std::ios::binary) << "png";
  const fs::path output = folder_ / "out";
  const fs::path saved = folder_ / "saved" / "chosen.txt";
  fs::create_directories(output);
  fs::create_directories(saved.parent_path());

  Bridge bridge(appConfig(), services());
  bridge.pathsDropped({tree.string()});  // ids in name order: a, broken, empty, picture, sub/b
  // Both permissions are obtained first, one for a single file and one for a folder. The refused
  // cases below then fail for their own reason.
  dialogAnswer_ = saved.string();
  ASSERT_EQ(bridge.answer(jsonCall("plugin:dialog|save", "{}")).status, 200);
  folderAnswer_ = output.string();
  ASSERT_EQ(bridge.answer(jsonCall("vesko|choose_folder")).status, 200);
  // The shared end of the arguments for conversions into the folder, with its leading comma and
  // the closing brace.
  const std::string into = R"(, "folder": ")" + output.string() + R"("})";

  struct Case {
    const char* what;
    std::string args;
    int status;
    std::string message;  // the failure, or the written path
    std::string source;   // what the written file converts, "" for none
  };
  // Output names come from the source: a.txt gives a-unicode.txt, and sub/b.txt keeps its
  // subfolder below the output folder. A call with a path may use only a file from the save
  // dialog, and a call with a folder only the chosen folder. The last case names a folder that
  // exists, but reaches it by a parent step and is refused for that.
  const Case cases[] = {
      {"into the chosen file",
       R"({"id": 1, "font": "knu", "job": 1, "path": ")" + saved.string() + R"("})", 200,
       saved.string(), "ju au"},
      {"into the folder", R"({"id": 1, "font": "knu", "job": 2)" + into, 200,
       (output / "a-unicode.txt").string(), "ju au"},
      {"into the mirrored subfolder", R"({"id": 5, "font": "knu", "job": 3)" + into, 200,
       (output / "sub" / "b-unicode.txt").string(), "wD"},
      {"a broken package", R"({"id": 2, "font": "knu", "job": 4)" + into, 400,
       "This file is damaged or is not an Office document.", ""},
      {"an empty file", R"({"id": 3, "font": "knu", "job": 5)" + into, 400, "This file is empty.",
       ""},
      {"another type", R"({"id": 4, "font": "knu", "job": 6)" + into, 400,
       "Choose a Word (.docx), Excel (.xlsx), PowerPoint (.pptx), or TXT (.txt) file.", ""},
      {"an unknown font",
       R"({"id": 1, "font": "arial", "job": 7, "path": ")" + saved.string() + R"("})", 400,
       "This font is not known.", ""},
      {"an unknown id", R"({"id": 99, "font": "knu", "job": 8)" + into, 400,
       "No file was dropped or chosen under that id.", ""},
      {"a path never chosen",
       R"({"id": 1, "font": "knu", "job": 9, "path": ")" + (folder_ / "other.txt").string() +
           R"("})",
       400,
       "Writing to " + (folder_ / "other.txt").string() +
           " is forbidden: it was not chosen in the save dialog.",
       ""},
      {"a folder never chosen",
       R"({"id": 1, "font": "knu", "job": 10, "folder": ")" + folder_.string() + R"("})", 400,
       "Writing into " + folder_.string() +
           " is forbidden: it was not chosen as the output folder.",
       ""},
      {"a way out of the folder",
       R"({"id": 1, "font": "knu", "job": 11, "folder": ")" + output.string() + R"(/../saved"})",
       400, "A path with a parent folder step (..) is not allowed.", ""},
  };
  for (const Case& c : cases) {
    Response response = bridge.answer(jsonCall("vesko|convert_file", c.args));
    EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body;
    if (c.status != 200) {
      EXPECT_EQ(response.body, c.message) << c.what;
      continue;
    }
    // Message holds the written path for successful cases, so it serves as the expected path here
    // and as the file to read below.
    nlohmann::json answer = nlohmann::json::parse(response.body);
    EXPECT_EQ(answer["path"], c.message) << c.what;
    EXPECT_EQ(answer["contentType"], "text/plain;charset=utf-8") << c.what;
    // The engine is called directly for the expected bytes. The name x.txt only tells it the type.
    EXPECT_EQ(readFile(c.message), convertDocument(c.source, "x.txt", "knu").bytes) << c.what;
  }
  // Only the successful conversions left files, and no temporary ones.
  EXPECT_EQ(treeOf(output),
            (std::vector<std::string>{"a-unicode.txt", "sub", "sub/b-unicode.txt"}));
  EXPECT_EQ(treeOf(saved.parent_path()), std::vector<std::string>{"chosen.txt"});
  // The answer carries the hint the text gives.
  Response hinted = bridge.answer(
      jsonCall("vesko|convert_file",
               R"({"id": 1, "font": "knu", "job": 12, "path": ")" + saved.string() + R"("})"));
  // The source "ju au" holds a vowel sign in front of its consonant, so the answer carries the
  // order hint. value() gives an empty text when the field is absent, which then fails the
  // comparison.
  EXPECT_EQ(nlohmann::json::parse(hinted.body).value("hint", ""), "order") << hinted.body;
}

TEST_F(BridgeTest, AnExistingOutputIsReplacedOnlyWhenTheUserSaysSo) {
  std::ofstream(folder_ / "a.txt", std::ios::binary) << "ju";
  std::ofstream(folder_ / "b.txt", std::ios::binary) << "au";
  const fs::path output = folder_ / "out";
  fs::create_directories(output);
  // Stands where the output of a.txt will go, so the first conversion meets an existing file.
  std::ofstream(output / "a-unicode.txt", std::ios::binary) << "kept";
  Bridge bridge(appConfig(), services());
  bridge.pathsDropped({(folder_ / "a.txt").string(), (folder_ / "b.txt").string()});
  folderAnswer_ = output.string();
  ASSERT_EQ(bridge.answer(jsonCall("vesko|choose_folder")).status, 200);
  const std::string args =
      R"({"id": 1, "font": "knu", "job": 1, "folder": ")" + output.string() + R"("})";

  replaceAnswer_ = false;
  Response skipped = bridge.answer(jsonCall("vesko|convert_file", args));
  EXPECT_EQ(skipped.status, 200);
  // Declining is the user's choice and not a failure: the status is 200 and a flag tells the page
  // that nothing was written.
  EXPECT_EQ(nlohmann::json::parse(skipped.body).value("skipped", false), true) << skipped.body;
  EXPECT_EQ(readFile(output / "a-unicode.txt"), "kept");
  // The question comes before the work. With a no, the conversion never starts.
  EXPECT_EQ(progressSteps_, 0) << "a skipped file is not converted";

  replaceAnswer_ = true;
  Response replaced = bridge.answer(jsonCall("vesko|convert_file", args));
  EXPECT_EQ(replaced.status, 200);
  EXPECT_FALSE(nlohmann::json::parse(replaced.body).contains("skipped"));
  EXPECT_EQ(readFile(output / "a-unicode.txt"), convertDocument("ju", "a.txt", "knu").bytes);
  // Asked once for each call: the earlier no is not kept as an answer for the next attempt.
  EXPECT_EQ(questions_, (std::vector<std::string>{(output / "a-unicode.txt").string(),
                                                  (output / "a-unicode.txt").string()}));

  // A new file asks nothing.
  Response fresh = bridge.answer(
      jsonCall("vesko|convert_file",
               R"({"id": 2, "font": "knu", "job": 2, "folder": ")" + output.string() + R"("})"));
  // Nothing stands at b-unicode.txt, so the count of questions stays at two.
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(questions_.size(), 2U);
}

// The window converts two files at once. Two files of one name dropped from
// two folders have one output: the second waits for the first, sees its
// output and asks before replacing it, instead of both writing unasked.
TEST_F(BridgeTest, TwoConversionsToOneOutputNeverReplaceEachOtherUnasked) {
  fs::create_directories(folder_ / "x");
  fs::create_directories(folder_ / "y");
  std::ofstream(folder_ / "x" / "a.txt", std::ios::binary) << "ju";
  std::ofstream(folder_ / "y" / "a.txt", std::ios::binary) << "au";
  const fs::path output = folder_ / "out";
  fs::create_directories(output);
  // Guards the counter, since the question may be asked from either of the two threads.
  std::mutex lock;
  int questions = 0;
  // Begins with the fixture's services and replaces the callbacks that both conversions can reach
  // at once, because the fixture's versions write to unlocked fields.
  BridgeServices shared = services();
  shared.dispatchEvent = [](const std::string&) {};
  shared.askReplace = [&](const std::string&) {
    std::lock_guard held(lock);
    ++questions;
    return false;
  };
  // Each step is slow, so that both conversions are under way before either writes.
  shared.progressStep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
  Bridge bridge(appConfig(), std::move(shared));
  bridge.pathsDropped({(folder_ / "x" / "a.txt").string(), (folder_ / "y" / "a.txt").string()});
  folderAnswer_ = output.string();
  // The last ASSERT before the thread starts. A return from the test while a std::thread is still
  // joinable would end the program.
  ASSERT_EQ(bridge.answer(jsonCall("vesko|choose_folder")).status, 200);

  // Each thread writes its own element, so the array needs no lock, and it is read only after the
  // join.
  Response answers[2];
  std::thread second([&] {
    answers[1] = bridge.answer(
        jsonCall("vesko|convert_file",
                 R"({"id": 2, "font": "knu", "job": 2, "folder": ")" + output.string() + R"("})"));
  });
  answers[0] = bridge.answer(
      jsonCall("vesko|convert_file",
               R"({"id": 1, "font": "knu", "job": 1, "folder": ")" + output.string() + R"("})"));
  // Must come before the answers are read and before the locals captured by reference go out of
  // scope.
  second.join();

  int skipped = 0;
  for (const Response& response : answers) {
    ASSERT_EQ(response.status, 200) << response.body;
    skipped += nlohmann::json::parse(response.body).value("skipped", false) ? 1 : 0;
  }
  // Whichever conversion comes first writes without a question. The other then finds the output,
  // asks once, is told no and reports that it was skipped.
  EXPECT_EQ(skipped, 1);
  EXPECT_EQ(questions, 1);
  const std::string written = readFile(output / "a-unicode.txt");
  // Which thread wins is not fixed, so the result of either source is accepted. A mixture of both
  // would match neither.
  EXPECT_TRUE(written == convertDocument("ju", "a.txt", "knu").bytes ||
              written == convertDocument("au", "a.txt", "knu").bytes)
      << written;
  EXPECT_EQ(treeOf(output), std::vector<std::string>{"a-unicode.txt"});
}

TEST_F(BridgeTest, ALinkInTheOutputFolderNeverLeadsAWriteOutOfIt) {
  const fs::path tree = folder_ / "in";
  fs::create_directories(tree / "sub");
  std::ofstream(tree / "a.txt", std::ios::binary) << "ju";
  std::ofstream(tree / "sub" / "b.txt", std::ios::binary) << "au";
  const fs::path output = folder_ / "out";
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(output);
  fs::create_directories(elsewhere);
  // The file that must survive: both links below lead to this folder, one directly and one to the
  // file itself.
  std::ofstream(elsewhere / "a-unicode.txt", std::ios::binary) << "outside";
  // A subfolder and an output of the same names lead elsewhere.
  fs::create_directory_symlink(elsewhere, output / "sub");
  // The output of a.txt would be this link, and the output of sub/b.txt would go through the
  // linked folder, so the two ids cover a link as the file and a link as a folder on the way.
  fs::create_symlink(elsewhere / "a-unicode.txt", output / "a-unicode.txt");
  Bridge bridge(appConfig(), services());
  bridge.pathsDropped({tree.string()});  // a.txt, then sub/b.txt
  folderAnswer_ = output.string();
  ASSERT_EQ(bridge.answer(jsonCall("vesko|choose_folder")).status, 200);
  // The user would agree to replace, so a refusal can only come from the check of the path.
  replaceAnswer_ = true;
  for (const char* id : {"1", "2"}) {
    Response response = bridge.answer(
        jsonCall("vesko|convert_file", std::string(R"({"font": "knu", "job": 1, "id": )") + id +
                                           R"(, "folder": ")" + output.string() + R"("})"));
    EXPECT_EQ(response.status, 400) << id;
    // Only the end is compared, because the sentence begins with the path, which differs for the
    // two files.
    EXPECT_TRUE(response.body.ends_with("is forbidden: it leads out of the output folder."))
        << response.body;
  }
  EXPECT_EQ(treeOf(elsewhere), std::vector<std::string>{"a-unicode.txt"});
  EXPECT_EQ(readFile(elsewhere / "a-unicode.txt"), "outside");
  EXPECT_TRUE(questions_.empty()) << "refused before any question";
  EXPECT_EQ(progressSteps_, 0) << "refused before converting";
}

TEST_F(BridgeTest, ACancelledConversionLeavesNothingBehind) {
  const fs::path output = folder_ / "out";
  fs::create_directories(output);
  std::ofstream(folder_ / "a.txt", std::ios::binary) << "ju au";
  std::ofstream(folder_ / "b.txt", std::ios::binary) << "wD";
  const fs::path saved = folder_ / "saved.txt";
  // Existing contents at the target, which a cancelled conversion must leave as they are.
  std::ofstream(saved, std::ios::binary) << "old contents";
  Bridge bridge(appConfig(), services());
  bridge.pathsDropped({(folder_ / "a.txt").string(), (folder_ / "b.txt").string()});
  dialogAnswer_ = saved.string();
  ASSERT_EQ(bridge.answer(jsonCall("plugin:dialog|save", "{}")).status, 200);
  folderAnswer_ = output.string();
  ASSERT_EQ(bridge.answer(jsonCall("vesko|choose_folder")).status, 200);

  // The page cancels while the conversion reports its progress.
  onProgress_ = [&] { bridge.answer(jsonCall("vesko|cancel", R"({"job": 7})")); };
  struct Case {
    const char* what;
    std::string args;
  };
  const Case cases[] = {
      {"into the chosen file, over an existing one",
       R"({"id": 1, "font": "knu", "job": 7, "path": ")" + saved.string() + R"("})"},
      {"into the folder",
       R"({"id": 1, "font": "knu", "job": 7, "folder": ")" + output.string() + R"("})"},
  };
  for (const Case& c : cases) {
    Response response = bridge.answer(jsonCall("vesko|convert_file", c.args));
    EXPECT_EQ(response.status, 400) << c.what;
    EXPECT_EQ(response.body, "The conversion was cancelled.") << c.what;
  }
  // Shows that the hook ran at all; without a progress step there would have been no cancel to
  // test.
  EXPECT_GT(progressSteps_, 0);
  EXPECT_EQ(readFile(saved), "old contents");
  EXPECT_TRUE(treeOf(output).empty());
  // Lists the whole test folder, so a temporary file beside either target would be seen, not only
  // one in the output folder.
  EXPECT_EQ(treeOf(folder_), (std::vector<std::string>{"a.txt", "b.txt", "out", "saved.txt"}));

  // Another job runs to its end.
  onProgress_ = nullptr;
  // A cancel applies to the job number it names. Job 8 runs on the same bridge after job 7 was
  // cancelled, and finishes.
  Response other = bridge.answer(
      jsonCall("vesko|convert_file",
               R"({"id": 2, "font": "knu", "job": 8, "folder": ")" + output.string() + R"("})"));
  EXPECT_EQ(other.status, 200) << other.body;
  EXPECT_EQ(treeOf(output), std::vector<std::string>{"b-unicode.txt"});
}

TEST_F(BridgeTest, TheOutputFolderDialogOpensInTheFolderLastChosen) {
  const fs::path output = folder_ / "out ကညီ";
  fs::create_directories(output);
  Bridge bridge(appConfig(), services());
  // A cancelled folder dialog answers null and remembers nothing, so the next one opens in the
  // default folder again.
  folderAnswer_.reset();
  EXPECT_EQ(bridge.answer(jsonCall("vesko|choose_folder")).body, "null");
  // A trailing slash on the chosen folder is removed, both in the answer and in what is
  // remembered.
  folderAnswer_ = output.string() + "/";
  Response chosen = bridge.answer(jsonCall("vesko|choose_folder"));
  // Written without indentation and with non-ASCII letters escaped, the form in which the bridge
  // sends its JSON.
  const std::string expected = nlohmann::json{{"folder", output.string()}}.dump(
      -1, ' ', true, nlohmann::json::error_handler_t::replace);
  EXPECT_EQ(chosen.body, expected);
  Bridge next(appConfig(), services());
  folderAnswer_.reset();
  next.answer(jsonCall("vesko|choose_folder"));
  // Three dialogs: the first two opened in the default folder, since nothing had been chosen
  // before them, and the third, on a new bridge, opened in the remembered one.
  EXPECT_EQ(folderDialogs_,
            (std::vector<std::string>{folder_.string(), folder_.string(), output.string()}));
}
#endif

TEST_F(BridgeTest, ShowInFolderOnlyShowsAFileChosenForSavingInThisRun) {
  fs::path chosen = folder_ / "saved.txt";
  dialogAnswer_ = chosen.string();
  Bridge bridge(appConfig(), services());
  struct Case {
    std::string args;
    int status;
    std::string body;
  };
  const std::string other = (folder_ / "other.txt").string();
  // The file is refused before its save dialog and accepted after it, so the leave to show a file
  // comes from the dialog.
  const Case before[] = {
      {R"({"path": ")" + chosen.string() + R"("})", 400,
       "Writing to " + chosen.string() + " is forbidden: it was not chosen in the save dialog."},
  };
  for (const Case& c : before) {
    Response response = bridge.answer(jsonCall("vesko|show_in_folder", c.args));
    EXPECT_EQ((std::pair{response.status, response.body}), (std::pair{c.status, c.body})) << c.args;
  }
  ASSERT_EQ(bridge.answer(jsonCall("plugin:dialog|save")).status, 200);
  // The scope holds the file itself and not its folder, so neither a neighbour nor the folder may
  // be shown. The step /./ in the last path changes nothing and is removed before the comparison,
  // while /x/../ is refused although it would lead to the same file.
  const Case after[] = {
      {R"({"path": ")" + other + R"("})", 400,
       "Writing to " + other + " is forbidden: it was not chosen in the save dialog."},
      {R"({"path": "saved.txt"})", 400, "The path must be absolute."},
      {R"({"path": ")" + folder_.string() + R"(/x/../saved.txt"})", 400,
       "A path with a parent folder step (..) is not allowed."},
      {R"({"path": ")" + folder_.string() + R"("})", 400,
       "Writing to " + folder_.string() + " is forbidden: it was not chosen in the save dialog."},
      {R"({"path": ["/"]})", 400, "The argument path must be a text."},
      {R"({"path": ")" + folder_.string() + R"(/./saved.txt"})", 200, "null"},
  };
  for (const Case& c : after) {
    Response response = bridge.answer(jsonCall("vesko|show_in_folder", c.args));
    EXPECT_EQ((std::pair{response.status, response.body}), (std::pair{c.status, c.body})) << c.args;
  }
  // Only the last call reached the file manager, with the path made plain.
  EXPECT_EQ(shown_, std::vector<std::string>{chosen.string()});
}

TEST_F(BridgeTest, RememberTakesAKnownFontAndASensibleTextSize) {
  Bridge bridge(appConfig(), services());
  struct Case {
    const char* args;
    int status;
    const char* body;
  };
  const char* badSize = "The text size must be a whole number from 1 to 200.";
  // 0 and 201 lie just outside the allowed range. A fraction and a number sent as text are refused
  // as well, not rounded or converted. An unknown field such as folder is ignored, so that call
  // answers 200 without storing it.
  const Case cases[] = {
      {R"({"font": "zawgyi"})", 200, "null"},
      {R"({"font": "nope"})", 400, "This font is not known."},
      {R"({"font": 3})", 400, "The argument font must be a text."},
      {R"({"textSize": 40})", 200, "null"},
      {R"({"textSize": 0})", 400, badSize},
      {R"({"textSize": 201})", 400, badSize},
      {R"({"textSize": 18.5})", 400, badSize},
      {R"({"textSize": "18"})", 400, badSize},
      {R"({"folder": "/etc"})", 200, "null"},
      {"[]", 400, "The arguments are not a JSON object."},
  };
  for (const Case& c : cases) {
    Response response = bridge.answer(jsonCall("vesko|remember", c.args));
    EXPECT_EQ((std::pair{response.status, response.body}),
              (std::pair{c.status, std::string(c.body)}))
        << c.args;
  }
  // What was refused changed nothing; the page never sets a folder.
  Bridge next(appConfig(), services());
  // The font comes from the first case and the size from the fourth. The refused calls in between
  // and after them left both as they were.
  EXPECT_EQ(next.answer(jsonCall("vesko|recall")).body, R"({"font":"zawgyi","textSize":40})");
  Settings kept = next.memory().settings();
  // The joined text is empty only if all three folders are.
  EXPECT_EQ(kept.chooseFolder + kept.saveFileFolder + kept.saveTextFolder, "");
  // The settings file can be read and written by its owner only.
  EXPECT_EQ(fs::status(memoryFolder_ / "config" / "settings.json").permissions(), fs::perms(0600));
}

TEST_F(BridgeTest, TheKeptTextComesBackInTheNextRunUnlessItIsTooLarge) {
  struct Case {
    std::string text;
    int status;
    std::string body;    // the answer to keep_text
    std::string recall;  // what the next run recalls
  };
  // The limit itself is still kept and one byte more is not. Too large a text is no error, but it
  // removes the earlier one: the next run recalls nothing instead of an outdated text. Ill-formed
  // text is an error and leaves "before" in place. An empty text counts as kept, and there is
  // nothing to recall.
  const Case cases[] = {
      {"ju au\nwD", 200, R"({"kept":true})", R"({"text":"ju au\nwD"})"},
      {std::string(kMaxKeptText, 'k'), 200, R"({"kept":true})",
       R"({"text":")" + std::string(kMaxKeptText, 'k') + R"("})"},
      {std::string(kMaxKeptText + 1, 'k'), 200, R"({"kept":false})", "{}"},
      {"ju \xc3", 400, "The text is not valid UTF-8.", R"({"text":"before"})"},
      {"", 200, R"({"kept":true})", "{}"},
  };
  for (const Case& c : cases) {
    {
      // The inner block ends this bridge before the next one is made, so the recalled text can
      // only come from the disk.
      Bridge bridge(appConfig(), services());
      // Puts a known earlier text in place, which shows whether the case replaces it, clears it or
      // leaves it alone.
      ASSERT_EQ(bridge.answer(rawCall("vesko|keep_text", "{}", "before")).status, 200);
      Response kept = bridge.answer(rawCall("vesko|keep_text", "{}", c.text));
      EXPECT_EQ((std::pair{kept.status, kept.body}), (std::pair{c.status, c.body}))
          << c.text.size();
    }
    Bridge next(appConfig(), services());
    EXPECT_EQ(next.answer(jsonCall("vesko|recall")).body, c.recall) << c.text.size();
  }
  // A font the registry no longer has is not recalled.
  std::ofstream(memoryFolder_ / "config" / "settings.json", std::ios::trunc)
      << R"({"font": "gone"})";
  // The settings were overwritten by hand with a font the registry lacks. The bridge still starts,
  // leaves the font out of the answer and writes no note about it.
  Bridge later(appConfig(), services());
  EXPECT_EQ(later.answer(jsonCall("vesko|recall")).body, "{}");
  EXPECT_EQ(notes_.str(), "");
}

TEST(EventScript, DataNeverBecomesCode) {
  EXPECT_EQ(
      eventScript("vesko:progress", R"({"job":7,"percent":42})"),
      R"(window.dispatchEvent(new CustomEvent("vesko:progress", {detail: {"job":7,"percent":42}}));)");
  // A name from the file system is serialised as JSON, ill-formed UTF-8 and
  // line separators included.
  Bridge bridge(appConfig(),
                {.chooseSavePath = {}, .dispatchEvent = [](const std::string& script) {
                   EXPECT_EQ(
                       script,
                       R"(window.dispatchEvent(new CustomEvent("vesko:file-dropped", )"
                       R"({detail: {"id":1,"name":"a\"});alert(1);//\ufffd\u2028","size":0}}));)");
                 }});
  bridge.fileDropped("/nowhere", "a\"});alert(1);//\xff\u2028", 0);
}

TEST_F(BridgeTest, MenuCommandsReachThePageAsOneEventNamingTheAction) {
  Bridge bridge(appConfig(), services());
  // The action is data inside one fixed event, so a new menu item needs no new event name. The
  // last case shows that an action with quotes is escaped like a file name.
  const std::pair<const char*, const char*> cases[] = {
      {"open-file", R"({"action":"open-file"})"},
      {"copy-unicode", R"({"action":"copy-unicode"})"},
      {"help", R"({"action":"help"})"},
      {"a\"});alert(1);//", R"({"action":"a\"});alert(1);//"})"},
  };
  for (const auto& [action, detail] : cases) {
    scripts_.clear();
    bridge.menuChosen(action);
    ASSERT_EQ(scripts_.size(), 1U) << action;
    EXPECT_EQ(scripts_[0], eventScript("vesko:menu", detail)) << action;
  }
}

#ifdef VESKO_HAVE_DOCUMENTS
TEST_F(BridgeTest, DocumentsAreValidatedAndConvertedWithProgress) {
  Bridge bridge(appConfig(), services());
  // The expected sentence is taken from the engine, so this test checks that it passes through
  // unchanged and does not repeat its wording.
  std::optional<std::string> expected = validateFile("slides.pdf", 10);
  ASSERT_TRUE(expected);
  Response refused =
      bridge.answer(jsonCall("vesko|validate_file", R"({"name": "slides.pdf", "size": 10})"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, *expected);
  Response accepted =
      bridge.answer(jsonCall("vesko|validate_file", R"({"name": "notes.txt", "size": 10})"));
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.body, "null");

  Response converted = bridge.answer(rawCall(
      "vesko|convert_document", R"({"name": "ကညီ notes.txt", "font": "knu", "job": 7})", "ju"));
  ASSERT_EQ(converted.status, 200) << converted.body;
  EXPECT_EQ(converted.contentType, "application/octet-stream");
  // The engine's own result for the same input serves as the measure for the bytes, the type and
  // the name that the bridge sends back.
  ConvertedDocument direct = convertDocument("ju", "ကညီ notes.txt", "knu");
  EXPECT_EQ(converted.body, direct.bytes);
  EXPECT_EQ(converted.header("Vesko-Content-Type"), direct.contentType);
  // The bytes fill the body, so the output name travels in a header, and its Karen letters have to
  // be percent-encoded there.
  EXPECT_EQ(converted.header("Vesko-Output-Name"), percentEncode(outputFileName("ကညီ notes.txt")));
  EXPECT_EQ(converted.header("Vesko-Hint"), "");

  // The same order hint as for plain text: "au" puts the vowel sign first, and fixOrder below
  // turns the result round and removes the hint.
  Response order = bridge.answer(
      rawCall("vesko|convert_document", R"({"name": "a.txt", "font": "knu", "job": 8})", "au"));
  EXPECT_EQ(order.header("Vesko-Hint"), "order");
  Response fixed = bridge.answer(
      rawCall("vesko|convert_document",
              R"({"name": "a.txt", "font": "knu", "job": 9, "fixOrder": true})", "au"));
  EXPECT_EQ(fixed.body, "\u1000\u1031");
  EXPECT_EQ(fixed.header("Vesko-Hint"), "");

  // A document that mixes fonts: the scan names them, and keepOtherFonts
  // converts only the chosen one.
  const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  // Builds one run of text with its font named for both the ascii and the hAnsi characters, so the
  // font of the run is unambiguous.
  auto run = [&](const char* font, const char* text) {
    return std::string("<w:r><w:rPr><w:rFonts w:ascii=\"") + font + "\" w:hAnsi=\"" + font +
           "\"/></w:rPr><w:t>" + text + "</w:t></w:r>";
  };
  // A package with only the main document part and one paragraph of two runs, the first in a known
  // font and the second in Arial.
  const std::string docx = testing::makeZip(
      {{"word/document.xml", "<w:document xmlns:w=\"" + w + "\"><w:body><w:p>" + run("KNU", "ju") +
                                 run("Arial", "English") + "</w:p></w:body></w:document>"}});
  Response scan = bridge.answer(rawCall("vesko|scan_document", R"({"name": "a.docx"})", docx));
  // "English" gives 7 characters in Arial, whose id is null because the registry does not know it.
  // "ju" gives 2 in KNU, with the id knu that a conversion takes.
  EXPECT_EQ(scan.body, R"({"fonts":[{"characters":7,"id":null,"name":"Arial"},)"
                       R"({"characters":2,"id":"knu","name":"KNU"}]})");
  Response kept = bridge.answer(
      rawCall("vesko|convert_document",
              R"({"name": "a.docx", "font": "knu", "job": 10, "keepOtherFonts": true})", docx));
  ASSERT_EQ(kept.status, 200) << kept.body;
  // keepOtherFonts in the call corresponds to the engine's ChosenFont scope, so the Arial run must
  // come out as the engine leaves it.
  EXPECT_EQ(kept.body, convertDocument(docx, "a.docx", "knu", {},
                                       [] {
                                         ConversionOptions o;
                                         o.scope = FontScope::ChosenFont;
                                         return o;
                                       }())
                           .bytes);
  // Guards the call of back() below, which needs at least one script. The last progress event of a
  // finished job reports 100 percent under its own job number.
  ASSERT_FALSE(scripts_.empty());
  EXPECT_EQ(
      scripts_.back(),
      R"(window.dispatchEvent(new CustomEvent("vesko:progress", {detail: {"job":10,"percent":100}}));)");

  // The same file dropped: scanned and converted by its id, the same answers.
  const fs::path dropped = folder_ / "mixed.docx";
  std::ofstream(dropped, std::ios::binary) << docx;
  // The documents above were sent as bytes and took no id, so this first dropped file gets id 1.
  bridge.pathsDropped({dropped.string()});
  const fs::path target = folder_ / "mixed-unicode.docx";
  dialogAnswer_ = target.string();
  // Admits the target that the conversion by id writes to; without it the path would be refused.
  ASSERT_EQ(bridge.answer(jsonCall("plugin:dialog|save", R"({"options": {"sourceId": 1}})")).status,
            200);
  Response scanned = bridge.answer(jsonCall("vesko|scan_file", R"({"id": 1})"));
  EXPECT_EQ(scanned.body, scan.body);
  Response written = bridge.answer(
      jsonCall("vesko|convert_file",
               R"({"id": 1, "font": "knu", "job": 11, "keepOtherFonts": true, "path": ")" +
                   target.string() + R"("})"));
  ASSERT_EQ(written.status, 200) << written.body;
  // Sending the bytes and naming the file by id must give the same document.
  EXPECT_EQ(readFile(target), kept.body);
  EXPECT_EQ(
      scripts_.back(),
      R"(window.dispatchEvent(new CustomEvent("vesko:progress", {detail: {"job":11,"percent":100}}));)");
  // Only one file was dropped, so id 2 stands for nothing, and the scan refuses it with the
  // sentence that a conversion gives.
  Response unknown = bridge.answer(jsonCall("vesko|scan_file", R"({"id": 2})"));
  EXPECT_EQ((std::pair{unknown.status, unknown.body}),
            (std::pair{400, std::string("No file was dropped or chosen under that id.")}));
}
#endif

}  // namespace
}  // namespace vesko::shell
