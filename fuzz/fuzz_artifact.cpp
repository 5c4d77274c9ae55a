// The artifact reader over a file's bytes, with a fixed context whose key the seeds carry. A hit
// written back through the artifact writer must read back from disk as the same hit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ext/kernel/data_io.h"
#include "fuzz/fuzz.h"

using namespace corvala;

namespace {

const kernel::ArtifactContext& context() {
    static const kernel::ArtifactContext c{fuzz::scratch_directory(), std::string(fuzz::ARTIFACT_DIGEST),
                                           fuzz::ARTIFACT_EPOCH};
    return c;
}

std::expected<std::optional<kernel::ArtifactHit>, kernel::KernelError> parse(std::span<const std::byte> file) {
    return kernel::parse_artifact(context(), fuzz::ARTIFACT_NAME, fuzz::ARTIFACT_INDEX, fuzz::ARTIFACT_ITEM, file);
}

// The header-only open of the same bytes on disk must reach the same verdict and read the same
// tensor bytes as the parse of the whole file.
void check_open_agrees(std::span<const std::byte> file,
                       const std::expected<std::optional<kernel::ArtifactHit>, kernel::KernelError>& hit) {
    const auto path = kernel::artifact_path(context(), fuzz::ARTIFACT_NAME, fuzz::ARTIFACT_INDEX, fuzz::ARTIFACT_ITEM);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        // The stream lives in its own scope so the bytes are flushed and the file closed before
        // open_artifact reads that path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    const auto opened = kernel::open_artifact(context(), fuzz::ARTIFACT_NAME, fuzz::ARTIFACT_INDEX, fuzz::ARTIFACT_ITEM);
    // The whole-file parse and the header-only open must agree on failure too, and fail with the
    // same error.
    FUZZ_CHECK(opened.has_value() == hit.has_value());
    if (!hit) {
        FUZZ_CHECK(opened.error() == hit.error());
        return;
    }
    FUZZ_CHECK(opened->has_value() == hit->has_value());
    if (!*hit) return;
    const kernel::ArtifactHit& h = **hit;
    const kernel::OpenArtifact& o = **opened;
    FUZZ_CHECK(o.str_keys == h.str_keys && o.tensors().size() == h.tensors().size());
    for (std::size_t i = 0; i < h.tensors().size(); ++i) {
        const auto expected = h.data(h.tensors()[i]);
        // The buffer is sized to the parsed tensor, so a read that fills it checks the open's data
        // offsets against the parse's.
        std::vector<std::byte> got(expected.size());
        FUZZ_CHECK(o.read(o.tensors()[i], got));
        // An empty tensor may have no address, and memcmp must not be given one, so empty data
        // skips the compare.
        FUZZ_CHECK(expected.empty() || std::memcmp(got.data(), expected.data(), got.size()) == 0);
    }
}

}  // namespace

// Each input is parsed, cross-checked against the open, and when it is a hit, written back and
// read again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto hit = parse(fuzz::as_bytes(data, size));
    check_open_agrees(fuzz::as_bytes(data, size), hit);
    if (!hit) {
        // An error that reaches the caller must always carry a description.
        FUZZ_CHECK(!hit.error().message.empty());
        return 0;
    }
    if (!*hit) return 0;
    const kernel::ArtifactHit& h = **hit;
    // The keys of a hit must come out sorted with no repeats; the write below passes them back
    // unchanged.
    FUZZ_CHECK(std::is_sorted(h.str_keys.begin(), h.str_keys.end()));
    FUZZ_CHECK(std::adjacent_find(h.str_keys.begin(), h.str_keys.end()) == h.str_keys.end());

    std::vector<kernel::TensorData> tensors;
    // These entries borrow names, shapes and bytes from h, so h must outlive the write.
    for (const auto& t : h.tensors()) tensors.push_back({t.name, t.dtype, t.shape, h.data(t)});
    // The writer replaces the file that check_open_agrees wrote at the same path, so read_artifact
    // reads the writer's output, not the input.
    const auto written = kernel::write_artifact(context(), fuzz::ARTIFACT_NAME, fuzz::ARTIFACT_INDEX,
                                                fuzz::ARTIFACT_ITEM, tensors, h.str_keys);
    FUZZ_CHECK(written.has_value());
    const auto back = kernel::read_artifact(context(), fuzz::ARTIFACT_NAME, fuzz::ARTIFACT_INDEX, fuzz::ARTIFACT_ITEM);
    FUZZ_CHECK(back.has_value() && back->has_value());
    const kernel::ArtifactHit& b = **back;
    FUZZ_CHECK(b.str_keys == h.str_keys);
    FUZZ_CHECK(b.tensors().size() == h.tensors().size());
    for (std::size_t i = 0; i < h.tensors().size(); ++i) {
        const auto& x = h.tensors()[i];
        const auto& y = b.tensors()[i];
        FUZZ_CHECK(x.name == y.name && x.dtype == y.dtype && x.shape == y.shape);
        const auto dx = h.data(x);
        const auto dy = b.data(y);
        // Sizes are compared first, and empty data skips memcmp for the same reason as in
        // check_open_agrees.
        FUZZ_CHECK(dx.size() == dy.size() && (dx.empty() || std::memcmp(dx.data(), dy.data(), dx.size()) == 0));
    }
    return 0;
}
