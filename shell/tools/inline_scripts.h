// Internal header of the asset packer: finds the inline scripts of an HTML
// page as a browser's parser sees them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesko::shell::tools {

// The text of every script element without a src attribute, in document
// order. Line breaks are normalised as the HTML parser does before a browser
// hashes a script (CR LF and lone CR become LF), so the hash of each returned
// text is the one the browser compares with the page's policy. Script-like
// text inside comments and inside raw-text elements (style, textarea, title,
// xmp, noembed, noframes, iframe) is not a script.
std::vector<std::string> inlineScripts(std::string_view html);

}  // namespace vesko::shell::tools
