// Internal header. The bridge between the page and native code: every call the
// page makes to the ipc: scheme is checked against the grant and, when
// allowed, runs its command.
//
// Bridge::answer runs on the platform's worker threads, any number at once;
// everything it touches (scope, open files, dropped and chosen files, the
// memory of choices) is thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/files.h"
#include "core/http.h"
#include "core/memory.h"
#include "core/scope.h"

namespace vesko::shell {

// Who made a call, as the platform layer saw it.
struct Caller {
  std::string windowLabel;  // the window whose web view called; empty if none
  std::string origin;       // the request's Origin header
  std::string pageUri;      // the calling web view's current address
};

struct BridgeCall {
  std::string method;  // "POST"
  std::string path;    // URL path, percent-encoded: "/plugin%3Adialog%7Csave"
  Caller caller;
  std::string contentType;  // the request's Content-Type
  std::string args;         // the Vesko-Args header as sent (percent-encoded JSON)
  std::string body;
};

struct SaveDialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // none: every file
};

struct SaveDialogRequest {
  std::string suggestedName;  // a file name, never with a folder
  std::vector<SaveDialogFilter> filters;
  std::string folder;  // where the dialog opens; empty: where the platform likes
};

struct OpenDialogRequest {
  std::vector<SaveDialogFilter> filters;  // the first one is in force at start
  std::string folder;                     // where the dialog opens
};

// What the bridge needs from the platform.
struct BridgeServices {
  // Shows the save dialog attached to the main window and blocks the calling
  // worker until the user answers: the chosen absolute path, or nothing.
  std::function<std::optional<std::string>(const SaveDialogRequest&)> chooseSavePath;
  // Runs a script built by eventScript on the page, from any thread.
  std::function<void(const std::string& script)> dispatchEvent;
  // Shows the open dialog for several files and blocks the calling worker
  // until the user answers: the chosen absolute paths, none when cancelled.
  std::function<std::vector<std::string>(const OpenDialogRequest&)> chooseOpenPaths = {};
  // Shows the file, already checked against the scope, in the desktop's file
  // manager.
  std::function<void(const std::string& path)> showInFolder = {};
  // Shows the folder dialog, opening in the given folder, and blocks the
  // calling worker until the user answers: the chosen folder, or nothing.
  std::function<std::optional<std::string>(const std::string& folder)> chooseFolder = {};
  // Asks whether the existing file at the path may be replaced, and blocks
  // the calling worker until the user answers: true to replace it.
  std::function<bool(const std::string& path)> askReplace = {};
  // Called at each progress step of a file's conversion, on its worker;
  // a test build slows conversions down with it.
  std::function<void()> progressStep = {};
  // Where the choices and the text of a run are kept; empty paths keep
  // nothing.
  MemoryPlaces places = {};
  // Where a damaged kept file is noted; standard error when null.
  std::ostream* notes = nullptr;
};

// The script that dispatches a DOM event on window. The detail is serialised
// here as JSON; no text from outside ever becomes code.
std::string eventScript(std::string_view event, const std::string& detailJson);

// The grant: the names of the commands the main window's page may call, in
// the order of the bridge's command table, which holds each with its handler.
std::vector<std::string_view> grantedCommands();

// The permission check: nothing when the caller may run the command, else the
// refusal text.
std::optional<std::string> refusal(const AppConfig& config, const Caller& caller,
                                   std::string_view command);

// The text the page receives for a command that failed with this exception:
// the engine's exceptions become the system's own sentences (an unknown font
// id is "This font is not known."); any other failure keeps its message.
std::string failureMessage(const std::exception& failure);

class Bridge {
 public:
  Bridge(const AppConfig& config, BridgeServices services);

  // Checks and runs one call. Refused calls answer 403 and run nothing;
  // commands that fail answer 400 with their message.
  Response answer(const BridgeCall& call);

  // Records the first file of a drop (main thread) and tells the page its id,
  // name and size with a vesko:file-dropped event.
  void fileDropped(const std::string& path, const std::string& name, std::uint64_t size);

  // A whole drop of absolute paths (main thread). A single file is announced
  // as fileDropped does; otherwise every file is recorded, folders walked
  // (each file found keeps its folder relative to the dropped folder), and
  // the page hears of them all in one vesko:files-dropped event.
  void pathsDropped(const std::vector<std::string>& paths);

  // Tells the page that a command of the window's menus (or its shortcut)
  // was chosen, with a vesko:menu event naming the page's action: the page
  // does what its own control for that action does.
  void menuChosen(std::string_view action) const;

  FileSystemScope& scope() { return scope_; }
  Memory& memory() { return memory_; }

 private:
  struct Input;
  // One command of the grant: its name, how its arguments travel and its
  // handler.
  struct Command {
    std::string_view name;
    bool rawBody;  // the body is the command's bytes; the arguments come in Vesko-Args
    Response (*run)(Bridge& bridge, const Input& input);
  };
  static const Command kCommands[];
  static const Command* findCommand(std::string_view name);
  friend std::vector<std::string_view> grantedCommands();
  friend std::optional<std::string> refusal(const AppConfig& config, const Caller& caller,
                                            std::string_view command);

  Response run(const Command& command, const BridgeCall& call);
  Response save(const Input& input);
  Response writeFile(const Input& input);
  Response open(const Input& input);
  Response write(const Input& input);
  Response fonts(const Input& input) const;
  static Response convertText(const Input& input);
#ifdef VESKO_HAVE_DOCUMENTS
  static Response validateFile(const Input& input);
  Response convertDocument(const Input& input) const;
  static Response scanDocument(const Input& input);
  Response scanFile(const Input& input);
#endif
  Response readDroppedFile(const Input& input);
#ifdef VESKO_HAVE_DOCUMENTS
  Response convertFile(const Input& input);
#endif
  Response cancel(const Input& input);
  Response chooseFolder(const Input& input);
  Response chooseFiles(const Input& input);
  Response showInFolder(const Input& input);
  Response remember(const Input& input);
  Response keepText(const Input& input);
  Response recall(const Input& input) const;
  // A file dropped or chosen: its path, and the folder it lies in relative
  // to a dropped folder ("" when it was dropped or chosen itself).
  struct KnownFile {
    std::string path;
    std::string folder;
  };
  // Records a file the page may read by the returned id.
  std::int64_t addFile(const std::string& path, std::string folder = {});
  // The path of a file dropped or chosen under that id, if any.
  std::optional<std::string> fileById(std::int64_t id);
  std::optional<KnownFile> knownFile(std::int64_t id);
  // Whether the page asked to stop the job.
  bool cancelled(std::int64_t job);
  // Holds a path that a conversion is writing: a second conversion to the
  // same path waits for the first to finish, so that it sees the first's
  // output and asks before replacing it.
  class TargetClaim {
   public:
    TargetClaim(Bridge& bridge, std::string path);
    ~TargetClaim();
    TargetClaim(const TargetClaim&) = delete;
    TargetClaim& operator=(const TargetClaim&) = delete;
    TargetClaim(TargetClaim&&) = delete;
    TargetClaim& operator=(TargetClaim&&) = delete;

   private:
    Bridge& bridge_;
    std::string path_;
  };

  const AppConfig& config_;
  BridgeServices services_;
  FileSystemScope scope_;
  FileHandles handles_;
  Memory memory_;
  std::mutex dropMutex_;
  std::map<std::int64_t, KnownFile> droppedFiles_;  // by id, dropped or chosen
  std::int64_t nextDropId_ = 1;
  std::mutex jobsMutex_;
  std::set<std::int64_t> cancelledJobs_;
  std::mutex targetsMutex_;
  std::condition_variable targetFreed_;
  std::set<std::string> targetsInUse_;
};

}  // namespace vesko::shell
