/*
 * Finds the exact text spans of the elements of a JSON array, or of one member of a JSON object,
 * without re-encoding them. RawArrayElements validates the whole text with the parser first. It
 * then walks the bytes with the skip helpers, which assume valid JSON and only track string quotes
 * and bracket depth. RawObjectMember does no validation of its own and relies on the caller for
 * it. Every returned view points into the caller's text, so that text must outlive the results.
 */
#include "workflows/raw_json.hpp"

#include "util/json.hpp"
#include "util/json_io.hpp"
#include "util/text.hpp"

namespace norvale::workflows {
namespace {

size_t SkipBlanks(std::string_view text, size_t pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  return pos;
}

// Where the document's value starts: past a byte-order mark, which the
// parser also skips, and blanks.
size_t SkipPreamble(std::string_view text) {
  size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  return SkipBlanks(text, pos);
}

// The end of the string whose opening quote is at `pos`.
size_t SkipString(std::string_view text, size_t pos) {
  // A backslash also steps over the character after it, so an escaped quote such as \" never ends
  // the string. An unterminated string runs to the end of the text.
  for (++pos; pos < text.size(); ++pos) {
    if (text[pos] == '\\') {
      ++pos;
    } else if (text[pos] == '"') {
      return pos + 1;
    }
  }
  return text.size();
}

// The end of the (valid) value that starts at `pos`.
size_t SkipValue(std::string_view text, size_t pos) {
  if (pos >= text.size()) return pos;
  char c = text[pos];
  if (c == '"') return SkipString(text, pos);
  if (c == '[' || c == '{') {
    // One counter serves both bracket kinds. That only works because the text is valid JSON.
    // Strings are jumped over whole, so in [1,{"a":"]"}] the quoted ] never lowers the depth.
    int depth = 0;
    while (pos < text.size()) {
      c = text[pos];
      if (c == '"') {
        pos = SkipString(text, pos);
        continue;
      }
      if (c == '[' || c == '{') ++depth;
      if (c == ']' || c == '}') {
        if (--depth == 0) return pos + 1;
      }
      ++pos;
    }
    return pos;
  }
  // Numbers, true, false and null carry no delimiters of their own. They end at the first blank,
  // comma or closing bracket.
  while (pos < text.size() && !IsSpace(text[pos]) && text[pos] != ',' && text[pos] != ']' &&
         text[pos] != '}') {
    ++pos;
  }
  return pos;
}

}  // namespace

Result<std::vector<std::string_view>> RawArrayElements(std::string_view text) {
  // Parsing first means a malformed document fails with the parser's message. It also lets the
  // scan below assume well-formed input.
  Json parsed = TRY(ParseJson(text));
  if (!parsed.is_array()) return Fail("not a JSON array");

  std::vector<std::string_view> elements;
  // A successful array parse guarantees that the byte after the preamble is the opening bracket.
  size_t pos = SkipPreamble(text) + 1;  // past "["
  while (true) {
    pos = SkipBlanks(text, pos);
    // The bracket that closes the array ends the loop. An empty array "[ ]" gives no elements.
    if (pos >= text.size() || text[pos] == ']') break;
    size_t end = SkipValue(text, pos);
    elements.push_back(text.substr(pos, end - pos));
    pos = SkipBlanks(text, end);
    if (pos < text.size() && text[pos] == ',') ++pos;
  }
  return elements;
}

std::optional<std::string_view> RawObjectMember(std::string_view text, std::string_view key) {
  size_t pos = SkipPreamble(text);
  if (pos >= text.size() || text[pos] != '{') return std::nullopt;
  std::optional<std::string_view> found;
  ++pos;
  while (true) {
    pos = SkipBlanks(text, pos);
    // Anything but a key's opening quote, normally the closing brace, ends the scan.
    if (pos >= text.size() || text[pos] != '"') break;
    size_t key_end = SkipString(text, pos);
    // Keys may hold escapes; the parser decodes them.
    Json name = Json::parse(text.substr(pos, key_end - pos), nullptr, false);
    pos = SkipBlanks(text, key_end);
    if (pos < text.size() && text[pos] == ':') ++pos;
    pos = SkipBlanks(text, pos);
    size_t end = SkipValue(text, pos);
    // Keys are compared after the parser decodes them. A later match overwrites an earlier one, so
    // the last duplicate wins.
    if (name.is_string() && name.get_ref<const std::string&>() == key) {
      found = text.substr(pos, end - pos);
    }
    pos = SkipBlanks(text, end);
    if (pos < text.size() && text[pos] == ',') ++pos;
  }
  return found;
}

}  // namespace norvale::workflows
