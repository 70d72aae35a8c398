#pragma once

#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/file_system.h"

namespace tambrel::persistence {

// The whole content of one file, held for as long as the object lives.
//
// From the machine's own file system (base::default_file_system) the file is mapped read-only:
// a load reads the bytes where the kernel's page cache holds them, with no copy and no fresh
// memory to fault in (reading a large graph file into a vector cost more than the load's
// digests). Its pages are mapped as the load first reads them, on the threads that walk the
// file's parts side by side, rather than all at once on the thread that opens it. Our own
// writers never write a file in place (they write a temporary and rename it over), so the
// mapped bytes stay as they were while they are held. From any other file system (the test
// fakes) the bytes are read into memory.
class FileBytes {
public:
    virtual ~FileBytes() = default;
    [[nodiscard]] virtual base::ByteView bytes() const = 0;
};

// The bytes of the file at `path` in `fs`. Throws FileSystemError as the file system's read
// does (not found, unreadable).
[[nodiscard]] std::unique_ptr<FileBytes> readFileBytes(base::FileSystem& fs,
                                                       const std::string& path);

// Bytes already in memory, held as a FileBytes.
[[nodiscard]] std::unique_ptr<FileBytes> heldFileBytes(base::Bytes bytes);

}  // namespace tambrel::persistence
