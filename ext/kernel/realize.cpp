/*
 * Realizes the requested nodes of one mixture of a session's plan. Each source is loaded,
 * resampled to 16000 Hz, run through its pre-effects and fitted to the mixture's sample count. A
 * host callback then resolves a gain per category from the post-effect audio. The gained non-noise
 * sources are summed into "source", the gained noise source becomes "noise", and the two are added
 * into the mixture audio. Realizer memoizes every node and first tries a cached artifact for it,
 * computing and writing it on a miss; nodes pull their own dependencies, so realize only has to
 * call the wanted ones.
 */
#include "ext/kernel/realize.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "audiolib/raw_read_audio.h"
#include "audiolib/resample.h"
#include "ext/audio/chain.h"
#include "ext/audio/parser/format.h"
#include "ext/audio/parser/parse.h"
#include "ext/kernel/data_io.h"

namespace corvala::kernel {

namespace {

// Float and double bytes are copied between artifact files and sample buffers with no byte
// swapping, so a big-endian build fails here instead of misreading cached values.
static_assert(std::endian::native == std::endian::little, "artifact payloads are read as little-endian");

using audio::format;
using audio::SampleBuffer;

constexpr std::string_view IR_EFFECTS_MESSAGE =
    "kernel realization does not support IR effects (ADR-0024 scope); realize this mixture with the reference "
    "implementation";
// Every artifact here uses this name, with the mixture's plan name as index and the node as item,
// so all nodes of one mixture share the directory `<location>/mixture/<plan name>`.
constexpr std::string_view ARTIFACT_NAME = "mixture";
// The only tensor of a single-array artifact; read_value treats any other layout as a miss.
constexpr std::string_view VALUE_TENSOR = "__value__";

// Effect-chain failures of every stage become value errors carrying the rendered effect message.
KernelError effect_failure(const audio::EffectError& error) { return KernelError::value(audio::render(error)); }

// The effect chain as realization applies it: impulse-response effects are refused before
// anything runs, then the buffer is checked and the chain parsed and run on a copy.
std::expected<SampleBuffer<float>, KernelError> apply_chain(const std::vector<std::string>& effects,
                                                            const SampleBuffer<float>& input) {
    // The check is a plain prefix match on each effect string, done first so that no copy or parse
    // happens for a refused chain.
    for (const std::string& effect : effects) {
        if (effect.starts_with("ir ")) return std::unexpected(KernelError::not_implemented(std::string(IR_EFFECTS_MESSAGE)));
    }
    // The chain consumes this copy, so `input` stays unchanged for the other callers that reuse
    // the realized source.
    auto copy = audio::copy_finite_samples(
        {reinterpret_cast<const std::byte*>(input.data()), input.size(), sizeof(float)});
    if (!copy) return std::unexpected(effect_failure(copy.error()));
    auto parsed = audio::parse_effect_chain(effects);
    if (!parsed) return std::unexpected(effect_failure(parsed.error()));
    auto out = audio::apply_chain_f32(std::move(*copy), std::move(*parsed));
    if (!out) return std::unexpected(effect_failure(out.error()));
    return std::move(*out);
}

// Runs the pre chain, the post chain, or both in that order, each only when asked for and
// non-empty. For example, pre=true and post=false with empty pre_effects returns an unchanged
// copy.
std::expected<SampleBuffer<float>, KernelError> apply_pre_post(const SampleBuffer<float>& input, const PlanSource& source,
                                                               bool pre, bool post) {
    const bool run_pre = pre && !source.pre_effects.empty();
    const bool run_post = post && !source.post_effects.empty();
    // Returning the const reference builds a copy inside the expected, never a view of `input`.
    if (!run_pre && !run_post) return input;
    if (!run_pre) return apply_chain(source.post_effects, input);
    auto x = apply_chain(source.pre_effects, input);
    // A failed pre chain is returned as is, without trying the post chain.
    if (!x || !run_post) return x;
    return apply_chain(source.post_effects, *x);
}

// Cuts, loops or pads `x` to exactly n samples from `start`. A buffer that starts where the
// mixture starts and is about as long is cut in place (a much longer one is copied, so that the
// node does not hold on to the rest).
SampleBuffer<float> fit(SampleBuffer<float>&& x, std::size_t n, std::int64_t start, bool loop) {
    // True when output sample 0 is x's sample 0: start is 0, or looping with start a multiple of
    // the length. For L=1000, a start of -2000 gives -2000 % 1000 == 0.
    const bool from_first = start == 0 || (loop && !x.empty() && start % static_cast<std::int64_t>(x.size()) == 0);
    // In-place cut only when the surplus is at most a quarter of x. For x=1000 and n=800 the
    // surplus 200 <= 250 cuts in place; for n=700 the surplus 300 > 250 copies.
    if (from_first && x.size() >= n && x.size() - n <= x.size() / 4) {
        x.resize(n);
        return std::move(x);
    }
    SampleBuffer<float> out(n);
    const std::size_t L = x.size();
    std::size_t filled = 0;
    if (n != 0 && L != 0) {
        if (loop) {
            const auto length = static_cast<std::int64_t>(L);
            // The double modulo maps any start, negative included, into [0, L). For example,
            // start=-3 and L=10 give (-3 + 10) % 10 = 7.
            std::size_t a = static_cast<std::size_t>(((start % length) + length) % length);
            while (filled < n) {
                // Each run copies up to the end of x or until n is filled, then wraps to 0. For
                // L=10, a=7 and n=15 the runs are 3, 10 and 2.
                const std::size_t run = std::min(n - filled, L - a);
                std::copy_n(x.data() + a, run, out.data() + filled);
                filled += run;
                a = 0;
            }
        } else if (const auto first = static_cast<std::uint64_t>(start); first < L) {  // negative: too large
            // Without looping, samples are copied from `first` to the end of x, at most n of them;
            // the rest is left for the zero fill.
            filled = std::min<std::uint64_t>(L - first, n);
            std::copy_n(x.data() + first, filled, out.data());
        }
    }
    // Zeros whatever the copy did not reach: everything when n or L is 0, nothing after a loop,
    // and the tail of a short or late non-looping copy.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(filled), out.end(), 0.0f);
    return out;
}

// A tensor's bytes as float32 samples (a trailing partial sample is dropped), read from the file
// straight into the buffer; nothing when the file no longer holds them.
std::optional<SampleBuffer<float>> floats_of(const OpenArtifact& artifact, const TensorEntry& tensor) {
    // The byte length is floored to whole samples, so a 10-byte tensor gives 2 samples and read
    // fills them from the tensor's first 8 bytes.
    SampleBuffer<float> out(static_cast<std::size_t>((tensor.end - tensor.begin) / sizeof(float)));
    if (!artifact.read(tensor, std::as_writable_bytes(std::span(out.data(), out.size())))) return std::nullopt;
    return out;
}

// A view only: the samples must outlive every TensorData built from it until the write returns.
std::span<const std::byte> bytes_of(const SampleBuffer<float>& samples) {
    return std::as_bytes(std::span<const float>(samples.data(), samples.size()));
}

// Realizes the nodes of one mixture for a single realize call. plan_ is a copy of the mixture's
// plan, memo_ collects each node once realized, and post_ carries the post-effect audio computed
// for the gain callback over to source and noise. Every node method returns at once when its value
// is already in memo_.
class Realizer {
public:
    // mixtures[m_id] is indexed without a check here; realize checks the range before
    // constructing.
    Realizer(Session& session, HostBridge& host, std::uint64_t m_id, bool force, bool cache)
        : session_(session), host_(host), m_id_(m_id), plan_(session.plan.mixtures[m_id]), force_(force),
          cache_(cache) {}

    // Any node without a case here, even one that is requested, yields not_implemented.
    std::expected<void, KernelError> node(RealizedNode node) {
        switch (node) {
            case RealizedNode::sources: return sources();
            case RealizedNode::gains: return gains();
            case RealizedNode::source: return source();
            case RealizedNode::noise: return noise();
            case RealizedNode::mixture_audio: return mixture_audio();
            default:
                return std::unexpected(KernelError::not_implemented(
                    format("node '{}' is not available in this build", node_name(node))));
        }
    }

    // Moves the memo out, leaving the realizer empty; it is called once, after every wanted node.
    Realized take() { return std::move(memo_); }

private:
    // --- artifacts ---

    std::expected<std::optional<OpenArtifact>, KernelError> read(std::string_view item) {
        // With force set, every read is a miss, so each node is recomputed and written again when
        // cache_ is on.
        if (force_) return std::optional<OpenArtifact>();
        return open_artifact(session_.plan.artifacts, ARTIFACT_NAME, plan_.name, item);
    }

    std::expected<void, KernelError> write(std::string_view item, std::span<const TensorData> tensors) {
        // With cache off, nothing is written, but reads still happen unless force is set.
        if (!cache_) return {};
        // No tensor of these artifacts is marked as text (empty str_keys).
        return write_artifact(session_.plan.artifacts, ARTIFACT_NAME, plan_.name, item, tensors, {});
    }

    // One float32 tensor named "__value__", or a miss.
    std::expected<std::optional<SampleBuffer<float>>, KernelError> read_value(std::string_view item) {
        auto hit = read(item);
        if (!hit) return std::unexpected(std::move(hit.error()));
        // A missing artifact, several tensors or another tensor name are all a miss, so the node
        // is computed again instead of failing.
        if (!*hit || (*hit)->tensors().size() != 1 || (*hit)->tensors()[0].name != VALUE_TENSOR) {
            return std::optional<SampleBuffer<float>>();
        }
        // floats_of returns nullopt when the file no longer holds the bytes, which is also a miss.
        return floats_of(**hit, (*hit)->tensors()[0]);
    }

    std::expected<void, KernelError> write_value(std::string_view item, const SampleBuffer<float>& value) {
        // One-dimensional shape of the sample count; the TensorData refers to this local array and
        // to `value`, so both must live until write returns.
        const std::uint64_t shape[1] = {value.size()};
        const TensorData tensor{VALUE_TENSOR, Dtype::F32, shape, bytes_of(value)};
        return write(item, std::span(&tensor, 1));
    }

    // Realizes a single-array node through its artifact.
    template <typename Compute>
    std::expected<void, KernelError> value_node(std::optional<SampleBuffer<float>>& slot, std::string_view item,
                                                Compute compute) {
        // A memoized value wins before any file is touched.
        if (slot) return {};
        auto hit = read_value(item);
        if (!hit) return std::unexpected(std::move(hit.error()));
        if (*hit) {
            slot = std::move(**hit);
            return {};
        }
        auto value = compute();
        if (!value) return std::unexpected(std::move(value.error()));
        // A failed write aborts and leaves the slot empty, so a later call computes again.
        if (auto written = write_value(item, *value); !written) return written;
        slot = std::move(*value);
        return {};
    }

    // --- nodes ---

    std::expected<void, KernelError> sources() {
        if (memo_.sources) return {};
        auto hit = read("sources");
        if (!hit) return std::unexpected(std::move(hit.error()));
        if (*hit) {
            SourcesValue value;
            // Tensors are read in header order; an unreadable one stops the loop, and the count
            // check below turns the partial result into a miss.
            for (const TensorEntry& tensor : (*hit)->tensors()) {
                auto samples = floats_of(**hit, tensor);
                if (!samples) break;
                value.emplace_back(tensor.name, std::move(*samples));
            }
            if (value.size() == (*hit)->tensors().size()) {
                memo_.sources = std::move(value);
                return {};
            }
        }
        SourcesValue value;
        for (const PlanSource& s : plan_.sources) {
            // Source audio comes from the session's shared cache by file id, with
            // load_source_audio as the loader when it is not there yet.
            auto audio = session_.cache.get(s.file_id, session_.plan.source_paths, load_source_audio);
            if (!audio) return std::unexpected(std::move(audio.error()));
            // Only pre-effects here; post-effects run in gains and are handed to source and noise
            // through post_.
            auto x = apply_pre_post(**audio, s, true, false);
            if (!x) return std::unexpected(std::move(x.error()));
            // Checked before the cast to size_t, which would turn a negative count into a huge
            // one.
            if (plan_.samples < 0) {
                return std::unexpected(KernelError::value(format("mixture '{}' has negative samples", plan_.name)));
            }
            // Entries keep plan order and are keyed by category; lookups take the first entry with
            // a given category.
            value.emplace_back(s.category, fit(std::move(*x), static_cast<std::size_t>(plan_.samples), s.start, s.loop));
        }
        if (cache_) {
            // The reserve matters: each TensorData refers to &shapes.back(), and a reallocation
            // during push_back would leave the earlier shapes dangling.
            std::vector<std::uint64_t> shapes;
            shapes.reserve(value.size());
            std::vector<TensorData> tensors;
            for (const auto& [category, samples] : value) {
                shapes.push_back(samples.size());
                tensors.push_back({category, Dtype::F32, std::span(&shapes.back(), 1), bytes_of(samples)});
            }
            if (auto written = write("sources", tensors); !written) return written;
        }
        memo_.sources = std::move(value);
        return {};
    }

    // Linear search in plan order; memo_.sources must already be set, which every caller ensures
    // by calling sources() first.
    const SampleBuffer<float>* realized_source(std::string_view category) const {
        for (const auto& [name, samples] : *memo_.sources) {
            if (name == category) return &samples;
        }
        return nullptr;
    }

    const double* resolved_gain(std::string_view category) const {
        for (const auto& [name, gain] : *memo_.gains) {
            if (name == category) return &gain;
        }
        return nullptr;
    }

    // The post-effect output of a realized source: the one computed for the gain callback when this
    // call made it (the chain is deterministic, so it equals a new run), otherwise a new run.
    std::expected<SampleBuffer<float>, KernelError> post_effects(const PlanSource& s, const SampleBuffer<float>& x) {
        // A kept buffer is moved out and reset, so it serves one caller; a second request for the
        // same category runs the chain again.
        for (auto& [category, kept] : post_) {
            if (category == s.category && kept) {
                SampleBuffer<float> out = std::move(*kept);
                kept.reset();
                return out;
            }
        }
        return apply_pre_post(x, s, false, true);
    }

    std::expected<void, KernelError> gains() {
        if (memo_.gains) return {};
        // Sources are realized even when gains then hit the cache, since source and noise need
        // them anyway.
        if (auto done = sources(); !done) return done;
        auto hit = read("gains");
        if (!hit) return std::unexpected(std::move(hit.error()));
        if (*hit) {
            GainsValue value;
            bool accepted = true;
            for (const TensorEntry& tensor : (*hit)->tensors()) {
                double gain;
                // Each tensor must be a scalar F64 of exactly 8 bytes that can still be read. One
                // failure makes the whole artifact a miss, while an artifact with no tensors is
                // accepted as empty gains.
                if (tensor.dtype != Dtype::F64 || tensor.end - tensor.begin != sizeof(double) ||
                    !(*hit)->read(tensor, std::as_writable_bytes(std::span(&gain, 1)))) {
                    accepted = false;
                    break;
                }
                value.emplace_back(tensor.name, gain);
            }
            if (accepted) {
                memo_.gains = std::move(value);
                return {};
            }
        }
        SourcesValue post;
        for (const PlanSource& s : plan_.sources) {
            const SampleBuffer<float>* x = realized_source(s.category);
            if (x == nullptr) {
                return std::unexpected(
                    KernelError::value(format("missing realized source for category '{}'", s.category)));
            }
            // Pre-effects were already applied in sources, so only the post chain runs on the
            // realized source.
            auto y = apply_pre_post(*x, s, false, true);
            if (!y) return std::unexpected(std::move(y.error()));
            post.emplace_back(s.category, std::move(*y));
        }
        // The host receives the mixture id and the post-effect audio per category and returns
        // gains by category.
        auto value = host_.gains(m_id_, post);
        if (!value) return std::unexpected(std::move(value.error()));
        // The callback saw copies, so these are still the chain's output: source and noise mix them.
        for (auto& [category, samples] : post) post_.emplace_back(std::move(category), std::move(samples));
        if (cache_) {
            std::vector<TensorData> tensors;
            for (const auto& [category, gain] : *value) {
                // The empty shape is a scalar, so tensor_byte_size gives 1 element times 8 bytes,
                // which matches the one double this span covers.
                tensors.push_back({category, Dtype::F64, {}, std::as_bytes(std::span(&gain, 1))});
            }
            if (auto written = write("gains", tensors); !written) return written;
        }
        memo_.gains = std::move(*value);
        return {};
    }

    std::expected<void, KernelError> source() {
        if (memo_.source) return {};
        if (auto done = sources(); !done) return done;
        if (auto done = gains(); !done) return done;
        // The lambda runs only on a miss; its result is written as item "source" and memoized.
        return value_node(memo_.source, "source", [&]() -> std::expected<SampleBuffer<float>, KernelError> {
            std::optional<SampleBuffer<float>> acc;
            for (const PlanSource& s : plan_.sources) {
                // Noise is left out here; noise() realizes it separately, and mixture_audio adds
                // the two.
                if (s.category == "noise") continue;
                const SampleBuffer<float>* x = realized_source(s.category);
                if (x == nullptr) {
                    return std::unexpected(
                        KernelError::value(format("missing realized source for category '{}'", s.category)));
                }
                const double* gain = resolved_gain(s.category);
                if (gain == nullptr) {
                    return std::unexpected(
                        KernelError::value(format("missing resolved gain for category '{}'", s.category)));
                }
                auto y = post_effects(s, *x);
                if (!y) return std::unexpected(std::move(y.error()));
                // The gain is narrowed to float once, so every product and sum below is float32
                // arithmetic.
                const auto g = static_cast<float>(*gain);
                // The first non-noise source, scaled in place, becomes the accumulator.
                if (!acc) {
                    for (float& v : *y) v = v * g;
                    acc = std::move(*y);
                    continue;
                }
                // Post-effects may change a source's length, so the lengths are compared before
                // summing.
                if (y->size() != acc->size()) {
                    return std::unexpected(KernelError::value("post-effect source lengths differ; cannot sum"));
                }
                // Separate float32 products and sums, categories in plan order.
                float* a = acc->data();
                const float* b = y->data();
                for (std::size_t i = 0; i < acc->size(); ++i) a[i] = a[i] + b[i] * g;
            }
            // Reached when the plan has no sources or only noise sources.
            if (!acc) {
                return std::unexpected(KernelError::value(format("mixture '{}' has no non-noise sources", plan_.name)));
            }
            return std::move(*acc);
        });
    }

    std::expected<void, KernelError> noise() {
        if (memo_.noise) return {};
        if (auto done = sources(); !done) return done;
        if (auto done = gains(); !done) return done;
        return value_node(memo_.noise, "noise", [&]() -> std::expected<SampleBuffer<float>, KernelError> {
            // Only the first source with category "noise" is used, both here and in the lookups
            // below.
            const auto s = std::find_if(plan_.sources.begin(), plan_.sources.end(),
                                        [](const PlanSource& p) { return p.category == "noise"; });
            if (s == plan_.sources.end()) {
                return std::unexpected(KernelError::value(format("mixture '{}' has no noise source", plan_.name)));
            }
            const SampleBuffer<float>* x = realized_source("noise");
            if (x == nullptr) return std::unexpected(KernelError::value("missing realized noise source"));
            auto y = post_effects(*s, *x);
            if (!y) return std::unexpected(std::move(y.error()));
            const double* gain = resolved_gain("noise");
            if (gain == nullptr) {
                return std::unexpected(KernelError::value("missing resolved gain for category 'noise'"));
            }
            const auto g = static_cast<float>(*gain);
            // Scaled in place; the buffer is either a new chain output or the kept one from gains,
            // never the memoized source.
            for (float& v : *y) v = v * g;
            return std::move(*y);
        });
    }

    std::expected<void, KernelError> mixture_audio() {
        if (memo_.mixture_audio) return {};
        // Both inputs are realized first, so the lambda can dereference memo_.source and
        // memo_.noise.
        if (auto done = source(); !done) return done;
        if (auto done = noise(); !done) return done;
        return value_node(memo_.mixture_audio, "mixture", [&]() -> std::expected<SampleBuffer<float>, KernelError> {
            const SampleBuffer<float>& a = *memo_.source;
            const SampleBuffer<float>& b = *memo_.noise;
            if (a.size() != b.size()) {
                return std::unexpected(KernelError::value("source and noise lengths differ; cannot form mixture_audio"));
            }
            SampleBuffer<float> out(a.size());
            // A plain float32 sum, sample by sample.
            for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] + b[i];
            return out;
        });
    }

    Session& session_;
    HostBridge& host_;
    const std::uint64_t m_id_;
    const MixturePlan plan_;
    const bool force_;
    const bool cache_;
    // One optional per node; an empty one marks a node not realized yet.
    Realized memo_;
    // Post-effect outputs made for the gain callback, each taken by the node that mixes it.
    std::vector<std::pair<std::string, std::optional<SampleBuffer<float>>>> post_;
};

}  // namespace

// Reads the file's samples as float and resamples them from the file's rate to 16000 Hz; both
// kinds of failure are rendered to a message string.
std::expected<audio::SampleBuffer<float>, std::string> load_source_audio(const std::string& path) {
    auto raw = audiolib::raw_read_audio(path);
    if (!raw) return std::unexpected(audiolib::render(raw.error()));
    // A view over `raw`'s samples with float stride; `raw` stays alive until resampling has
    // finished.
    const audio::SampleView<float> view{reinterpret_cast<const std::byte*>(raw->samples.data()), raw->samples.size(),
                                        sizeof(float)};
    auto resampled = audiolib::resample_audio(view, raw->sample_rate, 16000);
    if (!resampled) return std::unexpected(audiolib::render(resampled.error()));
    return std::move(*resampled);
}

std::expected<Realized, KernelError> realize(Session& session, HostBridge& host, std::uint64_t m_id, NodeSet want,
                                             bool force, bool cache) {
    // Checked here because Realizer indexes mixtures[m_id] unchecked.
    if (m_id >= session.plan.mixtures.size()) {
        return std::unexpected(
            KernelError::value(format("m_id {} out of range (0..{})", m_id, session.plan.mixtures.size())));
    }
    Realizer realizer(session, host, m_id, force, cache);
    // Nodes run in REALIZATION_ORDER, whatever the order of `want`. Because each node pulls its
    // dependencies, wanting only mixture_audio also fills sources, gains, source and noise in the
    // result.
    for (RealizedNode node : REALIZATION_ORDER) {
        if (!want.contains(node)) continue;
        if (auto done = realizer.node(node); !done) return std::unexpected(std::move(done.error()));
    }
    // Counted only when every wanted node succeeded; relaxed ordering, since the increment orders
    // no other memory.
    session.completed.fetch_add(1, std::memory_order_relaxed);
    return realizer.take();
}

}  // namespace corvala::kernel
