#pragma once
// JSON types: `Json` keeps insertion order (answer records with declared key order);
// `Document` keeps keys in ascending byte order (the configuration document).

#include <nlohmann/json.hpp>

namespace qh {

using Json = nlohmann::ordered_json;
using Document = nlohmann::json;

inline Json to_answer(const Document& d) { return Json(d); }

}  // namespace qh
