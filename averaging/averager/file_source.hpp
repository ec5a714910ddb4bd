#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.hpp"
#include "reading/record_reader.hpp"

namespace varnel {

// Reads a file the platform has opened.  Kept apart from the reader, which
// knows only its ByteSource and no system.
class FileSource final : public ByteSource {
public:
    explicit FileSource(platform::Handle file) : file_(file), restartable_(platform::rewind(file)) {}
    long read(char* buffer, std::size_t size) override;
    bool restartable() const override { return restartable_; }
    bool restart() override
    {
        at_ = 0;
        return platform::rewind(file_);
    }
    // How far into the file reading has come, restarts not counted twice.
    std::uint64_t bytes_read() const { return furthest_; }

private:
    platform::Handle file_;
    bool restartable_;
    std::uint64_t at_ = 0;
    std::uint64_t furthest_ = 0;
};

} // namespace varnel
