#pragma once

// The layout of one schema graph: where its nodes were placed and the last
// pan and zoom. Coordinates are the front-end's; nothing is checked.
//
// JSON: "node_positions" (an object, written in ascending byte order of the
// node ids) then "viewport" (null when absent); both always written. Numbers
// read as doubles (120 reads as 120.0 and is written so). A node id given
// twice keeps the later position. NodePosition and Viewport need all their
// members.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

struct NodePosition {
  double x = 0;
  double y = 0;

  friend bool operator==(const NodePosition&, const NodePosition&) = default;
};

struct Viewport {
  double x = 0;
  double y = 0;
  double zoom = 0;

  friend bool operator==(const Viewport&, const Viewport&) = default;
};

struct GraphState {
  std::map<std::string, NodePosition, std::less<>> node_positions;
  std::optional<Viewport> viewport;

  friend bool operator==(const GraphState&, const GraphState&) = default;
};

void write_json(json::Writer& w, const NodePosition& position);
void read_json(json::Reader& r, NodePosition& position);
void write_json(json::Writer& w, const Viewport& viewport);
void read_json(json::Reader& r, Viewport& viewport);
void write_json(json::Writer& w, const GraphState& state);
void read_json(json::Reader& r, GraphState& state);

}  // namespace zevrindb::core
