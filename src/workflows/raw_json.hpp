// Reading parts of a JSON document as the exact text they have in it.
//
// Dataset rows are request bodies: they must go out byte for byte as the
// user wrote them (key order, number spelling, large integers), which a
// decode and re-encode would not keep. These helpers find the rows' spans
// in the text instead of rebuilding them.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace norvale::workflows {

// The elements of the JSON array `text`, each as it stands in the text
// without the blanks around it. Fails with the parser's message for text
// that is not JSON, and with "not a JSON array" for any other value.
Result<std::vector<std::string_view>> RawArrayElements(std::string_view text);

// The text of member `key` of the JSON object `text` (the last one when the
// key repeats); empty when the member is absent or the text is no object.
// `text` must already be known to be valid JSON.
std::optional<std::string_view> RawObjectMember(std::string_view text, std::string_view key);

}  // namespace norvale::workflows
