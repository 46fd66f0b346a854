/*
 * Reads a HAR document into HAREntry records in one streaming pass, keeping only the members it
 * uses and skipping every other value without storing it. HarSax keeps a stack of frames: Here
 * maps the top frame and the current key to what that place wants, Open and Close push and pop
 * frames, and Scalar stores each wanted value into the newest entry or into a header or query pair
 * that Close commits. A failure becomes one message naming the path where it happened. ParseHAR
 * and ReadHAR drop the same leading white space and share Run, which also requires that
 * log.entries was seen.
 */
#include "curl_har/har.hpp"

#include <optional>

#include "util/json.hpp"
#include "util/json_fields.hpp"

namespace norvale::curl_har {

namespace {

// Where the reader stands: the containers it descends into, and kSkip for
// everything below a member it does not use.
enum class Frame {
  kDocument,
  kRoot,
  kLog,
  kEntries,
  kEntry,
  kRequest,
  kHeaders,
  kHeader,
  kQueryString,
  kQueryPair,
  kPostData,
  kResponse,
  kContent,
  kSkip,
};

// The JSON type of an event. kFloat also stands for unsigned integers above INT64_MAX, so they
// match no integer member.
enum class Kind { kNull, kString, kInteger, kFloat, kBool, kObject, kArray };

// Integers and floats both read "a number", so a message does not tell them apart.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kString: return "a string";
    case Kind::kInteger:
    case Kind::kFloat: return "a number";
    case Kind::kBool: return "a boolean";
    case Kind::kObject: return "an object";
    case Kind::kArray: return "an array";
  }
  return "a value";
}

// Base URL and path cut from the URL text itself: the host must be
// non-empty, and without a "/" after it neither is set.
void CutUrl(HAREntry& entry) {
  size_t sep = entry.url.find("://");
  if (sep == std::string::npos || sep == 0) return;
  size_t slash = entry.url.find('/', sep + 3);
  if (slash == std::string::npos || slash == sep + 3) return;
  entry.base_url = entry.url.substr(0, slash);
  size_t question = entry.url.find('?', slash);
  entry.path = entry.url.substr(slash, question == std::string::npos ? question : question - slash);
}

// White space as JSON has it. Vertical tab and form feed are not: the
// parser refuses them, so skipping them ahead of it would accept a file
// that is no JSON (and would let the string and stream readers disagree).
bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// SAX handler that fills `entries` while the parser walks the text; any handler returning false
// stops the parse with `error` set.
class HarSax final : public nlohmann::json_sax<Json> {
 public:
  std::vector<HAREntry> entries;
  // Set by the first failure only, since returning false ends the parse.
  std::optional<std::string> error;
  // True once log.entries opens as an array, even when that array is empty.
  bool seen_entries = false;

  bool null() override { return Scalar(Kind::kNull, nullptr, 0); }
  bool boolean(bool) override { return Scalar(Kind::kBool, nullptr, 0); }
  bool number_integer(number_integer_t value) override {
    return Scalar(Kind::kInteger, nullptr, value);
  }
  bool number_unsigned(number_unsigned_t value) override {
    // A value this large reads as a float, so a huge "status" is reported as a mismatch rather
    // than wrapping into a negative integer.
    if (value > static_cast<number_unsigned_t>(INT64_MAX)) return Scalar(Kind::kFloat, nullptr, 0);
    return Scalar(Kind::kInteger, nullptr, static_cast<int64_t>(value));
  }
  bool number_float(number_float_t, const string_t&) override {
    return Scalar(Kind::kFloat, nullptr, 0);
  }
  bool string(string_t& value) override { return Scalar(Kind::kString, &value, 0); }
  bool binary(binary_t&) override { return true; }  // never in JSON text

  bool start_object(std::size_t) override { return Open(Kind::kObject); }
  bool start_array(std::size_t) override { return Open(Kind::kArray); }
  // key_ applies to the next value. It goes stale after a nested member, but only the array frames
  // read without it, and Here ignores the key there.
  bool key(string_t& value) override {
    key_ = value;
    return true;
  }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // The library's message text is kept; only its bracketed prefix is cut.
    std::string_view what = ex.what();
    // "[json.exception.parse_error.101] parse error at line …": the bracket
    // names the library, not the problem.
    if (what.starts_with('[')) {
      size_t close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    error = std::string(what);
    return false;
  }

 private:
  // The bottom kDocument frame is never popped, because Close pops only what Open pushed, so the
  // outermost value must be an object.
  std::vector<Frame> stack_ = {Frame::kDocument};
  std::string key_;
  std::string pending_name_;
  std::string pending_value_;
  // Advanced for every element of the array, nulls and scalars included, so it matches the
  // element's position; Open resets it to -1 when such an array starts.
  long array_index_ = -1;  // position in the headers or queryString array being read

  // Valid only inside an entry: Open adds the entry when its object starts, before any of its
  // members are read.
  HAREntry& Entry() { return entries.back(); }

  // "log.entries[3].request.headers" and the like, for messages.
  std::string Where() const {
    std::string where;
    for (size_t k = 1; k < stack_.size(); ++k) {
      switch (stack_[k]) {
        case Frame::kLog: where = "log"; break;
        case Frame::kEntries: where += ".entries"; break;
        case Frame::kEntry: where += "[" + std::to_string(entries.size() - 1) + "]"; break;
        case Frame::kRequest: where += ".request"; break;
        case Frame::kHeaders: where += ".headers"; break;
        case Frame::kQueryString: where += ".queryString"; break;
        case Frame::kHeader:
        case Frame::kQueryPair: where += "[" + std::to_string(array_index_) + "]"; break;
        case Frame::kPostData: where += ".postData"; break;
        case Frame::kResponse: where += ".response"; break;
        case Frame::kContent: where += ".content"; break;
        default: break;
      }
    }
    return where;
  }

  bool TypeError(const std::string& member, const char* expected, Kind got) {
    std::string where = Where();
    if (!member.empty()) where += where.empty() ? member : "." + member;
    error = where + ": expected " + expected + ", got " + KindName(got);
    return false;
  }

  // What the current place wants: a container (and the frame it opens), a
  // string, an integer, or nothing (a member the reader does not use).
  enum class Want { kNothing, kObject, kArray, kString, kInteger };
  struct Place {
    Want want = Want::kNothing;
    Frame frame = Frame::kSkip;
  };

  // Example: top kRequest with key "headers" wants an array and opens kHeaders. Inside kEntries,
  // kHeaders and kQueryString every element wants an object whatever the key; an unknown key, and
  // anything under kSkip, wants nothing.
  Place Here() const {
    const std::string& k = key_;
    switch (stack_.back()) {
      case Frame::kDocument: return {Want::kObject, Frame::kRoot};
      case Frame::kRoot:
        if (k == "log") return {Want::kObject, Frame::kLog};
        break;
      case Frame::kLog:
        if (k == "entries") return {Want::kArray, Frame::kEntries};
        break;
      case Frame::kEntries: return {Want::kObject, Frame::kEntry};
      case Frame::kEntry:
        if (k == "request") return {Want::kObject, Frame::kRequest};
        if (k == "response") return {Want::kObject, Frame::kResponse};
        if (k == "startedDateTime") return {Want::kString};
        break;
      case Frame::kRequest:
        if (k == "headers") return {Want::kArray, Frame::kHeaders};
        if (k == "queryString") return {Want::kArray, Frame::kQueryString};
        if (k == "postData") return {Want::kObject, Frame::kPostData};
        if (k == "method" || k == "url") return {Want::kString};
        break;
      case Frame::kHeaders: return {Want::kObject, Frame::kHeader};
      case Frame::kQueryString: return {Want::kObject, Frame::kQueryPair};
      case Frame::kHeader:
      case Frame::kQueryPair:
        if (k == "name" || k == "value") return {Want::kString};
        break;
      case Frame::kPostData:
        if (k == "text" || k == "mimeType") return {Want::kString};
        break;
      case Frame::kResponse:
        if (k == "content") return {Want::kObject, Frame::kContent};
        if (k == "status") return {Want::kInteger};
        break;
      case Frame::kContent:
        if (k == "size") return {Want::kInteger};
        break;
      case Frame::kSkip: break;
    }
    return {};
  }

  static const char* WantName(Want want) {
    switch (want) {
      case Want::kObject: return "an object";
      case Want::kArray: return "an array";
      case Want::kString: return "a string";
      case Want::kInteger: return "an integer";
      case Want::kNothing: break;
    }
    return "nothing";
  }

  bool Mismatch(Want want, Kind got) {
    // A top-level value that is not an object has no path to name.
    if (stack_.back() == Frame::kDocument) {
      error = std::string("expected an object, got ") + KindName(got);
      return false;
    }
    Frame top = stack_.back();
    // In the entries array the element has no entry yet, so entries.size() is its position.
    bool in_array = top == Frame::kEntries || top == Frame::kHeaders || top == Frame::kQueryString;
    std::string where = Where();
    if (in_array) {
      where += "[" + std::to_string(top == Frame::kEntries ? entries.size() : array_index_) + "]";
    } else {
      where += (where.empty() ? "" : ".") + key_;
    }
    error = where + ": expected " + WantName(want) + ", got " + KindName(got);
    return false;
  }

  bool Open(Kind kind) {
    Place here = Here();
    Want got = kind == Kind::kObject ? Want::kObject : Want::kArray;
    // Only a place that wants something can refuse a container; an unwanted one becomes kSkip, and
    // nothing under it is read.
    if (here.want != Want::kNothing && here.want != got) return Mismatch(here.want, kind);
    Frame frame = here.want == Want::kNothing ? Frame::kSkip : here.frame;
    Frame parent = stack_.back();
    if (parent == Frame::kHeaders || parent == Frame::kQueryString) ++array_index_;
    switch (frame) {
      case Frame::kEntries: seen_entries = true; break;
      // The entry is created now so that its members, arriving next, have a target.
      case Frame::kEntry: entries.emplace_back(); break;
      case Frame::kHeaders:
      case Frame::kQueryString: array_index_ = -1; break;
      case Frame::kHeader:
      case Frame::kQueryPair:
        // A header or pair with no name or value member must not inherit the previous element's
        // text.
        pending_name_.clear();
        pending_value_.clear();
        break;
      default: break;
    }
    stack_.push_back(frame);
    return true;
  }

  bool Close() {
    Frame frame = stack_.back();
    stack_.pop_back();
    // A header is committed only when its object closes, since "name" and "value" can come in
    // either order; an empty name is dropped, and a repeated name keeps the last value.
    if (frame == Frame::kHeader) {
      // HTTP/2 pseudo-headers (":authority", ":path") are no request headers.
      if (!pending_name_.empty() && pending_name_.front() != ':') {
        Entry().headers[std::move(pending_name_)] = std::move(pending_value_);
      }
    } else if (frame == Frame::kQueryPair) {
      // Unlike headers, a pair with an empty name is kept; a repeated name keeps the last value.
      Entry().query[std::move(pending_name_)] = std::move(pending_value_);
    } else if (frame == Frame::kEntry) {
      // The URL is cut when the entry closes, so "url" may appear anywhere among its members.
      CutUrl(Entry());
    }
    return true;
  }

  bool Scalar(Kind kind, string_t* text, int64_t number) {
    Frame top = stack_.back();
    // Counted before the null check so that a null element still takes its position.
    if (top == Frame::kHeaders || top == Frame::kQueryString) ++array_index_;
    // A null is accepted wherever it appears, even where a string or integer is wanted, and leaves
    // the field at its default.
    if (kind == Kind::kNull) return true;  // a null member reads as empty
    Place here = Here();
    if (here.want == Want::kNothing) return true;
    // Booleans and floats map to kNothing, so they mismatch any place that wants something.
    Want got = kind == Kind::kString    ? Want::kString
               : kind == Kind::kInteger ? Want::kInteger
                                        : Want::kNothing;
    if (here.want != got) return Mismatch(here.want, kind);
    // Kept texts are copied, not moved: the parser's buffer may still have
    // the capacity of the last response body it read, and a moved string
    // would keep all of it.
    switch (top) {
      // Here admits only one string member per frame except in requests, headers and pairs, so the
      // frame alone picks the field; the key then chooses between the two there.
      case Frame::kEntry: Entry().started_at = *text; break;
      case Frame::kRequest: (key_ == "method" ? Entry().method : Entry().url) = *text; break;
      case Frame::kHeader:
      case Frame::kQueryPair: (key_ == "name" ? pending_name_ : pending_value_) = *text; break;
      case Frame::kPostData:
        if (key_ == "text") Entry().body = *text;
        break;
      case Frame::kResponse: Entry().status = number; break;
      case Frame::kContent: Entry().size = number; break;
      default: break;
    }
    return true;
  }
};

// Exceptions thrown during the parse are reported like parse errors; without any message the text
// "unreadable" is used. A parse that succeeds still fails without log.entries, while an empty
// entries array yields no entries.
template <class Parse>
Result<std::vector<HAREntry>> Run(Parse&& parse) {
  HarSax sax;
  bool ok = false;
  try {
    ok = parse(sax);
  } catch (const std::exception& e) {
    sax.error = e.what();
  }
  if (!ok) return Fail("invalid HAR JSON: " + sax.error.value_or("unreadable"));
  if (!sax.seen_entries) return Fail("invalid HAR JSON: missing log.entries");
  return std::move(sax.entries);
}

}  // namespace

Result<std::vector<HAREntry>> ParseHAR(std::string_view text) {
  while (!text.empty() && IsJsonSpace(text.front())) text.remove_prefix(1);
  if (text.empty()) return Fail("empty HAR");
  return Run([&](HarSax& sax) { return Json::sax_parse(text.begin(), text.end(), &sax); });
}

Result<std::vector<HAREntry>> ReadHAR(std::istream& in) {
  // Peek past leading white space to tell an empty file from a broken one.
  // Both readers drop exactly the same bytes, so the parser sees the same
  // text from a string and from a stream.
  while (in && IsJsonSpace(static_cast<char>(in.peek()))) in.get();
  // A failed stream counts as empty, just as end of file does.
  if (!in || in.peek() == std::char_traits<char>::eof()) return Fail("empty HAR");
  return Run([&](HarSax& sax) { return Json::sax_parse(in, &sax); });
}

void to_json(Json& json, const HAREntry& value) {
  // Method and URL are always written; every other member only when set, and status and size only
  // when non-zero.
  json = Json{{"method", value.method}, {"url", value.url}};
  WriteIfSet(json, "baseURL", value.base_url);
  WriteIfSet(json, "path", value.path);
  WriteIfSet(json, "headers", value.headers);
  WriteIfSet(json, "body", value.body);
  WriteIfSet(json, "query", value.query);
  if (value.status != 0) json["status"] = value.status;
  if (value.size != 0) json["size"] = value.size;
  WriteIfSet(json, "startedAt", value.started_at);
}

void from_json(const Json& json, HAREntry& value) {
  RequireObject(json);
  // Reset first, so members absent from the JSON end at their defaults rather than keeping earlier
  // values.
  value = HAREntry{};
  ReadField(json, "method", value.method);
  ReadField(json, "url", value.url);
  ReadField(json, "baseURL", value.base_url);
  ReadField(json, "path", value.path);
  ReadField(json, "headers", value.headers);
  ReadField(json, "body", value.body);
  ReadField(json, "query", value.query);
  ReadField(json, "status", value.status);
  ReadField(json, "size", value.size);
  ReadField(json, "startedAt", value.started_at);
}

}  // namespace norvale::curl_har
