// Internal header. The application context: everything the build fixed that
// the running application reads: configuration and grant, the page's files
// with their script hashes, the package information and the window icon.
// Read-only once built; shared by all threads.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string_view>

#include "core/assets.h"
#include "core/config.h"
#include "core/packed_assets.h"

namespace vesko::shell {

struct PackageInfo {
  std::string_view name;         // "Vesko Converter"
  int major, minor, patch;       // of the identity's version
  std::string_view description;  // "Offline Karen legacy font to Unicode converter"
  std::string_view packageName;  // "vesko-converter"
};

struct AppContext {
  AppContext(const AppConfig& config, const PackedAssets& packed, const PackedIcon& icon);

  const AppConfig& config;
  AssetTable assets;
  PackageInfo package;
  // 32 × 32 RGBA, or empty when the build had no icon artwork.
  std::span<const unsigned char> windowIcon;
};

// The context of this build, from its generated asset table and icon. Throws
// std::runtime_error when the generated data is unusable.
std::unique_ptr<AppContext> createAppContext();

// How start-up ends. The process exits with the returned status.
struct Startup {
  // Builds the application context; may throw.
  std::function<std::unique_ptr<AppContext>()> createContext;
  // Builds the application from the context and runs its event loop until the
  // main window is gone; throws ShellError when it cannot start.
  std::function<void(const AppContext&)> runShell;
};

// Raised by the platform when the window or the web view cannot be made.
class ShellError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The start-up sequence: the context is built on a thread of its own with an
// 8 MiB stack, then the shell runs on the calling (main) thread. Returns 0
// when the window closed, 101 after writing one line to err when start-up
// failed.
int startApplication(const Startup& startup, std::ostream& err);

// The stack size of the context creation thread.
inline constexpr std::size_t kContextStackBytes = std::size_t{8} * 1024 * 1024;

}  // namespace vesko::shell
