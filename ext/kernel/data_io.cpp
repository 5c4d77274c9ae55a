/*
 * Reads and writes cache artifacts: safetensors files at location/name/index/item.safetensors
 * whose "key" metadata is a SHA-256 over the plan digest, name, index, item and kernel epoch.
 * Reading takes one of two paths. read_artifact loads the whole file into one allocation and
 * parses it through parse_artifact. open_artifact reads only the header and keeps the descriptor,
 * so OpenArtifact::read fetches tensor bytes later. Both run check_metadata, so a missing file, a
 * malformed header or a key mismatch is a miss (nullopt); only corrupt "str_keys" metadata and
 * out-of-memory are errors. write_artifact checks the tensors, creates the directory and writes
 * the length prefix, header and tensor bytes atomically.
 */
#include "ext/kernel/data_io.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <new>
#include <system_error>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "ext/kernel/store.h"

namespace corvala::kernel {

namespace {

// Appended to the item to form its file name, so item "x" is stored as "x.safetensors".
constexpr std::string_view ARTIFACT_SUFFIX = ".safetensors";

std::string item_file_name(std::string_view item) { return std::string(item) + std::string(ARTIFACT_SUFFIX); }

// The system calls would stop at a NUL and reach another file.
bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Accepts only a JSON array of strings; any other shape or a parse exception fills `description`
// and yields nothing, which check_metadata turns into a corrupt-metadata error.
std::optional<std::vector<std::string>> parse_str_keys(const std::string& text, std::string& description) {
    try {
        const nlohmann::json json = nlohmann::json::parse(text);
        if (!json.is_array()) {
            description = "expected a JSON array of strings, got " + std::string(json.type_name());
            return std::nullopt;
        }
        std::vector<std::string> keys;
        keys.reserve(json.size());
        for (const auto& element : json) {
            if (!element.is_string()) {
                description = "expected a JSON array of strings, found an element of type " +
                              std::string(element.type_name());
                return std::nullopt;
            }
            keys.push_back(element.get<std::string>());
        }
        // Sorting and deduplicating here lets is_text binary-search even a file whose list was
        // written unsorted or with repeats.
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        return keys;
    } catch (const nlohmann::json::exception& e) {
        description = e.what();
        return std::nullopt;
    }
}

// The compact JSON array of the sorted, unique names.
std::expected<std::string, std::string> str_keys_json(std::span<const std::string> str_keys) {
    // Works on a copy so the caller's span is untouched; the writer sorts and deduplicates the
    // same way the reader does, and dump throws on names that are not valid UTF-8, which becomes
    // the error text.
    std::vector<std::string> keys(str_keys.begin(), str_keys.end());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    try {
        return nlohmann::json(keys).dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

// The plan digest is read once here, so every key computed from this context reuses it.
ArtifactContext make_artifact_context(std::string location, std::int64_t kernel_epoch) {
    std::string digest = read_plan_digest(location);
    return ArtifactContext{std::move(location), std::move(digest), kernel_epoch};
}

// An EVP_Digest failure yields an empty string; otherwise SHA-256's 32 bytes become 64 lowercase
// hex characters.
std::string sha256_hex(std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    constexpr std::string_view HEX = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: byte 0x3c gives "3c".
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 0xF];
    }
    return out;
}

// Each part is followed by a NUL so ("ab", "c") and ("a", "bc") hash differently; the epoch goes
// last, in decimal.
std::string artifact_key(std::string_view plan_digest, std::string_view name, std::string_view index,
                         std::string_view item, std::int64_t kernel_epoch) {
    std::string material;
    // The 24 extra bytes are four separators plus up to 20 characters for an int64, as in
    // "-9223372036854775808".
    material.reserve(plan_digest.size() + name.size() + index.size() + item.size() + 24);
    for (std::string_view part : {plan_digest, name, index, item}) {
        material += part;
        material += '\0';
    }
    material += std::to_string(kernel_epoch);
    return sha256_hex(material);
}

// The directory is location/name/index; the item becomes the file name inside it.
std::string artifact_directory(const ArtifactContext& context, std::string_view name, std::string_view index) {
    return join_path(join_path(context.location, name), index);
}

std::string artifact_path(const ArtifactContext& context, std::string_view name, std::string_view index,
                          std::string_view item) {
    return join_path(artifact_directory(context, name, index), item_file_name(item));
}

// Relies on `str_keys` being sorted, which parse_str_keys guarantees.
bool ArtifactHit::is_text(std::string_view tensor_name) const {
    return std::binary_search(str_keys.begin(), str_keys.end(), tensor_name);
}

namespace {

// The key and "str_keys" checks of a header that passed the format checks: the sorted text-tensor
// names, nothing for a stale or foreign artifact, or the error of corrupt "str_keys" metadata.
std::expected<std::optional<std::vector<std::string>>, KernelError> check_metadata(
    const ArtifactContext& context, std::string_view name, std::string_view index, std::string_view item,
    const SafetensorsHeader& header) {
    // A missing or different key means a stale or foreign artifact, treated as a miss rather than
    // an error.
    const std::string* key = header.find_metadata("key");
    if (key == nullptr || *key != artifact_key(context.plan_digest, name, index, item, context.kernel_epoch)) {
        return std::nullopt;
    }
    // With no "str_keys" entry the artifact has no text tensors, and the list stays empty.
    std::vector<std::string> str_keys;
    if (const std::string* text = header.find_metadata("str_keys")) {
        std::string description;
        auto keys = parse_str_keys(*text, description);
        if (!keys) {
            return std::unexpected(KernelError::value("corrupt str_keys metadata in cache artifact: " + description));
        }
        str_keys = std::move(*keys);
    }
    return str_keys;
}

KernelError out_of_memory() { return KernelError::internal_fault("out of memory reading a cache artifact"); }

// How much of a file the first read takes: enough for the headers of ordinary artifacts.
constexpr std::size_t HEADER_PROBE_BYTES = 64 * 1024;

}  // namespace

// Does not own `file`: the caller keeps its storage alive for as long as the hit is used.
std::expected<std::optional<ArtifactHit>, KernelError> parse_artifact(const ArtifactContext& context,
                                                                     std::string_view name, std::string_view index,
                                                                     std::string_view item,
                                                                     std::span<const std::byte> file) {
    ArtifactHit hit;
    hit.file = file;
    try {
        auto header = parse_safetensors(hit.file);
        // A file that fails the format checks is a miss; only allocation failure while parsing
        // becomes an error.
        if (!header) {
            return std::nullopt;
        }
        hit.header = std::move(*header);
    } catch (const std::bad_alloc&) {
        return std::unexpected(out_of_memory());
    }
    auto str_keys = check_metadata(context, name, index, item, hit.header);
    if (!str_keys) {
        return std::unexpected(std::move(str_keys.error()));
    }
    if (!*str_keys) {
        return std::nullopt;
    }
    hit.str_keys = std::move(**str_keys);
    return hit;
}

bool OpenArtifact::is_text(std::string_view tensor_name) const {
    return std::binary_search(str_keys.begin(), str_keys.end(), tensor_name);
}

// `out` may be shorter than the tensor's byte range but never longer; it is read at data_start +
// begin and fails if the file has shrunk below that.
bool OpenArtifact::read(const TensorEntry& tensor, std::span<std::byte> out) const {
    return out.size() <= tensor.end - tensor.begin && file.read_at(header.data_start + tensor.begin, out);
}

std::expected<std::optional<OpenArtifact>, KernelError> open_artifact(const ArtifactContext& context,
                                                                     std::string_view name, std::string_view index,
                                                                     std::string_view item) {
    try {
        const std::string path = artifact_path(context, name, index, item);
        // A path with a NUL could reach another file, so it is a miss.
        if (has_nul(path)) {
            return std::nullopt;
        }
        auto file = ReadOnlyFile::open(path);
        if (!file) {
            return std::nullopt;
        }
        // The header is read whole before it is parsed; its claimed length is checked against the
        // file's real length first, so the buffer never exceeds the file.
        std::vector<std::byte> prefix(static_cast<std::size_t>(std::min<std::uint64_t>(file->size(), HEADER_PROBE_BYTES)));
        // The probe is min(file length, 64 KiB), so a 100-byte file is read as 100 bytes.
        if (!file->read_at(0, prefix)) {
            return std::nullopt;
        }
        const auto length = header_length(prefix, file->size());
        if (!length) {
            return std::nullopt;
        }
        // The header ends after the 8-byte length prefix and the header itself: a length of 70000
        // gives 70008, so the remaining 4472 bytes are read from offset 65536.
        const std::size_t header_end = 8 + static_cast<std::size_t>(*length);
        if (header_end > prefix.size()) {
            const std::size_t probed = prefix.size();
            prefix.resize(header_end);
            if (!file->read_at(probed, std::span(prefix).subspan(probed))) {
                return std::nullopt;
            }
        }
        // Parsing is given the file's length measured at open, not the prefix length.
        auto header = parse_safetensors_header(prefix, file->size());
        if (!header) {
            return std::nullopt;
        }
        auto str_keys = check_metadata(context, name, index, item, *header);
        if (!str_keys) {
            return std::unexpected(std::move(str_keys.error()));
        }
        if (!*str_keys) {
            return std::nullopt;
        }
        // The open descriptor moves into the result, so later reads hit the same file even if the
        // path is replaced meanwhile.
        return OpenArtifact{std::move(*header), std::move(**str_keys), std::move(*file)};
    } catch (const std::bad_alloc&) {
        return std::unexpected(out_of_memory());
    }
}

std::expected<std::optional<ArtifactHit>, KernelError> read_artifact(const ArtifactContext& context,
                                                                    std::string_view name, std::string_view index,
                                                                    std::string_view item,
                                                                    const FileAllocator& allocate) {
    // Holds the storage only when the caller passes no allocator; the fallback lambda captures it
    // by reference.
    std::unique_ptr<std::byte[]> owned;
    std::span<const std::byte> file;
    try {
        const FileAllocator own = [&owned](std::size_t size) {
            owned = std::make_unique_for_overwrite<std::byte[]>(size);
            return owned.get();
        };
        const std::string path = artifact_path(context, name, index, item);
        if (has_nul(path)) {
            return std::nullopt;
        }
        // An empty std::function selects the owned fallback.
        const auto read = read_whole_file(path, allocate ? allocate : own);
        if (!read) {
            // Only an allocator failure is an error; a missing, irregular or shrunken file is a
            // miss.
            if (read.error() == ReadFailure::out_of_memory) {
                return std::unexpected(out_of_memory());
            }
            return std::nullopt;
        }
        file = *read;
    } catch (const std::bad_alloc&) {
        return std::unexpected(out_of_memory());
    }
    // Outside the try, since parse_artifact catches its own bad_alloc.
    auto hit = parse_artifact(context, name, index, item, file);
    // Only a hit takes the owned storage; on a miss or error it is freed on return, and with a
    // caller allocator `owned` stays null and the caller owns the memory.
    if (hit && *hit) {
        (*hit)->owned_file = std::move(owned);  // the span stays valid: the storage does not move
    }
    return hit;
}

std::expected<void, KernelError> write_artifact(const ArtifactContext& context, std::string_view name,
                                                std::string_view index, std::string_view item,
                                                std::span<const TensorData> tensors,
                                                std::span<const std::string> str_keys) {
    // The views point into `tensors`, which outlive this loop; "__metadata__" is reserved for the
    // header's metadata entry and is rejected like a duplicate.
    std::unordered_set<std::string_view> names;
    for (const TensorData& t : tensors) {
        if (t.name == "__metadata__" || !names.insert(t.name).second) {
            return std::unexpected(KernelError::value("duplicate tensor name in cache artifact: " + std::string(t.name)));
        }
        // The data must match dtype and shape exactly: 4-byte elements of shape {2, 3} need 24
        // bytes.
        const auto size = tensor_byte_size(t.dtype, t.shape);
        if (!size || *size != t.data.size()) {
            return std::unexpected(KernelError::internal_fault("cache tensor '" + std::string(t.name) +
                                                               "' data does not match its dtype and shape"));
        }
    }

    const std::string dir = artifact_directory(context, name, index);
    // Checked before any system call, which would stop at the NUL.
    if (has_nul(dir) || has_nul(item)) {
        return std::unexpected(KernelError::runtime("failed to create cache directory: embedded null byte in path"));
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // 0777 before the umask
    // An already existing directory is not an error: create_directories then leaves `ec` clear.
    if (ec) {
        return std::unexpected(
            KernelError::runtime("failed to create cache directory: " + ec.message() + ": '" + dir + "'"));
    }

    // Written even when empty, as "[]", so every artifact carries the entry.
    auto str_keys_text = str_keys_json(str_keys);
    if (!str_keys_text) {
        return std::unexpected(KernelError::runtime("failed to persist cache artifact: " + str_keys_text.error()));
    }
    const std::pair<std::string, std::string> metadata[] = {
        {"key", artifact_key(context.plan_digest, name, index, item, context.kernel_epoch)},
        {"kernel_epoch", std::to_string(context.kernel_epoch)},
        {"str_keys", std::move(*str_keys_text)},
    };
    auto header = serialize_header(tensors, metadata);
    if (!header) {
        return std::unexpected(KernelError::runtime("failed to persist cache artifact: " + header.error()));
    }
    // The prefix precedes the header; open_artifact reads 8 + this length as the header's end.
    const auto length = header_length_bytes(header->size());
    std::vector<std::span<const std::byte>> chunks;
    // The prefix and header come first, then one chunk per tensor in the order of `tensors`, the
    // order given to serialize_header.
    chunks.reserve(tensors.size() + 2);
    chunks.emplace_back(length);
    chunks.emplace_back(reinterpret_cast<const std::byte*>(header->data()), header->size());
    for (const TensorData& t : tensors) {
        chunks.push_back(t.data);
    }
    // Readers see the old artifact or the new one, never a partial file.
    auto written = write_file_atomically(dir, item_file_name(item), chunks);
    if (!written) {
        return std::unexpected(KernelError::runtime("failed to persist cache artifact: " + written.error()));
    }
    return {};
}

}  // namespace corvala::kernel
