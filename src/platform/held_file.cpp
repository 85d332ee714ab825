// What HeldFile does alike on every backend: a move hands the held handle over, and the moved-from
// object holds nothing. Opening, reading and closing are the backends'.
#include <utility>

#include "platform/platform.h"

namespace platform {

HeldFile::HeldFile(HeldFile&& other) noexcept : m_handle(other.m_handle), m_path(std::move(other.m_path)) {
    other.m_handle = kNone;
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = other.m_handle;
        m_path = std::move(other.m_path);
        other.m_handle = kNone;
    }
    return *this;
}

}  // namespace platform
