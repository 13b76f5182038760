/*
 * Scans a page from left to right and gathers the text of its script elements without src. At each
 * '<', inlineScripts tells apart a comment, a script, a raw-text element and anything else; the
 * first three move pos past their content, so tags written inside them are not examined.
 * readStartTag finds where content begins and findEndTag where it ends. Positions are byte offsets
 * into the same text, and npos means not found.
 */
#include "inline_scripts.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vesko::shell::tools {

namespace {

// The cast keeps bytes above 127 from reaching tolower as negative values, for which its behaviour
// is undefined.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Does text at pos start with the ASCII word, ignoring case?
bool startsWithWord(std::string_view text, std::size_t pos, std::string_view word) {
  // pos must not exceed text.size(), or this unsigned subtraction wraps. word must be lower case,
  // since only text is folded.
  if (text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[pos + i]) != word[i]) return false;
  }
  return true;
}

// A tag name ends at white space, '/' or '>' (or the end of the text).
bool endsTagName(std::string_view text, std::size_t pos) {
  return pos >= text.size() || isSpace(text[pos]) || text[pos] == '/' || text[pos] == '>';
}

// Position of the end tag </name (followed by a name end), or npos.
std::size_t findEndTag(std::string_view text, std::size_t from, std::string_view name) {
  for (std::size_t pos = text.find("</", from); pos != std::string_view::npos;
       pos = text.find("</", pos + 2)) {
    if (startsWithWord(text, pos + 2, name) && endsTagName(text, pos + 2 + name.size())) {
      return pos;
    }
  }
  return std::string_view::npos;
}

// end stays npos when the text runs out before '>'; inlineScripts then stops and keeps the scripts
// found so far.
struct StartTag {
  std::size_t end = std::string_view::npos;  // just past '>'
  bool hasSrc = false;
};

// Reads the attributes of a start tag whose name ends at pos.
StartTag readStartTag(std::string_view text, std::size_t pos) {
  StartTag tag;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '>') {
      tag.end = pos + 1;
      return tag;
    }
    if (isSpace(c) || c == '/') {
      ++pos;
      continue;
    }
    std::size_t nameStart = pos;
    // A '=' in first place belongs to the name, so <script =src> has an attribute named "=src" and
    // hasSrc stays false.
    while (pos < text.size() && !isSpace(text[pos]) && text[pos] != '/' && text[pos] != '>' &&
           (text[pos] != '=' || pos == nameStart)) {
      ++pos;
    }
    std::string name;
    for (std::size_t i = nameStart; i < pos; ++i) name += lower(text[i]);
    if (name == "src") tag.hasSrc = true;
    while (pos < text.size() && isSpace(text[pos])) ++pos;
    if (pos < text.size() && text[pos] == '=') {
      ++pos;
      while (pos < text.size() && isSpace(text[pos])) ++pos;
      // A quoted value is skipped as a whole, so a '>' inside it does not end the tag. With no
      // closing quote the text is used up and end stays npos.
      if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
        std::size_t close = text.find(text[pos], pos + 1);
        pos = close == std::string_view::npos ? text.size() : close + 1;
      } else {
        while (pos < text.size() && !isSpace(text[pos]) && text[pos] != '>') ++pos;
      }
    }
  }
  return tag;
}

std::string normaliseLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the LF of a CR LF pair, which would otherwise give two line breaks.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

constexpr std::array<std::string_view, 7> kRawTextElements = {"style",   "textarea", "title", "xmp",
                                                              "noembed", "noframes", "iframe"};

}  // namespace

std::vector<std::string> inlineScripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    if (html.compare(pos, 4, "<!--") == 0) {
      std::size_t close = html.find("-->", pos + 4);
      if (close == std::string_view::npos) break;
      pos = close + 3;
      continue;
    }
    // The 7 is '<' plus the six letters of the name; the name-end test keeps a tag such as
    // <scripts> out.
    if (startsWithWord(html, pos + 1, "script") && endsTagName(html, pos + 7)) {
      StartTag tag = readStartTag(html, pos + 7);
      if (tag.end == std::string_view::npos) break;
      std::size_t close = findEndTag(html, tag.end, "script");
      std::size_t contentEnd = close == std::string_view::npos ? html.size() : close;
      if (!tag.hasSrc)
        scripts.push_back(normaliseLineBreaks(html.substr(tag.end, contentEnd - tag.end)));
      // pos stops on the '<' of the end tag; the next round matches nothing there and steps over
      // it. Without an end tag pos is html.size() and the loop ends.
      pos = contentEnd;
      continue;
    }
    const auto* raw =
        std::find_if(kRawTextElements.begin(), kRawTextElements.end(), [&](std::string_view name) {
          return startsWithWord(html, pos + 1, name) && endsTagName(html, pos + 1 + name.size());
        });
    if (raw != kRawTextElements.end()) {
      StartTag tag = readStartTag(html, pos + 1 + raw->size());
      if (tag.end == std::string_view::npos) break;
      std::size_t close = findEndTag(html, tag.end, *raw);
      if (close == std::string_view::npos) break;
      pos = close + 2;
      continue;
    }
    ++pos;
  }
  return scripts;
}

}  // namespace vesko::shell::tools
