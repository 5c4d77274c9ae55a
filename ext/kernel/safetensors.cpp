/*
 * Reads and writes the safetensors layout: an 8-byte little-endian header length, a JSON header of
 * tensor records with an optional "__metadata__" map of strings, and then the data bytes. Parsing
 * feeds the JSON to HeaderReader, a SAX state machine that builds only tensor entries and metadata
 * pairs, then checks each tensor's offsets against its dtype, shape and the data area. Writing
 * builds the header text directly, assigns contiguous offsets in the given order and pads to a
 * multiple of 8, while header_length_bytes supplies the prefix. DTYPES maps each Dtype to its name
 * and bit width by index.
 */
#include "ext/kernel/safetensors.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace corvala::kernel {

namespace {

struct DtypeInfo {
    Dtype dtype;
    std::string_view name;
    unsigned bits;
};

// Row i must describe the Dtype whose value is i; the static_assert below enforces this, so info()
// can index without searching.
constexpr std::array<DtypeInfo, 20> DTYPES{{
    {Dtype::BOOL, "BOOL", 8},       {Dtype::U8, "U8", 8},           {Dtype::I8, "I8", 8},
    {Dtype::I16, "I16", 16},        {Dtype::U16, "U16", 16},        {Dtype::F16, "F16", 16},
    {Dtype::I32, "I32", 32},        {Dtype::U32, "U32", 32},        {Dtype::F32, "F32", 32},
    {Dtype::C64, "C64", 64},        {Dtype::F64, "F64", 64},        {Dtype::I64, "I64", 64},
    {Dtype::U64, "U64", 64},        {Dtype::BF16, "BF16", 16},      {Dtype::F8_E5M2, "F8_E5M2", 8},
    {Dtype::F8_E4M3, "F8_E4M3", 8}, {Dtype::F8_E8M0, "F8_E8M0", 8}, {Dtype::F6_E2M3, "F6_E2M3", 6},
    {Dtype::F6_E3M2, "F6_E3M2", 6}, {Dtype::F4, "F4", 4},
}};

// Evaluated at compile time: returns false as soon as any row sits at a position other than its
// enum value.
constexpr bool table_follows_enum() {
    for (std::size_t i = 0; i < DTYPES.size(); ++i) {
        if (static_cast<std::size_t>(DTYPES[i].dtype) != i) return false;
    }
    return true;
}
static_assert(table_follows_enum());

const DtypeInfo& info(Dtype dtype) { return DTYPES[static_cast<std::size_t>(dtype)]; }

using Json = nlohmann::json;

// A SAX reader that accepts exactly the header's shape and stops at the first deviation, so
// that nothing beyond the expected records is ever built.
class HeaderReader {
public:
    explicit HeaderReader(SafetensorsHeader& out) : out_(out) {}

    bool null() { return false; }
    bool boolean(bool) { return false; }
    bool number_integer(Json::number_integer_t) { return false; }  // only negatives come here
    bool number_float(Json::number_float_t, const Json::string_t&) { return false; }
    bool binary(Json::binary_t&) { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    // Unsigned numbers are valid only inside a shape array or a data_offsets array; anywhere else
    // they stop the parse.
    bool number_unsigned(Json::number_unsigned_t value) {
        if (state_ == State::shape) {
            // Caps the rank at MAX_RANK, so a huge shape array is rejected before it grows.
            if (current_.shape.size() >= MAX_RANK) return false;
            current_.shape.push_back(value);
            return true;
        }
        if (state_ == State::offsets) {
            // A third offset is rejected here, and end_array rejects fewer than two.
            if (offset_count_ >= 2) return false;
            (offset_count_ == 0 ? current_.begin : current_.end) = value;
            ++offset_count_;
            return true;
        }
        return false;
    }

    // Strings are valid only as metadata values or as a dtype name; an unknown dtype name stops
    // the parse.
    bool string(Json::string_t& value) {
        if (state_ == State::metadata_value) {
            // pending_key_ was set by key() in the metadata state, so each value pairs with the
            // key just before it.
            out_.metadata.emplace_back(std::move(pending_key_), std::move(value));
            state_ = State::metadata;
            return true;
        }
        if (state_ == State::field && field_ == Field::dtype) {
            const auto dtype = dtype_from_name(value);
            if (!dtype) return false;
            current_.dtype = *dtype;
            state_ = State::tensor;
            return true;
        }
        return false;
    }

    // Objects may appear only as the whole header or as the value of a top-level key; any deeper
    // object is rejected.
    bool start_object(std::size_t) {
        if (state_ == State::start) {
            state_ = State::top;
            return true;
        }
        if (state_ == State::top_value) {
            state_ = in_metadata_ ? State::metadata : State::tensor;
            return true;
        }
        return false;
    }

    // At the top level, "__metadata__" may appear at most once and tensor names must be unique;
    // inside metadata, keys must be unique.
    bool key(Json::string_t& name) {
        switch (state_) {
            case State::top:
                if (name == "__metadata__") {
                    if (out_.has_metadata) return false;
                    out_.has_metadata = true;
                    in_metadata_ = true;
                } else {
                    if (!names_.insert(name).second) return false;
                    in_metadata_ = false;
                    current_ = TensorEntry{};
                    current_.name = std::move(name);
                    seen_ = 0;
                }
                state_ = State::top_value;
                return true;
            case State::metadata:
                if (!metadata_keys_.insert(name).second) return false;
                pending_key_ = std::move(name);
                state_ = State::metadata_value;
                return true;
            case State::tensor: {
                if (name == "dtype") {
                    field_ = Field::dtype;
                } else if (name == "shape") {
                    field_ = Field::shape;
                } else if (name == "data_offsets") {
                    field_ = Field::offsets;
                } else {
                    return false;
                }
                // seen_ is a bitmask with dtype=1, shape=2 and data_offsets=4, so a repeated field
                // is rejected. A record that lacks shape ends with seen_ = 0b101, which end_object
                // rejects.
                const unsigned bit = 1u << static_cast<unsigned>(field_);
                if ((seen_ & bit) != 0) return false;
                seen_ |= bit;
                state_ = State::field;
                return true;
            }
            default: return false;
        }
    }

    bool end_object() {
        switch (state_) {
            case State::metadata: state_ = State::top; return true;
            case State::tensor:
                if (seen_ != 0b111) return false;
                out_.tensors.push_back(std::move(current_));
                state_ = State::top;
                return true;
            // Closing the top object is the only way to reach done; the caller checks done(), so
            // truncated input fails.
            case State::top: state_ = State::done; return true;
            default: return false;
        }
    }

    // Arrays are valid only as the value of shape or data_offsets; a dtype given as an array is
    // rejected.
    bool start_array(std::size_t) {
        if (state_ != State::field) return false;
        if (field_ == Field::shape) {
            state_ = State::shape;
            return true;
        }
        if (field_ == Field::offsets) {
            offset_count_ = 0;
            state_ = State::offsets;
            return true;
        }
        return false;
    }

    bool end_array() {
        // A shape array may be empty, which gives a scalar; an offsets array must hold exactly two
        // numbers.
        if (state_ == State::shape || (state_ == State::offsets && offset_count_ == 2)) {
            state_ = State::tensor;
            return true;
        }
        return false;
    }

    bool done() const { return state_ == State::done; }

private:
    // `field` is the state after a tensor's key and before its value; `top_value` is the one after
    // a top-level key, before its object.
    enum class State { start, top, top_value, metadata, metadata_value, tensor, field, shape, offsets, done };
    enum class Field : unsigned { dtype, shape, offsets };

    SafetensorsHeader& out_;
    State state_ = State::start;
    Field field_ = Field::dtype;
    bool in_metadata_ = false;
    unsigned seen_ = 0;
    unsigned offset_count_ = 0;
    TensorEntry current_;
    std::string pending_key_;
    std::unordered_set<std::string> names_;
    std::unordered_set<std::string> metadata_keys_;
};

// Each tensor must lie inside the data area and span exactly its byte size. Non-empty spans,
// sorted, must not overlap: [0,8) and [8,16) pass, while [0,8) and [4,12) fail. Gaps are allowed,
// and empty tensors skip the overlap check.
bool offsets_are_consistent(const std::vector<TensorEntry>& tensors, std::uint64_t data_size) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    spans.reserve(tensors.size());
    for (const TensorEntry& t : tensors) {
        const auto size = tensor_byte_size(t.dtype, t.shape);
        // end < begin is tested before the subtraction, so the difference cannot wrap around.
        if (!size || t.end < t.begin || t.end > data_size || t.end - t.begin != *size) {
            return false;
        }
        if (*size != 0) {
            spans.emplace_back(t.begin, t.end);
        }
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string_view dtype_name(Dtype dtype) { return info(dtype).name; }

unsigned dtype_bits(Dtype dtype) { return info(dtype).bits; }

// A linear, case-sensitive exact match against the table names.
std::optional<Dtype> dtype_from_name(std::string_view name) {
    for (const DtypeInfo& d : DTYPES) {
        if (d.name == name) return d.dtype;
    }
    return std::nullopt;
}

// An empty shape counts as one element. For sub-byte dtypes, F4 with shape [4] gives 16 bits, that
// is 2 bytes, while shape [3] gives 12 bits and is rejected.
std::optional<std::uint64_t> tensor_byte_size(Dtype dtype, std::span<const std::uint64_t> shape) {
    // Any zero dimension makes the tensor empty, however large the others are.
    if (std::ranges::find(shape, 0u) != shape.end()) return 0;
    std::uint64_t count = 1;
    for (std::uint64_t dim : shape) {
        // Runs only after the zero check, so [0, 2^40, 2^40] gives 0 instead of reporting an
        // overflow.
        if (__builtin_mul_overflow(count, dim, &count)) return std::nullopt;
    }
    const unsigned bits = dtype_bits(dtype);
    if (bits % 8 == 0) {
        std::uint64_t bytes = 0;
        if (__builtin_mul_overflow(count, bits / 8, &bytes)) return std::nullopt;
        return bytes;
    }
    // Sub-byte dtypes: the elements must fill whole bytes; fewer bytes than elements, so no overflow.
    const unsigned __int128 total_bits = static_cast<unsigned __int128>(count) * bits;
    if (total_bits % 8 != 0) return std::nullopt;
    return static_cast<std::uint64_t>(total_bits / 8);
}

// Returns the first matching pair in header order; parsed headers have unique keys.
const std::string* SafetensorsHeader::find_metadata(std::string_view key) const {
    for (const auto& [k, v] : metadata) {
        if (k == key) return &v;
    }
    return nullptr;
}

// The length is assembled little-endian: a first byte of 0x10 followed by seven zero bytes gives
// 16. It must not exceed MAX_HEADER_BYTES or the bytes left after the 8-byte prefix.
std::optional<std::uint64_t> header_length(std::span<const std::byte> prefix, std::uint64_t file_size) {
    if (prefix.size() < 8 || file_size < 8) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        length |= static_cast<std::uint64_t>(prefix[i]) << (8 * i);
    }
    if (length > MAX_HEADER_BYTES || length > file_size - 8) {
        return std::nullopt;
    }
    return length;
}

std::optional<SafetensorsHeader> parse_safetensors_header(std::span<const std::byte> prefix, std::uint64_t file_size) {
    const auto length = header_length(prefix, file_size);
    // The prefix must hold the whole header even when the file is longer; the subtraction is safe
    // because header_length already rejected prefixes shorter than 8.
    if (!length || prefix.size() - 8 < *length) {
        return std::nullopt;
    }
    SafetensorsHeader header;
    // Tensor offsets count from here, so the data area is everything after the header.
    header.data_start = 8 + static_cast<std::size_t>(*length);
    const auto* first = reinterpret_cast<const char*>(prefix.data() + 8);
    try {
        HeaderReader reader(header);
        // The last argument makes the parse strict, so content after the JSON value fails;
        // trailing whitespace such as the padding spaces is accepted.
        if (!Json::sax_parse(first, first + *length, &reader, Json::input_format_t::json, true) || !reader.done()) {
            return std::nullopt;
        }
    } catch (...) {
        // The reader throws nothing itself; anything from the parser is a bad header too.
        return std::nullopt;
    }
    if (!offsets_are_consistent(header.tensors, file_size - header.data_start)) {
        return std::nullopt;
    }
    return header;
}

// The whole file is in memory, so the prefix and the file size are the same span.
std::optional<SafetensorsHeader> parse_safetensors(std::span<const std::byte> file) {
    return parse_safetensors_header(file, file.size());
}

// The metadata object is always written, even when empty; tensors follow in the given order.
std::expected<std::string, std::string> serialize_header(
    std::span<const TensorData> tensors, std::span<const std::pair<std::string, std::string>> metadata) {
    // Built as text rather than through a JSON object, whose ordered form looks keys up linearly.
    try {
        std::string text;
        // dump() quotes and escapes the string and throws for text that is not UTF-8; the catch
        // below turns that into an error.
        const auto quote = [&text](std::string_view s) { text += Json(std::string(s)).dump(); };
        text += "{\"__metadata__\":{";
        for (std::size_t i = 0; i < metadata.size(); ++i) {
            if (i != 0) text += ',';
            quote(metadata[i].first);
            text += ':';
            quote(metadata[i].second);
        }
        text += '}';
        std::unordered_set<std::string_view> names;
        std::uint64_t offset = 0;
        for (const TensorData& t : tensors) {
            const auto size = tensor_byte_size(t.dtype, t.shape);
            if (!size || *size != t.data.size()) {
                return std::unexpected("tensor '" + std::string(t.name) + "' data does not match its dtype and shape");
            }
            // A tensor named "__metadata__" would clash with the metadata key and be read back as
            // metadata.
            if (t.name == "__metadata__" || !names.insert(t.name).second) {
                return std::unexpected("duplicate tensor name '" + std::string(t.name) + "'");
            }
            text += ',';
            quote(t.name);
            text += ":{\"dtype\":\"";
            text += dtype_name(t.dtype);
            text += "\",\"shape\":[";
            for (std::size_t i = 0; i < t.shape.size(); ++i) {
                if (i != 0) text += ',';
                text += std::to_string(t.shape[i]);
            }
            text += "],\"data_offsets\":[";
            text += std::to_string(offset);
            text += ',';
            text += std::to_string(offset + *size);
            text += "]}";
            // Offsets are contiguous in the given order: an 8-byte tensor and then a 12-byte one
            // get [0,8] and [8,20].
            offset += *size;
        }
        text += "}";
        // Pads with spaces to a multiple of 8: a 61-byte header gets 3 spaces and becomes 64, so
        // the data starts 8-aligned at 8 + 64.
        text.append((8 - text.size() % 8) % 8, ' ');
        // The limit is checked after padding, since the padded length is the one written and read
        // back.
        if (text.size() > MAX_HEADER_BYTES) {
            std::string message = "header of " + std::to_string(text.size());
            message += " bytes exceeds the limit of " + std::to_string(MAX_HEADER_BYTES) + " bytes";
            return std::unexpected(std::move(message));
        }
        return text;
    } catch (const nlohmann::json::exception& e) {
        // A name that is not UTF-8 has no JSON form.
        return std::unexpected(std::string(e.what()));
    }
}

// The little-endian counterpart of header_length: byte i holds bits 8i to 8i+7.
std::array<std::byte, 8> header_length_bytes(std::uint64_t length) {
    std::array<std::byte, 8> out{};
    for (std::size_t i = 0; i < 8; ++i) {
        out[i] = static_cast<std::byte>((length >> (8 * i)) & 0xFF);
    }
    return out;
}

}  // namespace corvala::kernel
