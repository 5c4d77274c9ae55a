// New NumPy arrays whose data starts at a chosen offset from a 64-byte boundary, so that bytes
// copied in from a file offset with the same offset are copied line by line: the kernel's copy
// into user memory is much slower when source and destination sit differently within their
// cache lines.
#pragma once

#include <cstddef>
#include <span>

#include "ext/py/numpy.h"

namespace corvala::py {

// An empty array of `descr` (stolen) and `dims` that owns its data, whose address is congruent to
// `residue` modulo 64 when `residue` is a multiple of `element_size` (else to 0, so that the
// elements stay aligned). New reference, or nullptr with the exception set.
PyObject* empty_array_placed(PyArray_Descr* descr, std::span<const npy_intp> dims, std::size_t residue,
                             std::size_t element_size);

}  // namespace corvala::py
