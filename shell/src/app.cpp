#include "app.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "core/context.h"
#include "platform/shell.h"

namespace vesko_converter {

void run() {
  using namespace vesko::shell;
  Startup startup{
      .createContext = createAppContext,
      .runShell =
          [](const AppContext& context) {
            // The shell lives until the process ends: worker threads may
            // still be answering calls through it when the loop stops.
            static std::optional<Shell> shell;
            shell.emplace(context);
            shell->run();
          },
  };
  int status = startApplication(startup, std::cerr);
  // Commands may still be running on worker threads (a conversion, a dialog
  // waiting for its answer); the process ends without waiting for them or
  // running destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}

void main() { run(); }

}  // namespace vesko_converter
