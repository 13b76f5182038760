/*
 * Builds the application's configuration as compile-time constants: source lists feed the policy
 * directives, the directives feed kConfig, and appConfig returns a reference to that one object.
 * The spans point into these arrays, which have static storage, so the reference and everything
 * reached through it stay valid for the whole run.
 */
#include "config.h"

namespace vesko::shell {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kSelf[] = {"'self'"};
constexpr std::string_view kSelfInline[] = {"'self'", "'unsafe-inline'"};
constexpr std::string_view kImages[] = {"'self'", "data:", "blob:"};
// The bridge is the only endpoint the page connects to.
constexpr std::string_view kBridge[] = {"ipc://localhost"};

// default-src governs the resource kinds without a directive of their own, such as media, so those
// load from the page's own origin only.
constexpr PolicyDirective kPolicy[] = {
    {"default-src", kSelf}, {"script-src", kSelfInline}, {"style-src", kSelfInline},
    {"img-src", kImages},   {"font-src", kSelf},         {"connect-src", kBridge},
};

constexpr AppConfig kConfig{
    .identity =
        {
            .productName = "Vesko Converter",
            .version = VESKO_VERSION,
            .identifier = "com.vesko.converter",
            .packageName = "vesko-converter",
            .description = "Offline Karen legacy font to Unicode converter",
            // The project names no web page of its own yet.
            .homepage = "",
        },
    .window =
        {
            .label = "main",
            .title = "Vesko Converter",
            .startPage = "/index.html",
            .width = 1250,
            .height = 900,
            .minWidth = 640,
            .minHeight = 640,
            .resizable = true,
            .maximizable = true,
            .minimizable = true,
            .closable = true,
            .fullscreen = false,
            .maximized = false,
        },
    .origins =
        {
            .appScheme = "vesko",
            .appHost = "app",
            .app = "vesko://app",
            .bridgeScheme = "ipc",
        },
    .policy = kPolicy,
};

}  // namespace

const AppConfig& appConfig() { return kConfig; }

}  // namespace vesko::shell
