// Internal header. The desktop window shell: the main window with its web
// view, the application menu and the event loop, and the bridge's native
// services. Shell's methods forward to the platform's implementation
// (platform/gtk/ for GTK 3 and WebKitGTK); the core under it knows no
// platform types.
#pragma once

#include <functional>
#include <memory>

#include "core/context.h"

namespace vesko::shell {

class PlatformShell;

class Shell {
 public:
  // Main thread. Makes the main window and its web view; throws ShellError
  // when the windowing system or the web view is not available.
  explicit Shell(const AppContext& context);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  Shell(Shell&&) = delete;
  Shell& operator=(Shell&&) = delete;

  // Main thread. Shows the main window on the start page and runs the event
  // loop until the window is gone.
  void run();

  // Any thread. Runs the task on the main thread's event loop.
  void dispatch(std::function<void()> task);

 private:
  std::unique_ptr<PlatformShell> platform_;
};

}  // namespace vesko::shell
