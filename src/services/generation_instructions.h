#pragma once

#include <string_view>

namespace corvane {

// The system prompt sent with every provider request, byte for byte the same each time: it defines
// the diagram document in its five types and the rules that keep a drawing readable.
extern const std::string_view generationInstructions;

}  // namespace corvane
