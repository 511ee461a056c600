#pragma once
// What the editor offers agents: twelve tools and two resources, with the names,
// descriptions, tiers and input schemas agents see. Built afresh on every call, so the
// adjustment names and mask kinds in the descriptions always follow their tables.

#include <string>
#include <vector>

#include "MCP/Tools/ToolModel.h"

namespace vesk::editor_mcp {

struct VeskMCPCatalog {
    static std::vector<mcp::MCPToolDescriptor> tools();
    // "vesk://recipe", then "vesk://selection".
    static std::vector<mcp::MCPResourceDescriptor> resources();

    // The mask kinds' raw values in declaration order, joined by ", ".
    static std::string kindsText();
    // Every adjustment descriptor's name sorted by bytes, joined by ", ".
    static std::string namesText();
};

} // namespace vesk::editor_mcp
