// Whole-file reads and atomic replacement of files, for cache artifacts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace corvala::kernel {

// Where a whole file is read to: returns storage for `size` bytes, or nullptr when it has none.
using FileAllocator = std::function<std::byte*(std::size_t size)>;

enum class ReadFailure : std::uint8_t {
    unreadable,     // missing, not a regular file, or an I/O error
    out_of_memory,  // the allocator had no storage
};

// A regular file open for reading, with its length as seen at open.
class ReadOnlyFile {
public:
    // Nothing when the path is missing, unreadable or not a regular file. A FIFO at the path is
    // not waited on.
    static std::optional<ReadOnlyFile> open(const std::string& path);

    ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    std::uint64_t size() const { return size_; }
    // Fills `out` from `offset`; false on an I/O error or when the file ends first.
    bool read_at(std::uint64_t offset, std::span<std::byte> out) const;

private:
    ReadOnlyFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Reads the regular file at `path` whole, into one allocation sized from its length. Files that
// grow meanwhile are read up to the length seen at open; files that shrink are unreadable.
std::expected<std::span<std::byte>, ReadFailure> read_whole_file(const std::string& path,
                                                                 const FileAllocator& allocate);

// Writes `size` bytes, the concatenation of `chunks`, to `dir`/`file_name` so that a reader sees
// the old file or the new one, never a part: a temporary ".tmp" + six random alphanumerics is
// created exclusively with mode 0600 in `dir`, set to its final length, written through a 1 MiB
// buffer and moved over the target by an atomic rename (or, over an existing file, an atomic
// exchange and an unlink). No fsync: a power loss may lose the file, a killed process
// leaves at most an unrenamed temporary. On failure the temporary is removed and the error text
// returned.
std::expected<void, std::string> write_file_atomically(const std::string& dir, const std::string& file_name,
                                                       std::span<const std::span<const std::byte>> chunks);

}  // namespace corvala::kernel
