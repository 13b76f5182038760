// Internal header. The application's configuration, fixed at build time:
// identity, the main window and the content security policy (the grant of
// bridge commands is the bridge's command table). Constant data, readable
// from any thread.
#pragma once

#include <span>
#include <string_view>

namespace vesko::shell {

struct Identity {
  std::string_view productName;  // "Vesko Converter"
  std::string_view version;      // the project version in CMake: "1.2.3"
  std::string_view identifier;   // "com.vesko.converter"
  std::string_view packageName;  // "vesko-converter"
  std::string_view description;
  std::string_view homepage;  // the project's web page, or empty when it has none
};

struct WindowConfig {
  std::string_view label;      // "main"
  std::string_view title;      // "Vesko Converter"
  std::string_view startPage;  // asset key of the page it opens
  int width;                   // inner size, logical pixels
  int height;
  int minWidth;
  int minHeight;
  bool resizable;
  bool maximizable;
  bool minimizable;
  bool closable;
  bool fullscreen;  // at start
  bool maximized;   // at start
};

struct PolicyDirective {
  std::string_view name;
  std::span<const std::string_view> sources;
};

// Where the page comes from and where its bridge calls go.
struct Origins {
  std::string_view appScheme;     // "vesko"
  std::string_view appHost;       // "app"
  std::string_view app;           // "vesko://app", the page's origin
  std::string_view bridgeScheme;  // "ipc"
};

struct AppConfig {
  Identity identity;
  WindowConfig window;
  Origins origins;
  // Applied to every HTML page; script-src gains the script hashes.
  std::span<const PolicyDirective> policy;
};

const AppConfig& appConfig();

}  // namespace vesko::shell
