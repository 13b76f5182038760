// Internal header. The desktop's light or dark preference, handed to GTK,
// from whose settings the web view takes `prefers-color-scheme`.
#pragma once

#include <string_view>

namespace vesko::shell {

// Whether a GTK theme as GTK_THEME names it ("Adwaita:dark", "Adwaita-dark")
// is a dark variant.
bool themeNamesDark(std::string_view theme);

// Makes GTK prefer the dark variant when the desktop does: GTK_THEME names a
// dark variant, or the desktop portal's appearance setting says "prefer
// dark", now or when it changes later. Without a portal GTK's own settings
// stand. Call on the main thread once GTK is initialised.
void followDesktopColorScheme();

}  // namespace vesko::shell
