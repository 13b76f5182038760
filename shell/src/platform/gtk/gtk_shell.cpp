/*
 * Runs the GTK window around a WebKit view and answers the view's requests to two custom URI
 * schemes. The main thread copies a request into a Job, a pool thread computes the response, and
 * dispatch brings the Job back to the main thread to be finished. Dialogs go the other way: a
 * worker posts the dialog to the main loop and blocks until the user answers, so the blocking
 * choosers must never be called on the main thread. A run normally ends in leave, which fetches
 * the page's text before destroying the window; that stops the main loop.
 */
#include "platform/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/assets.h"
#include "platform/gtk/color_scheme.h"
#include "platform/shell.h"

namespace vesko::shell {

namespace {

// Labels of GTK's own stock items, in the user's language.
const char* platformLabel(const char* label) { return g_dgettext("gtk30", label); }

// Defines the presence flag before any page script runs.
constexpr const char* kPresenceScript =
    "Object.defineProperty(window, 'isNativeShell', "
    "{value: true, writable: false, configurable: false, enumerable: true});";

// Turns the string into a stream without copying its bytes. The string moves to the heap, the
// GBytes points into it, and the free function deletes it when the last reference goes.
GInputStream* streamOf(std::string bytes) {
  auto* owned = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  // The stream holds its own reference, so the bytes live as long as it does.
  g_bytes_unref(data);
  return stream;
}

// Runs on the main thread and blocks it while reading. A request without a body gives the empty
// string.
std::string readBody(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buffer[65536];
  for (;;) {
    gssize count = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (count <= 0) break;
    body.append(buffer, static_cast<std::size_t>(count));
  }
  // The getter hands over a reference, which must be dropped here.
  g_object_unref(stream);
  return body;
}

std::string headerOf(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  // The value is copied, because it belongs to the request's headers. A missing header and an
  // empty one look the same to the caller.
  return value ? value : "";
}

// Adds a titled menu to the bar and returns the inner menu, to which the entries are appended. An
// underscore in the title marks its keyboard letter.
GtkWidget* addMenu(GtkWidget* bar, const char* title) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(title);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
  return menu;
}

void addSeparator(GtkWidget* menu) {
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
}

// Where this user's choices and text are kept, and where dialogs open when no
// folder is known: the Documents folder, or home.
MemoryPlaces placesOfThisUser() {
  MemoryPlaces places = memoryPlaces([](const char* name) { return std::getenv(name); });
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  // GLib gives null when no Documents folder is configured; the empty candidate then fails the
  // folder check and home is taken.
  std::string folder = firstFolder({documents ? documents : ""}, g_get_home_dir());
  // Replaces the plain home folder that memoryPlaces filled in.
  places.defaultFolder = folder;
  return places;
}

// The text the page holds, asked for when the run ends.
constexpr const char* kHeldTextScript =
    "typeof window.veskoHeldText === 'function' ? window.veskoHeldText() : null";

// How long the end of a run waits for the page's text.
constexpr guint kLeaveWaitMs = 2000;

// Adds one selectable filter per entry. With anyCase, "txt" matches "*.txt" and "*.TXT" but not
// "*.Txt", since GTK's patterns respect case and only these two forms are added.
void addFilters(GtkFileChooser* chooser, const std::vector<SaveDialogFilter>& filters,
                bool anyCase) {
  for (const SaveDialogFilter& entry : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, entry.name.c_str());
    // An entry without extensions stands for all files; a filter with no pattern would match none.
    if (entry.extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
    for (const std::string& extension : entry.extensions) {
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
      if (anyCase) {
        gchar* upper = g_ascii_strup(extension.c_str(), -1);
        gtk_file_filter_add_pattern(filter, (std::string("*.") + upper).c_str());
        g_free(upper);
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// What a conversion does at each progress step: nothing, except in the test
// build, where VESKO_PROGRESS_DELAY_MS slows each step down so that a test
// can stop a conversion in its middle.
std::function<void()> progressDelay() {
#ifdef VESKO_AUTOMATION
  const char* delay = std::getenv("VESKO_PROGRESS_DELAY_MS");
  // Text that is not a number gives 0 and so no delay.
  int milliseconds = delay ? std::atoi(delay) : 0;
  // g_usleep counts microseconds: 20 in the variable becomes 20000.
  if (milliseconds > 0) return [milliseconds] { g_usleep(gulong(milliseconds) * 1000); };
#endif
  return {};
}

#ifdef VESKO_AUTOMATION
// Appends a line to the file an environment variable names, if it names one:
// what the tests read instead of watching the desktop.
void appendRecord(const char* variable, const std::string& line) {
  const char* path = std::getenv(variable);
  if (!path || !*path) return;
  // The file is opened and closed for each line, so a record is on its way to the reader as soon
  // as this returns.
  std::ofstream(path, std::ios::app) << line << '\n';
}

// The dialog as it shows: its kind, folder and filters. The dialog loads its
// folder after it opens, so the record waits for it, a few seconds at most.
void recordDialog(const char* kind, GtkFileChooser* chooser) {
  // What the timer below needs between its ticks; the last tick deletes it.
  struct Pending {
    std::string kind;
    GtkFileChooser* chooser;
    int tries = 0;
  };
  // The user may answer, and the dialog be released, before the record is written. This reference
  // keeps the chooser alive until the last tick.
  g_object_ref(chooser);
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        gchar* folder = gtk_file_chooser_get_current_folder(pending->chooser);
        constexpr int kTries = 60;
        // Ticks 1 to 59 without a folder wait for the next one; the 60th, about 3 seconds after
        // the start, writes the record with an empty folder.
        if (!folder && ++pending->tries < kTries) return G_SOURCE_CONTINUE;
        nlohmann::json record = {{"dialog", pending->kind}, {"folder", folder ? folder : ""}};
        g_free(folder);
        nlohmann::json names = nlohmann::json::array();
        GSList* filters = gtk_file_chooser_list_filters(pending->chooser);
        for (GSList* item = filters; item; item = item->next) {
          names.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
        }
        // Only the list is freed; the filters in it belong to the chooser.
        g_slist_free(filters);
        record["filters"] = std::move(names);
        GtkFileFilter* current = gtk_file_chooser_get_filter(pending->chooser);
        record["filter"] = current ? gtk_file_filter_get_name(current) : "";
        record["multiple"] = gtk_file_chooser_get_select_multiple(pending->chooser) != FALSE;
        // Bytes that are not UTF-8, possible in a folder name, are replaced; dump would otherwise
        // throw inside a GLib callback.
        appendRecord("VESKO_DIALOG_LOG",
                     record.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
        g_object_unref(pending->chooser);
        delete pending;
        return G_SOURCE_REMOVE;
      },
      new Pending{kind, chooser});
}
#endif

// Shows a file in the desktop's file manager, selected, through D-Bus; when no
// file manager answers there, the folder opens in the default application.
struct ShowRequest {
  // The item to select, for the file manager's ShowItems call.
  std::string fileUri;
  // The folder around it, used only when that call cannot be made or fails.
  std::string folderUri;
};

// The last resort: a failure here is only logged, since there is nothing further to try.
void openFolder(std::unique_ptr<ShowRequest> request) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(request->folderUri.c_str(), nullptr, &error)) {
    g_warning("cannot open the folder %s: %s", request->folderUri.c_str(), error->message);
    g_clear_error(&error);
  }
}

void onShowItemsAnswered(GObject* bus, GAsyncResult* result, gpointer data) {
  // Takes back the ownership that onSessionBus released into the call, so the request is freed on
  // every path.
  std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (answer) {
    g_variant_unref(answer);
    return;
  }
  // Any error leads to the fallback, whether no file manager is installed or it answered with a
  // failure.
  g_clear_error(&error);
  openFolder(std::move(request));
}

void onSessionBus(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  // Without a session bus there is nobody to ask, so the folder is opened directly.
  if (!bus) {
    openFolder(std::move(request));
    return;
  }
  // The format "^as" below reads a string array up to its null entry.
  const gchar* items[] = {request->fileUri.c_str(), nullptr};
  GVariant* arguments = g_variant_new("(^ass)", items, "");
  // Asynchronous, so a slow file manager does not hold up the main loop. The request travels on as
  // the callback's data and must not be touched here afterwards.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", arguments, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, onShowItemsAnswered,
                         request.release());
  g_object_unref(bus);
}

}  // namespace

// A request of the web view on its way through a worker and back.
struct PlatformShell::Job {
  // One of two sets of inputs is filled, chosen by bridgeCall: call for the bridge scheme,
  // assetPath for the page's own files. The worker then fills response. At any moment a single
  // thread holds the Job, which is why it needs no lock.
  PlatformShell* shell;
  WebKitURISchemeRequest* request;  // owned reference
  bool bridgeCall;
  std::string assetPath;
  BridgeCall call;
  Response response;
};

// The bridge is built first, before GTK is initialised, so its services only capture this and do
// not touch GTK yet. The choosers among them block the calling worker until the user answers;
// dispatchEvent and showInFolder only post a task and return.
PlatformShell::PlatformShell(const AppContext& context)
    : context_(context),
      bridge_(
          context.config,
          BridgeServices{
              .chooseSavePath =
                  [this](const SaveDialogRequest& request) { return chooseSavePath(request); },
              .dispatchEvent = [this](const std::string& script) { evaluate(script); },
              .chooseOpenPaths =
                  [this](const OpenDialogRequest& request) { return chooseOpenPaths(request); },
              .showInFolder =
                  [](const std::string& path) { dispatch([path] { showInFolder(path); }); },
              .chooseFolder = [this](const std::string& folder) { return chooseFolder(folder); },
              .askReplace = [this](const std::string& path) { return askReplace(path); },
              .progressStep = progressDelay(),
              .places = placesOfThisUser(),
          }) {
  // Everything below that touches GTK depends on this. Without a display the constructor throws
  // and no window exists.
  if (!gtk_init_check(nullptr, nullptr)) throw ShellError("cannot open the display");
  g_set_prgname(std::string(context.config.identity.packageName).c_str());
  g_set_application_name(std::string(context.config.identity.productName).c_str());
  followDesktopColorScheme();
  GError* error = nullptr;
  // The limit of -1 lets the pool grow freely. A worker can wait for a dialog as long as the user
  // takes, and with a fixed number of threads such waits could hold up the loading of assets.
  workers_ = g_thread_pool_new(&PlatformShell::work, this, -1, FALSE, &error);
  if (!workers_) {
    std::string message = error ? error->message : "no worker threads";
    g_clear_error(&error);
    throw ShellError(message);
  }
  createWindow();
}

// Sets up the schemes, the view, the window and the menus, in that order. The handlers connected
// here get this as plain data with no release function, so the shell must outlive the window and
// the web context.
void PlatformShell::createWindow() {
  const AppConfig& config = context_.config;
  const std::string appScheme(config.origins.appScheme);
  const std::string bridgeScheme(config.origins.bridgeScheme);

  WebKitWebContext* web = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Secure makes WebKit treat the schemes like https, so calls between them are not blocked as
  // mixed content. CORS enabled lets a page of one scheme send cross-origin requests to the other.
  for (const std::string& scheme : {appScheme, bridgeScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  // Requests for the page's own files; the false flag sends them to serveAsset in work.
  webkit_web_context_register_uri_scheme(
      web, appScheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<PlatformShell*>(self)->acceptRequest(request, false);
      },
      this, nullptr);
  // Calls from the page to the bridge; the true flag makes acceptRequest copy the method, headers
  // and body as well.
  webkit_web_context_register_uri_scheme(
      web, bridgeScheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<PlatformShell*>(self)->acceptRequest(request, true);
      },
      this, nullptr);
#ifdef VESKO_AUTOMATION
  webkit_web_context_set_automation_allowed(web, TRUE);
  g_signal_connect(web, "automation-started", G_CALLBACK(onAutomationStarted), this);
#endif

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The pattern limits the presence script to the application's own origin, although it is
  // injected into all frames.
  std::string pages = std::string(config.origins.app) + "/*";
  const char* allowed[] = {pages.c_str(), nullptr};
  WebKitUserScript* presence =
      webkit_user_script_new(kPresenceScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, presence);
  // The content manager keeps its own reference to the script, as the view does to the content
  // manager further down.
  webkit_user_script_unref(presence);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                       "user-content-manager", content,
#ifdef VESKO_AUTOMATION
                                       "is-controlled-by-automation", TRUE,
#endif
                                       nullptr));
  g_object_unref(content);
  if (!view_) throw ShellError("cannot create the web view");
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(onDragDataReceived), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(onDragDrop), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_) throw ShellError("cannot create the main window");
  // The web view asks to close (a WebDriver session ending, say): its window
  // goes at once, and with it the application. The asker waits for the
  // window to go, so the text kept is the one the page wrote last.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(+[](gpointer self) {
                             auto* shell = static_cast<PlatformShell*>(self);
                             // The size must be read while the window still exists. This path does
                             // not go through leave, so it has to store the size itself.
                             shell->rememberWindowSize();
                             gtk_widget_destroy(shell->window_);
                           }),
                           this);

  const WindowConfig& main = config.window;
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, std::string(main.title).c_str());
  // The size of the last run, when it was kept and still fits the limits.
  const Settings remembered = bridge_.memory().settings();
  // The kept size is used as a pair or not at all. An unknown size is 0 by 0, so it fails against
  // a positive minimum and the configured size is taken.
  bool keptSize = remembered.windowWidth >= main.minWidth &&
                  remembered.windowHeight >= main.minHeight && main.resizable;
  gtk_window_set_default_size(window, keptSize ? remembered.windowWidth : main.width,
                              keptSize ? remembered.windowHeight : main.height);
  GdkGeometry limits{};
  limits.min_width = main.minWidth;
  limits.min_height = main.minHeight;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, main.resizable ? TRUE : FALSE);
  gtk_window_set_deletable(window, main.closable ? TRUE : FALSE);
  if (!context_.windowIcon.empty()) {
    // Wraps the icon data without copying it, so the data must stay valid for as long as the icon
    // is used.
    GBytes* pixels = g_bytes_new_static(context_.windowIcon.data(), context_.windowIcon.size());
    // 8 bits for each of 4 channels makes a row of 32 pixels 32 * 4 = 128 bytes, and the whole
    // icon 4096. The data must have exactly this layout.
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    g_bytes_unref(pixels);
    gtk_window_set_icon(window, icon);
    // Windows without an icon of their own, such as dialogs, take this one.
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  // Keeps fullscreen_ and maximized_ in step with the real window; the toggles and
  // rememberWindowSize rely on them.
  g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  // However the window is destroyed, the main loop stops and run returns.
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The desktop's session ending (or a plain request to stop) ends the run
  // as Quit does, keeping the text.
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    // GLib calls this from the main loop and not inside the signal handler, so leave may use GTK
    // and WebKit. The source stays installed, and a repeated signal ends at the leaving_ check
    // instead of killing the process.
    g_unix_signal_add(
        signal,
        [](gpointer self) -> gboolean {
          static_cast<PlatformShell*>(self)->leave();
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Packs the menu bar first, which puts it above the view. It needs window_ for the keyboard
  // shortcuts, so the window must exist by now.
  createMenus(box);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
}

// Builds the menu bar. Entries either act on the window or the view directly, or pass an action
// name to the page through bridge_.menuChosen.
void PlatformShell::createMenus(GtkWidget* box) {
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators);
  GtkWidget* bar = gtk_menu_bar_new();

  // Adds one entry; key 0 means no shortcut.
  auto add = [&](GtkWidget* menu, const char* label, guint key, GdkModifierType modifiers,
                 std::function<void()> action) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    if (key != 0) {
      gtk_widget_add_accelerator(item, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
    }
    // The signal takes a plain pointer, so the action lives on the heap. The closure's release
    // function deletes it when the entry goes away.
    auto* heap = new std::function<void()>(std::move(action));
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer run) {
          (*static_cast<std::function<void()>*>(run))();
        }),
        heap, [](gpointer run, GClosure*) { delete static_cast<std::function<void()>*>(run); },
        GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  };
  // Asks for closing just as the title bar's button does: GTK sends delete-event, and onDelete
  // runs leave.
  auto closeWindow = [this] { gtk_window_close(GTK_WINDOW(window_)); };
  // A command the page carries out as its own control for it does.
  auto page = [this](const char* action) { return [this, action] { bridge_.menuChosen(action); }; };
  constexpr auto kNone = GdkModifierType{};
  constexpr auto kControl = GDK_CONTROL_MASK;
  constexpr auto kControlShift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

  GtkWidget* app = addMenu(bar, std::string(context_.config.identity.productName).c_str());
  add(app, platformLabel("_About"), 0, kNone, [this] { showAbout(); });
  addSeparator(app);
  // Calls leave directly; the close entries arrive there through delete-event.
  add(app, platformLabel("_Quit"), GDK_KEY_q, GDK_CONTROL_MASK, [this] { leave(); });

  GtkWidget* file = addMenu(bar, "_File");
  // The action names given to page must be string literals, since the callback stores only the
  // pointer and uses it for the whole life of the menu.
  add(file, "_Open File…", GDK_KEY_o, kControl, page("open-file"));
  add(file, "_Save…", GDK_KEY_s, kControl, page("save"));
  addSeparator(file);
  add(file, "_Close Window", GDK_KEY_w, GDK_CONTROL_MASK, closeWindow);

  GtkWidget* edit = addMenu(bar, "_Edit");
  add(edit, platformLabel("_Undo"), GDK_KEY_z, GDK_CONTROL_MASK,
      [this] { editPage(WEBKIT_EDITING_COMMAND_UNDO); });
  // The same key as Undo; only the added Shift tells the two apart.
  add(edit, platformLabel("_Redo"), GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK),
      [this] { editPage(WEBKIT_EDITING_COMMAND_REDO); });
  addSeparator(edit);
  add(edit, platformLabel("Cu_t"), GDK_KEY_x, GDK_CONTROL_MASK,
      [this] { editPage(WEBKIT_EDITING_COMMAND_CUT); });
  add(edit, platformLabel("_Copy"), GDK_KEY_c, GDK_CONTROL_MASK,
      [this] { editPage(WEBKIT_EDITING_COMMAND_COPY); });
  add(edit, platformLabel("_Paste"), GDK_KEY_v, GDK_CONTROL_MASK,
      [this] { editPage(WEBKIT_EDITING_COMMAND_PASTE); });
  add(edit, platformLabel("Select _All"), GDK_KEY_a, GDK_CONTROL_MASK,
      [this] { editPage(WEBKIT_EDITING_COMMAND_SELECT_ALL); });
  addSeparator(edit);
  add(edit, "Copy _Unicode", GDK_KEY_c, kControlShift, page("copy-unicode"));
  add(edit, "C_lear", GDK_KEY_l, kControl, page("clear"));
  add(edit, "_Filter Fonts", GDK_KEY_f, kControl, page("filter-fonts"));

  GtkWidget* view = addMenu(bar, "_View");
  add(view, "_Text", GDK_KEY_1, kControl, page("show-text"));
  add(view, "_Files", GDK_KEY_2, kControl, page("show-files"));
  addSeparator(view);
  add(view, platformLabel("_Fullscreen"), GDK_KEY_F11, kNone, [this] { toggleFullscreen(); });

  GtkWidget* window = addMenu(bar, "_Window");
  add(window, "Minimize", 0, kNone, [this] { gtk_window_iconify(GTK_WINDOW(window_)); });
  add(window, "Maximize", 0, kNone, [this] { toggleMaximized(); });
  addSeparator(window);
  add(window, "Close Window", 0, kNone, closeWindow);

  GtkWidget* help = addMenu(bar, "_Help");
  add(help, (std::string(context_.config.identity.productName) + " _Help").c_str(), GDK_KEY_F1,
      kNone, page("help"));
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
}

// Loads the start page, shows the window and blocks until the window is destroyed. Call it once,
// on the thread that built the shell.
void PlatformShell::run() {
  const AppConfig& config = context_.config;
  // No separator is added, so startPage has to begin with "/". onDecidePolicy also accepts only
  // addresses that start with the origin and a slash.
  std::string start = std::string(config.origins.app) + std::string(config.window.startPage);
  webkit_web_view_load_uri(view_, start.c_str());
  if (config.window.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  if (config.window.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
  gtk_widget_show_all(window_);
  // Typing then goes to the page straight away and not to the menu bar.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  gtk_main();
}

// Runs a task once on the main loop and may be called from any thread, as g_idle_add may. The task
// never runs inside this call, even on the main thread, and tasks posted one after another run in
// that order.
void PlatformShell::dispatch(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add(
      [](gpointer data) -> gboolean {
        // Owns the task from here on, so it is freed after its run.
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(data));
        (*run)();
        return G_SOURCE_REMOVE;
      },
      heap);
}

// The script is moved into the task, because the caller's string may be gone by the time it runs.
// Nothing waits for a result, and errors in the script are not reported.
void PlatformShell::evaluate(std::string script) {
  dispatch([this, script = std::move(script)] {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

// Called by WebKit on the main thread. Everything the worker needs is copied out of WebKit's
// objects here, so that the worker handles plain strings only.
void PlatformShell::acceptRequest(WebKitURISchemeRequest* request, bool bridgeCall) {
  auto job = std::make_unique<Job>();
  job->shell = this;
  // WebKit may drop its reference after this callback, while the answer comes later. finish gives
  // this one back.
  job->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  job->bridgeCall = bridgeCall;
  if (bridgeCall) {
    BridgeCall& call = job->call;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    call.method = method ? method : "GET";
    call.path = webkit_uri_scheme_request_get_path(request);
    WebKitWebView* caller = webkit_uri_scheme_request_get_web_view(request);
    // Only the main window's own view gets the window label; the bridge can tell a call from
    // elsewhere by its absence.
    if (caller == view_) call.caller.windowLabel = std::string(context_.config.window.label);
    // The address the view shows, not one the page states about itself. It can be null before the
    // first load, which becomes the empty string.
    const char* page = caller ? webkit_web_view_get_uri(caller) : nullptr;
    call.caller.pageUri = page ? page : "";
    call.caller.origin = headerOf(request, "Origin");
    call.contentType = headerOf(request, "Content-Type");
    call.args = headerOf(request, "Vesko-Args");
    call.body = readBody(request);
  } else {
    job->assetPath = webkit_uri_scheme_request_get_path(request);
  }
  // Ownership passes to the pool; the Job must not be used here after this line.
  g_thread_pool_push(workers_, job.release(), nullptr);
}

// Runs on a pool thread, and so must not call GTK or WebKit. A bridge call may stay here for long,
// for instance while a dialog is open.
void PlatformShell::work(gpointer data, gpointer shell) {
  auto* job = static_cast<Job*>(data);
  auto* self = static_cast<PlatformShell*>(shell);
  if (job->bridgeCall) {
    job->response = self->bridge_.answer(job->call);
  } else {
    job->response = serveAsset(self->context_.assets, self->context_.config, job->assetPath);
  }
  // The task captures the raw pointer because std::function needs a copyable callable, which a
  // unique_ptr capture would prevent. finish takes the ownership over.
  self->dispatch([job] { finish(job); });
}

void PlatformShell::finish(Job* job) {
  // Frees the Job at the end; the request inside is a bare reference and is released separately on
  // the last line.
  std::unique_ptr<Job> done(job);
  Response& response = job->response;
  // Taken before the body is moved away, as its size means nothing afterwards.
  auto length = static_cast<gint64>(response.body.size());
  GInputStream* stream = streamOf(std::move(response.body));
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer, response.contentType.c_str());
  // Once headers are set, WebKit no longer looks at the content type given above, so it has to be
  // repeated in them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers set, WebKit takes the content type from them alone.
  soup_message_headers_append(headers, "Content-Type", response.contentType.c_str());
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The answer takes ownership of the headers, hence no free for them here.
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(job->request, answer);
  g_object_unref(answer);
  g_object_unref(job->request);
}

// Called on a worker. It posts the dialog to the main loop and waits for the promise; on the main
// thread the wait would block the very loop that has to show the dialog.
std::optional<std::string> PlatformShell::chooseSavePath(const SaveDialogRequest& request) {
  // Held until the answer arrives, so that one dialog is open at a time and a second worker waits
  // its turn. The other three choosers share this mutex.
  std::lock_guard lock(dialogMutex_);
  // Shared, because a promise cannot be copied while the callback stored in a std::function must
  // be.
  auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
  std::future<std::optional<std::string>> answer = chosen->get_future();
  // The request is captured by copy for the task. The callback has to run exactly once: a second
  // set_value would throw, and without any the worker would wait on.
  dispatch([this, request, chosen] {
    showSaveDialog(
        request, [chosen](std::optional<std::string> path) { chosen->set_value(std::move(path)); });
  });
  return answer.get();
}

// Works like chooseSavePath but gives a list; a cancelled dialog gives an empty one.
std::vector<std::string> PlatformShell::chooseOpenPaths(const OpenDialogRequest& request) {
  std::lock_guard lock(dialogMutex_);
  auto chosen = std::make_shared<std::promise<std::vector<std::string>>>();
  std::future<std::vector<std::string>> answer = chosen->get_future();
  dispatch([this, request, chosen] {
    showOpenDialog(
        request, [chosen](std::vector<std::string> paths) { chosen->set_value(std::move(paths)); });
  });
  return answer.get();
}

// The folder passed in is where the dialog opens; the result is the folder chosen, or nothing on
// cancel.
std::optional<std::string> PlatformShell::chooseFolder(const std::string& folder) {
  std::lock_guard lock(dialogMutex_);
  auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
  std::future<std::optional<std::string>> answer = chosen->get_future();
  dispatch([this, folder, chosen] {
    showFolderDialog(
        folder, [chosen](std::optional<std::string> path) { chosen->set_value(std::move(path)); });
  });
  return answer.get();
}

// True only for an explicit Replace. A worker in the middle of its files waits here for the user.
bool PlatformShell::askReplace(const std::string& path) {
  std::lock_guard lock(dialogMutex_);
  auto chosen = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = chosen->get_future();
  dispatch([this, path, chosen] {
    showReplaceQuestion(path, [chosen](bool replace) { chosen->set_value(replace); });
  });
  return answer.get();
}

// Shows a file or folder chooser and reports the path chosen in it, or
// nothing when it is cancelled; the dialog is freed once it has answered.
void PlatformShell::showChooser(GtkFileChooserNative* dialog, const char* kind,
                                std::function<void(std::optional<std::string>)> done) {
  // Lives on the heap until the first response, whose handler takes it into a unique_ptr and
  // deletes it.
  auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(std::optional<std::string>)>> report(
                         static_cast<std::function<void(std::optional<std::string>)>*>(data));
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // The name can be null even after an accept, when the choice has no local
                       // path; that is reported like a cancel.
                       if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
                         path = file;
                         g_free(file);
                       }
                     }
                     // Drops the creator's reference, which closes the dialog's life before the
                     // report is made. The path has already been copied out.
                     g_object_unref(native);
                     (*report)(std::move(path));
                   }),
                   callback);
  // Returns at once; the answer comes later through the response signal.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
#ifdef VESKO_AUTOMATION
  recordDialog(kind, GTK_FILE_CHOOSER(dialog));
#else
  (void)kind;
#endif
}

void PlatformShell::showFolderDialog(const std::string& folder,
                                     std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Choose Output Folder", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
      platformLabel("_Select"), platformLabel("_Cancel"));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Only local folders are offered, because the result is passed on as a file path and not as an
  // address.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  // With no folder known, the platform picks where the dialog opens.
  if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  showChooser(dialog, "folder", std::move(done));
}

void PlatformShell::showReplaceQuestion(const std::string& path, std::function<void(bool)> done) {
  // Only the last part is shown: "/out/a.txt" becomes "a.txt". The function also converts the name
  // to valid UTF-8, which the label requires.
  gchar* name = g_filename_display_basename(path.c_str());
  // The name is an argument of the format string and not part of it, so a percent sign in a file
  // name is shown as it is.
  GtkWidget* question = gtk_message_dialog_new(
      GTK_WINDOW(window_),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Replace %s?", name);
  gtk_window_set_title(GTK_WINDOW(question), "Replace File");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(question), "A file of this name already exists in the output folder.");
  gtk_dialog_add_buttons(GTK_DIALOG(question), "_Skip", GTK_RESPONSE_REJECT, "_Replace",
                         GTK_RESPONSE_ACCEPT, nullptr);
  // Enter keeps the file: replacing takes a deliberate choice.
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_REJECT);
#ifdef VESKO_AUTOMATION
  appendRecord("VESKO_DIALOG_LOG", nlohmann::json{{"dialog", "replace"}, {"name", name}}.dump(
                                       -1, ' ', true, nlohmann::json::error_handler_t::replace));
#endif
  g_free(name);
  auto* callback = new std::function<void(bool)>(std::move(done));
  // Closing the question with Escape or the window button sends a different response code, and
  // anything but ACCEPT counts as keeping the file.
  g_signal_connect(question, "response",
                   G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(bool)>> report(
                         static_cast<std::function<void(bool)>*>(data));
                     // Destroyed before the report, so the question is gone when the worker goes
                     // on.
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     (*report)(response == GTK_RESPONSE_ACCEPT);
                   }),
                   callback);
  gtk_widget_show_all(question);
}

// Does not use showChooser, which reports a single path; the handler here collects all of the
// selected files.
void PlatformShell::showOpenDialog(const OpenDialogRequest& request,
                                   std::function<void(std::vector<std::string>)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Choose Files", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_OPEN,
                                  platformLabel("_Open"), platformLabel("_Cancel"));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!request.folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
  // Existing files may carry upper-case extensions, so those are matched too. The save dialog
  // passes false.
  addFilters(chooser, request.filters, true);
  auto* callback = new std::function<void(std::vector<std::string>)>(std::move(done));
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(std::vector<std::string>)>> report(
                         static_cast<std::function<void(std::vector<std::string>)>*>(data));
                     // Stays empty unless the user accepts, and so an empty list means cancelled.
                     std::vector<std::string> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                       for (GSList* item = files; item; item = item->next) {
                         paths.emplace_back(static_cast<const char*>(item->data));
                       }
                       // The caller owns both the list and each name in it.
                       g_slist_free_full(files, g_free);
                     }
                     g_object_unref(native);
                     (*report)(std::move(paths));
                   }),
                   callback);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
#ifdef VESKO_AUTOMATION
  recordDialog("open", chooser);
#endif
}

void PlatformShell::showInFolder(const std::string& path) {
  auto request = std::make_unique<ShowRequest>();
  gchar* file = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  gchar* folder = g_filename_to_uri(folderOf(path).c_str(), nullptr, nullptr);
  // The conversion fails for a path that is not absolute. Both addresses are set or neither, so
  // the single check below covers the two.
  if (file && folder) {
    request->fileUri = file;
    request->folderUri = folder;
  }
  g_free(file);
  g_free(folder);
  if (request->fileUri.empty()) return;
#ifdef VESKO_AUTOMATION
  // With the log variable set, the test build writes the address down and opens nothing.
  if (const char* log = std::getenv("VESKO_SHOW_LOG"); log && *log) {
    appendRecord("VESKO_SHOW_LOG", request->fileUri);
    return;
  }
#endif
  // onSessionBus becomes the owner of the request and frees it or passes it on.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, onSessionBus, request.release());
}

void PlatformShell::rememberWindowSize() {
  // A full-screen or maximised window has the size of the screen; storing that would lose the
  // normal size that the next run should open with.
  if (fullscreen_ || maximized_ || !window_) return;
  int width = 0;
  int height = 0;
  // GTK gives here the size that gtk_window_set_default_size takes, which is how createWindow uses
  // it at the next start.
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  if (width > 0 && height > 0) bridge_.memory().rememberWindowSize(width, height);
}

// Starts the end of the run and returns at once; the window goes later, when the page has answered
// or the time limit has passed.
void PlatformShell::leave() {
  // Quit, the close button and the signals can all arrive while the first call is still waiting;
  // just the first one starts the work.
  if (leaving_) return;
  leaving_ = true;
  rememberWindowSize();
  // The page's answer and the time limit race; whichever comes first closes
  // the window, the other only lets go of the shared record.
  struct Leaving {
    PlatformShell* shell;
    // One share for the script's callback and one for the timer.
    int owners = 2;
    bool done = false;
    // The first call stores the text and destroys the window, taking owners from 2 to 1. A second
    // call finds done set, skips both and takes owners to 0, which deletes the record. Neither
    // caller may use the record after this.
    void finish(std::optional<std::string> text) {
      if (!done) {
        done = true;
        // No text, after a timeout or a page that gave none, leaves the file of an earlier run
        // untouched. An empty text is different: keepText removes the file for it.
        if (text) shell->bridge_.memory().keepText(*text);
        gtk_widget_destroy(shell->window_);
      }
      if (--owners == 0) delete this;
    }
  };
  auto* leaving = new Leaving{this};
  webkit_web_view_evaluate_javascript(
      view_, kHeldTextScript, -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<Leaving*>(data);
        std::optional<std::string> text;
        // After the time limit the window is already destroyed, so a late result is not read from
        // the view.
        if (!state->done) {
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          // The script gives null when the page does not define the function, and that must not be
          // stored as the word "null".
          if (value && jsc_value_is_string(value)) {
            gchar* held = jsc_value_to_string(value);
            text = held;
            g_free(held);
          }
          if (value) g_object_unref(value);
        }
        state->finish(std::move(text));
      },
      leaving);
  // A page that hangs cannot keep the window open: after 2000 ms it closes without a text.
  g_timeout_add(
      kLeaveWaitMs,
      [](gpointer data) -> gboolean {
        static_cast<Leaving*>(data)->finish(std::nullopt);
        return G_SOURCE_REMOVE;
      },
      leaving);
}

gboolean PlatformShell::onDelete(GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer self) {
  // Only starts the closing. Returning FALSE instead would let GTK destroy the window before the
  // page has answered.
  static_cast<PlatformShell*>(self)->leave();
  return TRUE;  // the window goes once the text is kept
}

// Sets up the dialog and leaves the answer to showChooser.
void PlatformShell::showSaveDialog(const SaveDialogRequest& request,
                                   std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      platformLabel("Save File"), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SAVE,
      platformLabel("_Save"), platformLabel("_Cancel"));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // The chooser itself asks before an existing file is accepted, so a reported path may name a
  // file the user agreed to replace.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!request.folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
  if (!request.suggestedName.empty()) {
    // A bare file name; the folder is set separately above.
    gtk_file_chooser_set_current_name(chooser, request.suggestedName.c_str());
  }
  // One pattern per extension is enough here, as new files are named after the filter.
  addFilters(chooser, request.filters, false);
  showChooser(dialog, "save", std::move(done));
}

void PlatformShell::showAbout() {
  const Identity& identity = context_.config.identity;
  // The display fonts' licence, as the page carries it; the conversion tables
  // are the project's own work and carry no third-party notice.
  std::string licence =
      "The display fonts KarenKBC Unicode and Kawthoolei 1.2 are subsets of Padauk by SIL "
      "International, renamed as its licence asks of modified versions, under the SIL Open Font "
      "License, Version 1.1:\n\n";
  // Without the licence file the dialog still opens, showing the introduction alone.
  licence += context_.assets.read("/fonts/OFL.txt").value_or("");
  std::string comments =
      std::string(identity.description) +
      ".\n\nThe conversion tables of the legacy fonts are Vesko Converter's own.";

  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(window_));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_about_dialog_set_program_name(about, std::string(identity.productName).c_str());
  gtk_about_dialog_set_version(about, std::string(identity.version).c_str());
  gtk_about_dialog_set_comments(about, comments.c_str());
  gtk_about_dialog_set_license(about, licence.c_str());
  gtk_about_dialog_set_wrap_license(about, TRUE);
  // Without a homepage the dialog has no link.
  if (!identity.homepage.empty()) {
    gtk_about_dialog_set_website(about, std::string(identity.homepage).c_str());
  }
  // Reuses the icon set in createWindow; when the build has none, the logo is left as it is.
  if (GdkPixbuf* logo = gtk_window_get_icon(GTK_WINDOW(window_))) {
    gtk_about_dialog_set_logo(about, logo);
  }
  // GTK reads the list up to its null entry; the same holds for the second list.
  const char* fonts[] = {
      "KarenKBC Unicode and Kawthoolei 1.2, from Padauk by SIL International "
      "(SIL Open Font License 1.1)",
      nullptr};
  gtk_about_dialog_add_credit_section(about, "Display fonts", fonts);
  const char* tables[] = {"Vesko Converter developers", nullptr};
  gtk_about_dialog_add_credit_section(about, "Legacy font tables", tables);
  // Shown without a nested loop: this method returns at once, and the dialog destroys itself on
  // its first response.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

// Only asks the window manager, which may refuse. fullscreen_ is therefore not changed here but in
// onWindowState, once the state has really changed.
void PlatformShell::toggleFullscreen() {
  if (fullscreen_) {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  }
}

// Works from the reported state in the same way, so it is also right after the user maximises by
// the title bar.
void PlatformShell::toggleMaximized() {
  if (maximized_) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

void PlatformShell::editPage(const char* command) {
  // WebKit applies the command to whatever has the focus or the selection in the page.
  webkit_web_view_execute_editing_command(view_, command);
}

gboolean PlatformShell::onWindowState(GtkWidget* /*window*/, GdkEventWindowState* event,
                                      gpointer self) {
  auto* shell = static_cast<PlatformShell*>(self);
  // The event carries the complete new state and not just the change, so both flags can be set
  // from it each time.
  shell->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  shell->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  // Lets other handlers see the event too.
  return FALSE;
}

gboolean PlatformShell::onDecidePolicy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
  // Other decisions, such as those about a response, are left to WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  // The window shows the application's own pages and nothing else: a link, a
  // script or a dropped file cannot take it to another origin.
  auto* shell = static_cast<PlatformShell*>(self);
  // The cast holds for both types that get this far, since WebKit uses the navigation decision
  // class for new windows as well.
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The slash ends the host part. Without it, another origin whose text merely begins with ours
  // would match.
  std::string pages = std::string(shell->context_.config.origins.app) + "/";
  // A new window is refused even for the application's own pages; only navigation inside the view
  // is let through.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      std::string_view(uri).starts_with(pages)) {
    return FALSE;
  }
  // The view stays on its present page. TRUE tells WebKit that the decision has been made.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Records the files of a running drag; onDragDrop uses them if the drag ends in a drop.
void PlatformShell::onDragDataReceived(GtkWidget* /*view*/, GdkDragContext* context, gint /*x*/,
                                       gint /*y*/, GtkSelectionData* data, guint /*info*/,
                                       guint /*time*/, gpointer self) {
  // WebKit asks for the drag's data while it moves over the page; the file
  // list is kept until the drop (or the next drag).
  auto* shell = static_cast<PlatformShell*>(self);
  gchar** uris = gtk_selection_data_get_uris(data);
  // The data is not a list of addresses, for example dragged text, and what was recorded before
  // stays.
  if (!uris) return;
  // Used only to recognise the same drag at the drop, and never dereferenced here.
  shell->dragContext_ = context;
  // The data can arrive several times during one drag; without clearing, each file would be listed
  // again.
  shell->dragUris_.clear();
  for (gchar** uri = uris; *uri; ++uri) shell->dragUris_.emplace_back(*uri);
  g_strfreev(uris);
}

gboolean PlatformShell::onDragDrop(GtkWidget* /*view*/, GdkDragContext* context, gint /*x*/,
                                   gint /*y*/, guint /*time*/, gpointer self) {
  auto* shell = static_cast<PlatformShell*>(self);
  // The drop belongs to another drag than the one recorded, or carries no files, so the page alone
  // handles it.
  if (context != shell->dragContext_ || shell->dragUris_.empty()) return FALSE;
  std::vector<std::string> uris = std::move(shell->dragUris_);
  // A moved-from vector has no promised contents, so it is emptied explicitly; a later drop then
  // cannot report these files again.
  shell->dragUris_.clear();
  shell->dragContext_ = nullptr;
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path) paths.emplace_back(path);
    g_free(path);
  }
  // Every file of the drop, with dropped folders walked, reaches the page.
  shell->bridge_.pathsDropped(paths);
  return FALSE;  // the page sees its drop events as usual
}

#ifdef VESKO_AUTOMATION
// Runs when a WebDriver session begins, and tells the driver the application's name and version.
void PlatformShell::onAutomationStarted(WebKitWebContext* /*context*/,
                                        WebKitAutomationSession* session, gpointer self) {
  auto* shell = static_cast<PlatformShell*>(self);
  const AppContext& app = shell->context_;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(app.package.packageName).c_str());
  webkit_application_info_set_version(info, app.package.major, app.package.minor,
                                      app.package.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The driver's browsing context is the main window's web view.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     // The driver gets the view that already exists instead of a new one, so tests
                     // work on the real window.
                     return static_cast<PlatformShell*>(data)->view_;
                   }),
                   shell);
}
#endif

// Building the shell already creates the window, so errors such as a missing display are thrown
// from here. run shows it.
Shell::Shell(const AppContext& context) : platform_(std::make_unique<PlatformShell>(context)) {}

// Defined here because deleting the PlatformShell requires its complete type.
Shell::~Shell() = default;

// Blocks until the window is gone.
void Shell::run() { platform_->run(); }

// May be called from any thread; the task runs later on the main loop.
void Shell::dispatch(std::function<void()> task) { platform_->dispatch(std::move(task)); }

}  // namespace vesko::shell
