#pragma once
// The diagram document of a reply still being written, as far as it can be drawn.
#include <string>
#include <string_view>

namespace corvane {

// The document begun in `reply` (after a ``` fence, or a reply that starts with "{"), closed after
// its last complete element or link: an item of a top-level list still being written is left
// out, as is a top-level member still being written. "" while no item of a list is complete, and
// "" once the document is complete: that one is drawn as the final drawing when the reply ends (a
// draft of it would only hold the final drawing up).
std::string partialDocument(std::string_view reply);

}  // namespace corvane
