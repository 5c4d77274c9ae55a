/*
 * Converts Python cache items to and from named tensors and exposes both directions as the data_io
 * submodule. On write, write_cached_data takes a snapshot of the items dict, and for each item
 * item_tensors turns the value into tensors: ItemWriter handles one leaf, walk_dict walks nested
 * dicts with "/" joined names, and a non-dict value becomes the single "__value__" tensor. The
 * ItemTensors it fills holds the names, shapes, Python references and buffer views that each
 * TensorData's bytes come from, so it is kept until write_artifact has written them. On read,
 * read_cached_data opens each item's artifact and open_artifact_value rebuilds the value with
 * item_value, reading each tensor straight into a NumPy array or a str. An item whose artifact
 * opens to nothing, or whose file changes during the read, maps to None.
 */
#include "ext/data_io_py.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "ext/audio/parser/format.h"
#include "ext/kernel/store.h"
#include "ext/py/args.h"
#include "ext/py/convert.h"
#include "ext/py/errors.h"
#include "ext/py/numpy.h"
#include "ext/py/placed_array.h"
#include "ext/py/registry.h"

namespace corvala::kernel {

namespace {

using py::Parameter;
using py::Ref;
using py::Signature;

// item_value treats an artifact as a bare value only when its one and only tensor has this name.
constexpr std::string_view VALUE_TENSOR = "__value__";

// The NumPy type codes of the dtypes the cache converts: written from "b1" etc. once the
// byte-order character is stripped, read back with these type strings.
struct NumpyType {
    Dtype dtype;
    // The type string with its byte-order character removed, as write_dtype compares it.
    std::string_view code;
    // Passed to numpy.frombuffer: multi-byte types name little-endian '<' so bytes are read as
    // they were stored, and one-byte types use '|', which has no order.
    const char* read_type;
};

// Both lookups scan this table linearly, and each Dtype and each code appears once, so each lookup
// has at most one match; any dtype or code outside these 13 is unsupported.
constexpr std::array<NumpyType, 13> NUMPY_TYPES{{
    {Dtype::BOOL, "b1", "|b1"}, {Dtype::U8, "u1", "|u1"},  {Dtype::I8, "i1", "|i1"},  {Dtype::I16, "i2", "<i2"},
    {Dtype::U16, "u2", "<u2"},  {Dtype::F16, "f2", "<f2"}, {Dtype::I32, "i4", "<i4"}, {Dtype::U32, "u4", "<u4"},
    {Dtype::F32, "f4", "<f4"},  {Dtype::C64, "c8", "<c8"}, {Dtype::F64, "f8", "<f8"}, {Dtype::I64, "i8", "<i8"},
    {Dtype::U64, "u8", "<u8"},
}};

// Returns nullptr for a dtype not in the table; numeric_read_type turns that into a ValueError.
const char* read_type(Dtype dtype) {
    for (const NumpyType& t : NUMPY_TYPES) {
        if (t.dtype == dtype) return t.read_type;
    }
    return nullptr;
}

// Strips one byte-order character before matching, for example "<f4" gives "f4" and F32, and "|b1"
// gives BOOL; strings such as "<U3" or "|O" give nullopt.
std::optional<Dtype> write_dtype(std::string_view type_string) {
    std::string_view code = type_string;
    if (!code.empty() && std::string_view("<=|>").find(code.front()) != std::string_view::npos) {
        code.remove_prefix(1);
    }
    for (const NumpyType& t : NUMPY_TYPES) {
        if (t.code == code) return t.dtype;
    }
    return std::nullopt;
}


// Names and text leaves go into JSON and UTF-8 tensors: a str that has no UTF-8 form (a lone
// surrogate) fails here with its UnicodeEncodeError instead of writing an unreadable artifact.
bool strict_utf8(PyObject* obj, std::string_view& out) {
    if (!PyUnicode_Check(obj)) {
        return py::not_an_instance(obj, "str");
    }
    Py_ssize_t size = 0;
    // The UTF-8 buffer is cached inside the str object, so the view stays valid only while obj is
    // alive.
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
    if (utf8 == nullptr) {
        return false;
    }
    out = std::string_view(utf8, static_cast<std::size_t>(size));
    return true;
}

Ref import_numpy() { return Ref::steal(PyImport_ImportModule("numpy")); }

// The text is copied into a std::string because the view belongs to the attribute object, which is
// released on return; nullopt means an exception is set.
std::optional<std::string> str_attribute(PyObject* obj, const char* name) {
    Ref value = Ref::steal(PyObject_GetAttrString(obj, name));
    if (!value) return std::nullopt;
    std::string_view text;
    if (!strict_utf8(value.get(), text)) return std::nullopt;
    return std::string(text);
}

// --- the write conversion ---

class ItemWriter {
public:
    ItemWriter(PyObject* numpy, ItemTensors& out) : numpy_(numpy), out_(out) {}

    // Appends one tensor under name. A str becomes a 1-D U8 tensor of its UTF-8 bytes, for example
    // "héllo" gives shape {6}, and is listed in str_keys so the reader decodes it as text; any
    // other value goes through numpy.asarray.
    bool leaf(PyObject* value, std::string name) {
        const std::string& stored = out_.names.emplace_back(std::move(name));
        if (PyUnicode_Check(value)) {
            std::string_view text;
            if (!strict_utf8(value, text)) return false;
            // Keeps the str alive, since the tensor's bytes are its cached UTF-8 buffer.
            out_.keep.push_back(Ref::borrow(value));
            const auto& shape = out_.shapes.emplace_back(std::vector<std::uint64_t>{text.size()});
            out_.tensors.push_back(TensorData{stored, Dtype::U8, shape, std::as_bytes(std::span(text))});
            out_.str_keys.push_back(stored);
            return true;
        }
        // asarray also accepts scalars, which become 0-d arrays with an empty shape; on failure
        // NumPy's exception is left set.
        Ref array = Ref::steal(PyObject_CallMethod(numpy_, "asarray", "(O)", value));
        if (!array) return false;
        Ref descr = Ref::steal(PyObject_GetAttrString(array.get(), "dtype"));
        if (!descr) return false;
        auto type_string = str_attribute(descr.get(), "str");
        if (!type_string) return false;
        // A big-endian type becomes its little-endian twin, for example ">i4" becomes "<i4", so
        // the stored bytes match the '<' read type used when they are read back.
        if (type_string->starts_with('>')) {
            type_string->front() = '<';
            array = Ref::steal(PyObject_CallMethod(array.get(), "astype", "s", type_string->c_str()));
            if (!array) return false;
        }
        const auto dtype = write_dtype(*type_string);
        // Object, str ("<U…") and other types outside the table raise a ValueError that names the
        // type string.
        if (!dtype) {
            py::raise(PyExc_ValueError, "unsupported numpy dtype for safetensors cache: " + *type_string);
            return false;
        }
        Ref shape_tuple = Ref::steal(PyObject_GetAttrString(array.get(), "shape"));
        if (!shape_tuple) return false;
        // A 0-d array has rank 0 and stores an empty shape, which the reader turns back into a
        // scalar with .item().
        const Py_ssize_t rank = PySequence_Size(shape_tuple.get());
        if (rank < 0) return false;
        auto& shape = out_.shapes.emplace_back();
        for (Py_ssize_t i = 0; i < rank; ++i) {
            Ref dim = Ref::steal(PySequence_GetItem(shape_tuple.get(), i));
            std::uint64_t n = 0;
            if (!dim || !py::convert(dim.get(), n)) return false;
            shape.push_back(n);
        }
        // A C-contiguous array already holds the bytes tobytes() would copy out: write them as
        // they are.
        const auto expected_size = tensor_byte_size(*dtype, shape);
        // The view is appended before the request, and held is set as soon as the request
        // succeeds, so a view whose size check fails is still recorded as held while the tobytes
        // copy below is used.
        HeldBuffer& held = out_.views.emplace_back();
        // The C-contiguous request fails for strided arrays, such as a transposed view or a
        // stepped slice; that error is cleared and the copy path is taken.
        if (PyObject_GetBuffer(array.get(), &held.view, PyBUF_C_CONTIGUOUS) == 0) {
            held.held = true;
            if (expected_size && static_cast<std::uint64_t>(held.view.len) == *expected_size) {
                out_.tensors.push_back(TensorData{
                    stored, *dtype, shape,
                    std::span(static_cast<const std::byte*>(held.view.buf), static_cast<std::size_t>(held.view.len))});
                return true;
            }
        } else {
            PyErr_Clear();
        }
        // tobytes returns a C-order copy; the bytes object goes into out_.keep so the span stays
        // valid until the write.
        Ref bytes = Ref::steal(PyObject_CallMethod(array.get(), "tobytes", nullptr));
        if (!bytes) return false;
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) return false;
        out_.keep.push_back(std::move(bytes));
        out_.tensors.push_back(
            TensorData{stored, *dtype, shape, std::as_bytes(std::span(data, static_cast<std::size_t>(size)))});
        return true;
    }

private:
    // Borrowed: the numpy module and the output both must outlive the writer.
    PyObject* numpy_;
    ItemTensors& out_;
};

// One dict being walked: a snapshot of its items, so that code run by a leaf's conversion
// cannot change what is iterated.
struct Frame {
    // Used by the circular-reference check, which compares dicts by identity.
    Ref dict;
    // A new list of (key, value) tuples, which also keeps those keys and values alive if a leaf's
    // conversion changes the dict.
    Ref items;
    Py_ssize_t next = 0;
    // Slash-joined path of this dict; the top frame has an empty prefix and top set, so its keys
    // get no leading "/".
    std::string prefix;
    bool top = false;
};

// Walks depth first with an explicit stack instead of recursion: {"a": {"b": x, "c": y}, "d": z}
// gives leaves "a/b", "a/c", then "d". Each key must be a str with a UTF-8 form, and a nested
// empty dict produces no tensor.
bool walk_dict(ItemWriter& writer, PyObject* dict) {
    std::vector<Frame> stack;
    stack.push_back(Frame{Ref::borrow(dict), Ref::steal(PyDict_Items(dict)), 0, {}, true});
    if (!stack.back().items) return false;
    while (!stack.empty()) {
        // The reference is not used after the push_back at the end of this iteration, which can
        // move the frames.
        Frame& frame = stack.back();
        if (frame.next == PyList_Size(frame.items.get())) {
            stack.pop_back();
            continue;
        }
        // Borrowed from the snapshot list that the frame holds.
        PyObject* pair = PyList_GetItem(frame.items.get(), frame.next++);
        Ref key = Ref::borrow(PyTuple_GetItem(pair, 0));
        Ref value = Ref::borrow(PyTuple_GetItem(pair, 1));
        std::string_view key_text;
        if (!strict_utf8(key.get(), key_text)) return false;
        std::string name = frame.top ? std::string(key_text) : frame.prefix + "/" + std::string(key_text);
        if (!PyDict_Check(value.get())) {
            if (!writer.leaf(value.get(), std::move(name))) return false;
            continue;
        }
        // A dict that contains itself would be walked forever.
        for (const Frame& outer : stack) {
            if (outer.dict.get() == value.get()) {
                py::raise(PyExc_ValueError, "circular reference in cache item at: " + name);
                return false;
            }
        }
        Ref items = Ref::steal(PyDict_Items(value.get()));
        if (!items) return false;
        stack.push_back(Frame{std::move(value), std::move(items), 0, std::move(name), false});
    }
    return true;
}

// --- the read conversion ---

PyObject* decode_text(const TensorEntry& tensor, std::span<const std::byte> data) {
    // Strict decoding; the decoder's error is cleared and replaced by a ValueError that names the
    // tensor.
    PyObject* text = PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(data.data()),
                                          static_cast<Py_ssize_t>(data.size()), "strict");
    if (text == nullptr) {
        PyErr_Clear();
        return py::raise(PyExc_ValueError, "invalid UTF-8 in cached str tensor: " + tensor.name);
    }
    return text;
}

// Returns nullptr, with a ValueError set, for a dtype that has no entry in the table.
const char* numeric_read_type(const TensorEntry& tensor) {
    const char* type = read_type(tensor.dtype);
    if (type == nullptr) {
        py::raise(PyExc_ValueError,
                  "unsupported safetensors dtype for cache read: " + std::string(dtype_name(tensor.dtype)));
    }
    return type;
}

// numpy.frombuffer(buffer, type, count, offset) reshaped to the tensor's shape, then .item() for a
// 0-d tensor or .copy() otherwise.
PyObject* array_value(PyObject* numpy, const TensorEntry& tensor, const char* type, PyObject* buffer,
                      std::size_t offset) {
    // Byte length over element size: an F32 tensor spanning 24 bytes gives 24 / (32 / 8) = 6
    // elements.
    const auto count = static_cast<Py_ssize_t>((tensor.end - tensor.begin) / (dtype_bits(tensor.dtype) / 8));
    Ref flat = Ref::steal(
        PyObject_CallMethod(numpy, "frombuffer", "Osnn", buffer, type, count, static_cast<Py_ssize_t>(offset)));
    if (!flat) return nullptr;
    Ref shape = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(tensor.shape.size())));
    if (!shape) return nullptr;
    for (std::size_t i = 0; i < tensor.shape.size(); ++i) {
        PyObject* dim = PyLong_FromUnsignedLongLong(tensor.shape[i]);
        if (dim == nullptr) return nullptr;
        // PyTuple_SetItem steals dim; if a later dimension fails, releasing the tuple also
        // releases the dims already set.
        PyTuple_SetItem(shape.get(), static_cast<Py_ssize_t>(i), dim);
    }
    Ref shaped = Ref::steal(PyObject_CallMethod(flat.get(), "reshape", "(O)", shape.get()));
    if (!shaped) return nullptr;
    // A copy owns its memory, so nothing read here keeps the file alive.
    return PyObject_CallMethod(shaped.get(), tensor.shape.empty() ? "item" : "copy", nullptr);
}

// A new array's pages are mapped on first touch, one fault each, while the file's bytes are
// copied in. Large arrays ask for huge pages (as NumPy does for its own large arrays) and have
// their pages mapped in one call first, where the system offers either.
void prepare_pages(std::byte* data, std::size_t size) {
    // Rounds up to a power-of-two multiple: p = 0x201001 with a = 0x200000 gives 0x400000.
    const auto align_up = [](std::uintptr_t p, std::uintptr_t a) { return (p + a - 1) & ~(a - 1); };
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const auto end = begin + size;
#ifdef MADV_HUGEPAGE
    // Only whole 2 MiB pages inside the array are advised: data at 0x100000 with size 0x500000
    // gives first 0x200000 and last 0x600000, so 4 MiB. A smaller array gets no call, and a
    // failing madvise is ignored.
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{1} << 21;
    if (const auto first = align_up(begin, HUGE_PAGE), last = end & ~(HUGE_PAGE - 1); last > first) {
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
    (void)begin;
    (void)end;
}

// The value of one tensor of an open artifact, its bytes read straight into the array that
// returns them. `unreadable` is set, with no exception, when the file no longer holds the bytes.
PyObject* open_tensor_value(PyObject* numpy, const OpenArtifact& artifact, const TensorEntry& tensor,
                            bool& unreadable) {
    const auto size = static_cast<std::size_t>(tensor.end - tensor.begin);
    // Records a failed read in unreadable, so the caller can tell it apart from a raised
    // exception.
    const auto read = [&](std::span<std::byte> out) {
        unreadable = !artifact.read(tensor, out);
        return !unreadable;
    };
    // Text tensors are read into a temporary buffer, since decoding makes its own copy.
    if (artifact.is_text(tensor.name)) {
        std::vector<std::byte> bytes(size);
        return read(bytes) ? decode_text(tensor, bytes) : nullptr;
    }
    const char* type = numeric_read_type(tensor);
    if (type == nullptr) return nullptr;
    // The direct path needs rank 1 or more and every dimension within npy_intp; 0-d tensors go
    // through bytes and frombuffer so that .item() can return a Python scalar.
    const bool direct = !tensor.shape.empty() && std::ranges::all_of(tensor.shape, [](std::uint64_t d) {
        return d <= static_cast<std::uint64_t>(NPY_MAX_INTP);
    });
    if (!direct) {
        // Scalars, and empty tensors with dimensions NumPy cannot hold, take the general path
        // (and its errors).
        Ref bytes = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
        if (!bytes) return nullptr;
        if (!read(std::span(reinterpret_cast<std::byte*>(PyBytes_AsString(bytes.get())), size))) return nullptr;
        return array_value(numpy, tensor, type, bytes.get(), 0);
    }
    if (!py::ensure_numpy()) return nullptr;
    PyArray_Descr* descr = nullptr;
    Ref type_string = Ref::steal(PyUnicode_FromString(type));
    // The converter gives a descriptor for the type string, such as "<f4", which
    // empty_array_placed then takes over.
    if (!type_string || PyArray_DescrConverter(type_string.get(), &descr) != NPY_SUCCEED) return nullptr;
    std::vector<npy_intp> dims(tensor.shape.begin(), tensor.shape.end());
    // Placed like the bytes in the file, for the fastest copy.
    const std::size_t offset = artifact.header.data_start + static_cast<std::size_t>(tensor.begin);
    const std::size_t element_size = dtype_bits(tensor.dtype) / 8;
    Ref array = Ref::steal(py::empty_array_placed(descr, dims, offset, element_size));  // steals descr
    if (!array) return nullptr;
    auto* arr = reinterpret_cast<PyArrayObject*>(array.get());
    // NBYTES is the product of the dims times the item size: shape {2, 3} of F32 gives 24, and a
    // byte range of any other length raises instead of reading short or past the array.
    if (static_cast<std::size_t>(PyArray_NBYTES(arr)) != size) {
        return py::raise(PyExc_SystemError, "cache tensor size does not match its array: " + tensor.name);
    }
    auto* data = static_cast<std::byte*>(PyArray_DATA(arr));
    // Advised before the read, so the copy's first touches map the new pages.
    prepare_pages(data, size);
    if (!read(std::span(data, size))) return nullptr;
    return array.release();
}

// Splits at every "/"; empty components stay (a//b gives a, "", b).
std::vector<std::string_view> path_components(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = name.find('/', start);
        parts.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

// --- the functions of the submodule ---

constexpr Parameter CACHE_PARAMS[] = {{"location"}, {"name"}, {"index"}, {"items"}, {"kernel_epoch"}};

// Returns a dict from each requested item to its value or None; any open error raises and drops
// the items already read, and a repeated item is read again and overwrites its key.
PyObject* read_cached_data(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"read_cached_data", CACHE_PARAMS};
    PyObject* bound[5];
    std::string location;
    std::string name;
    std::string index;
    std::vector<std::string> items;
    std::int64_t kernel_epoch = 0;
    if (!py::bind(sig, args, nargs, kwnames, bound) || !py::arg(bound[0], "location", location) ||
        !py::arg(bound[1], "name", name) || !py::arg(bound[2], "index", index) ||
        !py::arg(bound[3], "items", items) || !py::arg(bound[4], "kernel_epoch", kernel_epoch)) {
        return nullptr;
    }
    const ArtifactContext context = make_artifact_context(std::move(location), kernel_epoch);
    Ref result = Ref::steal(PyDict_New());
    if (!result) return nullptr;
    for (const std::string& item : items) {
        // An error raises; success holding no artifact leaves the value None.
        auto read = open_artifact(context, name, index, item);
        if (!read) {
            return py::raise(read.error());
        }
        Ref value = Ref::borrow(Py_None);
        if (*read) {
            bool unreadable = false;
            // nullptr with unreadable set becomes None; nullptr without it carries an exception,
            // raised at the check below.
            value = Ref::steal(open_artifact_value(**read, unreadable));
            if (unreadable) {
                // The file changed under the read: as unreadable as a missing one.
                value = Ref::borrow(Py_None);
            }
        }
        Ref key = Ref::steal(py::to_str(item));
        if (!value || !key || PyDict_SetItem(result.get(), key.get(), value.get()) < 0) {
            return nullptr;
        }
    }
    return result.release();
}

// Writes each item of the dict in its order; a failure stops the loop, and the items written
// before it stay written. items is checked before kernel_epoch is bound, so its type error is
// reported first.
PyObject* write_cached_data(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"write_cached_data", CACHE_PARAMS};
    PyObject* bound[5];
    std::string location;
    std::string name;
    std::string index;
    std::int64_t kernel_epoch = 0;
    if (!py::bind(sig, args, nargs, kwnames, bound) || !py::arg(bound[0], "location", location) ||
        !py::arg(bound[1], "name", name) || !py::arg(bound[2], "index", index)) {
        return nullptr;
    }
    PyObject* items = bound[3];
    if (!PyDict_Check(items)) {
        py::not_an_instance(items, "dict");
        py::add_parameter_note("items");
        return nullptr;
    }
    if (!py::arg(bound[4], "kernel_epoch", kernel_epoch)) {
        return nullptr;
    }
    const ArtifactContext context = make_artifact_context(std::move(location), kernel_epoch);
    // A snapshot of the pairs, so the loop's conversions cannot change what is iterated.
    Ref pairs = Ref::steal(PyDict_Items(items));
    if (!pairs) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_Size(pairs.get()); ++i) {
        PyObject* pair = PyList_GetItem(pairs.get(), i);
        std::string item;
        // A key that is not a string is reported against the items parameter.
        if (!py::arg(PyTuple_GetItem(pair, 0), "items", item)) {
            return nullptr;
        }
        // Lives for one iteration, so the references and views it holds are kept only until this
        // item is written.
        ItemTensors tensors;
        if (!item_tensors(PyTuple_GetItem(pair, 1), tensors)) {
            return nullptr;
        }
        auto written = write_artifact(context, name, index, item, tensors.tensors, tensors.str_keys);
        if (!written) {
            return py::raise(written.error());
        }
    }
    Py_RETURN_NONE;
}

// Each docstring opens with "signature\n--\n\n", the form CPython reads as the function's text
// signature.
constexpr std::array FUNCTIONS{
    py::function<read_cached_data>(
        "read_cached_data",
        "read_cached_data(location, name, index, items, kernel_epoch)\n--\n\n"
        "Read cached data from content-addressed, versioned safetensors artifacts.\n\n"
        "A missing, key-mismatched (stale config or kernel epoch), or unparsable\n"
        "(corrupt) artifact reads as `None` for that item rather than raising."),
    py::function<write_cached_data>(
        "write_cached_data",
        "write_cached_data(location, name, index, items, kernel_epoch)\n--\n\n"
        "Write data to content-addressed safetensors artifacts, one atomic file per item."),
};

bool add_constants(PyObject* module) {
    return py::add_item(module, "KERNEL_EPOCH", PyLong_FromLongLong(KERNEL_EPOCH));
}

}  // namespace

namespace {

// An item's value from its tensors: the "__value__" tensor's value, or nested dicts by "/" paths.
// `value_of(tensor)` returns a new reference, or nullptr with or without an exception set.
template <typename ValueOf>
PyObject* item_value(const std::vector<TensorEntry>& tensors, const ValueOf& value_of) {
    // Otherwise the dict is rebuilt from the paths: tensors "a/b", "a/c" and "d" give {"a": {"b":
    // …, "c": …}, "d": …}.
    if (tensors.size() == 1 && tensors.front().name == VALUE_TENSOR) {
        return value_of(tensors.front());
    }
    Ref root = Ref::steal(PyDict_New());
    if (!root) return nullptr;
    for (const TensorEntry& tensor : tensors) {
        const auto parts = path_components(tensor.name);
        PyObject* dict = root.get();
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            Ref key = Ref::steal(py::to_str(parts[i]));
            if (!key) return nullptr;
            // Borrowed; nullptr with no exception set means the key is absent, and the child stays
            // valid because its parent holds it.
            PyObject* child = PyDict_GetItemWithError(dict, key.get());
            if (child == nullptr) {
                if (PyErr_Occurred()) return nullptr;
                Ref made = Ref::steal(PyDict_New());
                if (!made || PyDict_SetItem(dict, key.get(), made.get()) < 0) return nullptr;
                child = made.get();  // the parent dict holds it now
            } else if (!PyDict_Check(child)) {
                py::not_an_instance(child, "dict");
                return nullptr;
            }
            dict = child;
        }
        // A nullptr from value_of discards the whole result, with or without an exception set.
        Ref value = Ref::steal(value_of(tensor));
        Ref key = Ref::steal(py::to_str(parts.back()));
        if (!value || !key || PyDict_SetItem(dict, key.get(), value.get()) < 0) return nullptr;
    }
    return root.release();
}

}  // namespace

// unreadable starts false, and once a tensor is found unreadable the lambda returns nullptr
// without reading any more.
PyObject* open_artifact_value(const OpenArtifact& artifact, bool& unreadable) {
    Ref numpy = import_numpy();
    if (!numpy) return nullptr;
    unreadable = false;
    return item_value(artifact.tensors(), [&](const TensorEntry& tensor) -> PyObject* {
        return unreadable ? nullptr : open_tensor_value(numpy.get(), artifact, tensor, unreadable);
    });
}

// A dict gives one tensor per leaf, named by its slash path, so an empty top-level dict gives
// none; any other value gives the single "__value__" tensor.
bool item_tensors(PyObject* value, ItemTensors& out) {
    Ref numpy = import_numpy();
    if (!numpy) return false;
    ItemWriter writer(numpy.get(), out);
    if (PyDict_Check(value)) {
        return walk_dict(writer, value);
    }
    return writer.leaf(value, std::string(VALUE_TENSOR));
}

// Registers the two functions and the KERNEL_EPOCH constant under the submodule name "data_io".
bool register_data_io_module(PyObject* top) { return py::add_submodule(top, "data_io", FUNCTIONS, add_constants); }

}  // namespace corvala::kernel
