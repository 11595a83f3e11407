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

// One member of an answer record as JSON: optional members are null when missing.
template <class T>
Json record_field(const T& v) {
    return Json(v);
}
template <class T>
Json record_field(const std::optional<T>& v) {
    return optional_json(v);
}

}  // namespace qh

// QH_JSON_WRITER(name, Type, a, b, ...) defines `Json name(const Type&)`: an object with the
// members as keys, named as the members and in the order given. QH_JSON_RECORD names it to_json.
#define QH_JSON_WRITER(name, Type, ...)               \
    Json name(const Type& record) {                   \
        Json j = Json::object();                      \
        QH_JSON_FOR_EACH(QH_JSON_MEMBER, __VA_ARGS__) \
        return j;                                     \
    }
#define QH_JSON_RECORD(Type, ...) QH_JSON_WRITER(to_json, Type, __VA_ARGS__)

#define QH_JSON_MEMBER(m) j[#m] = ::qh::record_field(record.m);
#define QH_JSON_FE_1(f, x) f(x)
#define QH_JSON_FE_2(f, x, ...) f(x) QH_JSON_FE_1(f, __VA_ARGS__)
#define QH_JSON_FE_3(f, x, ...) f(x) QH_JSON_FE_2(f, __VA_ARGS__)
#define QH_JSON_FE_4(f, x, ...) f(x) QH_JSON_FE_3(f, __VA_ARGS__)
#define QH_JSON_FE_5(f, x, ...) f(x) QH_JSON_FE_4(f, __VA_ARGS__)
#define QH_JSON_FE_6(f, x, ...) f(x) QH_JSON_FE_5(f, __VA_ARGS__)
#define QH_JSON_FE_7(f, x, ...) f(x) QH_JSON_FE_6(f, __VA_ARGS__)
#define QH_JSON_FE_8(f, x, ...) f(x) QH_JSON_FE_7(f, __VA_ARGS__)
#define QH_JSON_FE_9(f, x, ...) f(x) QH_JSON_FE_8(f, __VA_ARGS__)
#define QH_JSON_FE_10(f, x, ...) f(x) QH_JSON_FE_9(f, __VA_ARGS__)
#define QH_JSON_FE_11(f, x, ...) f(x) QH_JSON_FE_10(f, __VA_ARGS__)
#define QH_JSON_FE_12(f, x, ...) f(x) QH_JSON_FE_11(f, __VA_ARGS__)
#define QH_JSON_FE_13(f, x, ...) f(x) QH_JSON_FE_12(f, __VA_ARGS__)
#define QH_JSON_FE_14(f, x, ...) f(x) QH_JSON_FE_13(f, __VA_ARGS__)
#define QH_JSON_FE_15(f, x, ...) f(x) QH_JSON_FE_14(f, __VA_ARGS__)
#define QH_JSON_FE_16(f, x, ...) f(x) QH_JSON_FE_15(f, __VA_ARGS__)
#define QH_JSON_FE_PICK(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, name, ...) name
#define QH_JSON_FOR_EACH(f, ...)                                                                            \
    QH_JSON_FE_PICK(__VA_ARGS__, QH_JSON_FE_16, QH_JSON_FE_15, QH_JSON_FE_14, QH_JSON_FE_13, QH_JSON_FE_12, \
                    QH_JSON_FE_11, QH_JSON_FE_10, QH_JSON_FE_9, QH_JSON_FE_8, QH_JSON_FE_7, QH_JSON_FE_6,   \
                    QH_JSON_FE_5, QH_JSON_FE_4, QH_JSON_FE_3, QH_JSON_FE_2, QH_JSON_FE_1)                   \
    (f, __VA_ARGS__)
