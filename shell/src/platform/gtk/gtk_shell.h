// Internal header. The GTK 3 and WebKitGTK implementation of the shell.
//
// Threads: the constructor, run() and every GTK or WebKit call happen on the
// main thread. Requests from the web view arrive on the main thread, are
// answered on worker threads (a GThreadPool) and finished back on the main
// thread through g_idle_add. chooseSavePath runs on a worker and waits for
// the dialog, which lives on the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge.h"
#include "core/context.h"

namespace vesko::shell {

class PlatformShell {
 public:
  explicit PlatformShell(const AppContext& context);
  PlatformShell(const PlatformShell&) = delete;
  PlatformShell& operator=(const PlatformShell&) = delete;
  PlatformShell(PlatformShell&&) = delete;
  PlatformShell& operator=(PlatformShell&&) = delete;
  ~PlatformShell() = default;

  void run();
  static void dispatch(std::function<void()> task);

 private:
  struct Job;

  // Any thread.
  void evaluate(std::string script);
  // Worker thread: blocks until the user answers the dialog.
  std::optional<std::string> chooseSavePath(const SaveDialogRequest& request);
  std::vector<std::string> chooseOpenPaths(const OpenDialogRequest& request);
  std::optional<std::string> chooseFolder(const std::string& folder);
  bool askReplace(const std::string& path);

  // Main thread.
  void createWindow();
  void createMenus(GtkWidget* box);
  void showSaveDialog(const SaveDialogRequest& request,
                      std::function<void(std::optional<std::string>)> done);
  void showOpenDialog(const OpenDialogRequest& request,
                      std::function<void(std::vector<std::string>)> done);
  void showFolderDialog(const std::string& folder,
                        std::function<void(std::optional<std::string>)> done);
  static void showChooser(GtkFileChooserNative* dialog, const char* kind,
                          std::function<void(std::optional<std::string>)> done);
  void showReplaceQuestion(const std::string& path, std::function<void(bool)> done);
  static void showInFolder(const std::string& path);
  void showAbout();
  // Ends the run: the page's text and the window's size are kept, then the
  // window goes, and with it the event loop. The page is given a short,
  // bounded time to answer.
  void leave();
  void rememberWindowSize();
  void toggleFullscreen();
  void toggleMaximized();
  void editPage(const char* command);
  void acceptRequest(WebKitURISchemeRequest* request, bool bridgeCall);
  static void finish(Job* job);
  static void work(gpointer data, gpointer shell);

  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void onDragDataReceived(GtkWidget* view, GdkDragContext* context, gint x, gint y,
                                 GtkSelectionData* data, guint info, guint time, gpointer self);
  static gboolean onDragDrop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                             gpointer self);
  static gboolean onWindowState(GtkWidget* window, GdkEventWindowState* event, gpointer self);
  static gboolean onDelete(GtkWidget* window, GdkEvent* event, gpointer self);
#ifdef VESKO_AUTOMATION
  static void onAutomationStarted(WebKitWebContext* context, WebKitAutomationSession* session,
                                  gpointer self);
#endif

  const AppContext& context_;
  Bridge bridge_;
  GThreadPool* workers_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool fullscreen_ = false;
  bool maximized_ = false;
  bool leaving_ = false;
  // One save dialog at a time; a second save waits for the first answer.
  std::mutex dialogMutex_;
  // The file list of the drag now over the window, kept until its drop.
  GdkDragContext* dragContext_ = nullptr;
  std::vector<std::string> dragUris_;
};

}  // namespace vesko::shell
