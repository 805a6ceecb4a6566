#pragma once

#include "connection/inner.hpp"
#include "tidewire/config.hpp"
#include "tidewire/error.hpp"

namespace tidewire {

// The connect exchange: CONNECT out; ACCEPT, REFUSE, REDIRECT or RESEND back.
Status send_connect_packet(detail::SharedState& state, const Config& config);

// Turns an open transport into a ready session, step by step.
Status perform_handshake(detail::SharedState& state, const Config& config);

}  // namespace tidewire
