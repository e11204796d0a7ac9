#include "core/config/strict_json.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qvl::config {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";

// Builds the document from nlohmann's SAX events as its own DOM parser does, counting
// the open arrays and objects on the way. Closing an object or array costs nothing
// (nlohmann's callback parser scans the parent there, which made big files quadratic);
// a key still searches its object's earlier members, as ordered_json always does.
class StrictDocumentBuilder {
public:
    StrictDocumentBuilder(Json& root, int max_depth) : root_(root), max_depth_(max_depth) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return add(value); }
    bool string(Json::string_t& value) { return add(std::move(value)); }
    bool binary(Json::binary_t& value) { return add(std::move(value)); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& name)
    {
        // A repeated key keeps its first place and takes the last value.
        member_ = &(*open_.back())[name];
        return true;
    }

    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error)
    {
        throw error;
    }

private:
    // Puts `value` where the document stands now; returns where it went.
    template <typename Value>
    Json* place(Value&& value)
    {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& container = *open_.back();
        if (container.is_array()) {
            container.emplace_back(std::forward<Value>(value));
            return &container.back();
        }
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }

    template <typename Value>
    bool add(Value&& value)
    {
        place(std::forward<Value>(value));
        return true;
    }

    bool open(Json::value_t type)
    {
        if (static_cast<int>(open_.size()) >= max_depth_)
            throw std::runtime_error("JSON nested deeper than " + std::to_string(max_depth_) + " levels");
        open_.push_back(place(type));
        return true;
    }

    bool close()
    {
        open_.pop_back();
        return true;
    }

    Json& root_;
    const int max_depth_;
    // The arrays and objects open now, innermost last. Each lies inside the one before,
    // which gains no element while it is open, so the pointers stay valid.
    std::vector<Json*> open_;
    Json* member_ = nullptr;
};

} // namespace

Json parse_strict_json(std::string_view text, int max_depth)
{
    // RFC 8259 allows no byte-order mark before a document; nlohmann would skip it.
    if (text.starts_with(utf8_byte_order_mark))
        throw std::runtime_error("the file begins with a UTF-8 byte-order mark, which is not valid JSON");
    // nlohmann's lexer takes a NUL byte for the end of the input, which would let
    // anything after it pass; a NUL is never valid JSON anywhere in a document.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        throw std::runtime_error("NUL byte at offset " + std::to_string(nul) + ", which is not valid JSON");

    Json document;
    StrictDocumentBuilder builder(document, max_depth);
    Json::sax_parse(text, &builder);
    return document;
}

} // namespace qvl::config
