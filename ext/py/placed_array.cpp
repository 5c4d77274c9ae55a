#include "ext/py/placed_array.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace corvala::py {

namespace {

constexpr std::size_t LINE = 64;

// Stored just before each block: what free and realloc need.
struct BlockHeader {
    void* base;
    std::size_t size;
};

// Where the next block starts within its line. Only the thread that creates an array through
// empty_array_placed sets it, around that one allocation.
thread_local std::size_t next_residue = 0;

void* allocate(std::size_t size, std::size_t residue) {
    if (size > SIZE_MAX - sizeof(BlockHeader) - 2 * LINE) return nullptr;
    void* base = std::malloc(size + sizeof(BlockHeader) + 2 * LINE);
    if (base == nullptr) return nullptr;
    const auto first = reinterpret_cast<std::uintptr_t>(base) + sizeof(BlockHeader);
    const std::uintptr_t data = ((first - residue + LINE - 1) & ~std::uintptr_t{LINE - 1}) + residue;
    const BlockHeader header{base, size};
    std::memcpy(reinterpret_cast<void*>(data - sizeof(BlockHeader)), &header, sizeof header);
    return reinterpret_cast<void*>(data);
}

BlockHeader header_of(void* block) {
    BlockHeader header;
    std::memcpy(&header, static_cast<std::byte*>(block) - sizeof(BlockHeader), sizeof header);
    return header;
}

void* handler_malloc(void*, std::size_t size) { return allocate(size, next_residue); }

void* handler_calloc(void*, std::size_t count, std::size_t element_size) {
    std::size_t size = 0;
    if (__builtin_mul_overflow(count, element_size, &size)) return nullptr;
    void* block = allocate(size, next_residue);
    if (block != nullptr) std::memset(block, 0, size);
    return block;
}

void* handler_realloc(void*, void* block, std::size_t new_size) {
    void* moved = allocate(new_size, 0);
    if (moved == nullptr || block == nullptr) return moved;
    const BlockHeader header = header_of(block);
    std::memcpy(moved, block, header.size < new_size ? header.size : new_size);
    std::free(header.base);
    return moved;
}

void handler_free(void*, void* block, std::size_t) {
    if (block != nullptr) std::free(header_of(block).base);
}

PyDataMem_Handler HANDLER = {
    "corvala_placed", 1, {nullptr, handler_malloc, handler_calloc, handler_realloc, handler_free}};

// Arrays hold a reference to the handler's capsule, so the one capsule lives as long as they do.
PyObject* handler_capsule() {
    static PyObject* const capsule = PyCapsule_New(&HANDLER, "mem_handler", nullptr);
    return capsule;
}

}  // namespace

PyObject* empty_array_placed(PyArray_Descr* descr, std::span<const npy_intp> dims, std::size_t residue,
                             std::size_t element_size) {
    PyObject* capsule = handler_capsule();
    if (capsule == nullptr) {
        Py_DECREF(descr);
        return nullptr;
    }
    PyObject* previous = PyDataMem_SetHandler(capsule);
    if (previous == nullptr) {
        Py_DECREF(descr);
        return nullptr;
    }
    // An offset that would misalign the elements is not taken.
    next_residue = element_size != 0 && residue % element_size == 0 ? residue % LINE : 0;
    PyObject* array = PyArray_Empty(static_cast<int>(dims.size()), const_cast<npy_intp*>(dims.data()), descr, 0);
    next_residue = 0;
    PyObject* restored = PyDataMem_SetHandler(previous);
    Py_DECREF(previous);
    if (restored == nullptr) {
        Py_XDECREF(array);
        return nullptr;
    }
    Py_DECREF(restored);
    return array;
}

}  // namespace corvala::py
