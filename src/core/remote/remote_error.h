#pragma once
// What the remote sessions throw besides std::runtime_error: a transfer stopped because
// the caller's progress callback asked for it.

#include <stdexcept>

namespace qvl {

class TransferCancelled : public std::runtime_error {
public:
    TransferCancelled() : std::runtime_error("cancelled") {}
};

} // namespace qvl
