#pragma once

#include "tidewire/bytes.hpp"
#include "tidewire/capabilities.hpp"
#include "tidewire/error.hpp"

namespace tidewire {

// The DATA TYPES request: the client's capabilities and how it wants every
// data type represented.
struct DataTypesMessage {
  static Result<Bytes> build_request(const Capabilities& caps, bool large_sdu);
};

}  // namespace tidewire
