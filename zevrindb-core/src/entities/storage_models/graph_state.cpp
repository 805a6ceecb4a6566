/*
 * Saves and restores a graph's node positions and its view as JSON. Each type has one shape that
 * serves both writing and reading, so a key changed there changes in both directions at once.
 */
#include "zevrindb/core/entities/storage_models/graph_state.hpp"

#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/json/string_map.hpp"

namespace zevrindb::core {

namespace {

// Both coordinates are required, so a position has no partial form.
constexpr auto kNodePositionShape = json::record("NodePosition",                         //
                                                 json::required("x", &NodePosition::x),  //
                                                 json::required("y", &NodePosition::y));

constexpr auto kViewportShape = json::record("Viewport",                         //
                                             json::required("x", &Viewport::x),  //
                                             json::required("y", &Viewport::y),  //
                                             json::required("zoom", &Viewport::zoom));

// The viewport is nullable, so a state can exist without one, whereas node_positions is defaulted.
// A viewport that is present needs all three of its own keys.
constexpr auto kGraphStateShape = json::record("GraphState",                                                    //
                                               json::defaulted("node_positions", &GraphState::node_positions),  //
                                               json::nullable("viewport", &GraphState::viewport));

}  // namespace

void write_json(json::Writer& w, const NodePosition& position) { json::write_record(w, position, kNodePositionShape); }
void read_json(json::Reader& r, NodePosition& position) { json::read_record(r, position, kNodePositionShape); }
void write_json(json::Writer& w, const Viewport& viewport) { json::write_record(w, viewport, kViewportShape); }
void read_json(json::Reader& r, Viewport& viewport) { json::read_record(r, viewport, kViewportShape); }
// Neither direction checks coordinates or zoom here; the values pass between the JSON and the
// struct through the shape alone.
void write_json(json::Writer& w, const GraphState& state) { json::write_record(w, state, kGraphStateShape); }
void read_json(json::Reader& r, GraphState& state) { json::read_record(r, state, kGraphStateShape); }

}  // namespace zevrindb::core
