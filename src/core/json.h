#pragma once
// JSON types: `Json` keeps insertion order (answer records with declared key order);
// `Document` keeps keys in ascending byte order (the configuration document).

#include <optional>

#include <nlohmann/json.hpp>

namespace qh {

using Json = nlohmann::ordered_json;
using Document = nlohmann::json;

inline Json to_answer(const Document& d) { return Json(d); }

// An optional value as JSON: the value, or null when it is missing.
template <class T>
Json optional_json(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace qh
