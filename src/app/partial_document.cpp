#include "app/partial_document.h"

#include <vector>

namespace corvane {

namespace {

// Where the document begins: the first "{" after the first fence, or at the start of a reply
// that is the document alone. Braces in prose before a fence are not taken for it.
size_t documentStart(std::string_view reply) {
  size_t fence = reply.find("```");
  if (fence != std::string_view::npos) return reply.find('{', fence + 3);
  size_t first = reply.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && reply[first] == '{') return first;
  return std::string_view::npos;
}

}  // namespace

std::string partialDocument(std::string_view reply) {
  const size_t start = documentStart(reply);
  if (start == std::string_view::npos) return {};
  std::string_view text = reply.substr(start);

  // The open containers, and the last place where the text so far can be closed into a document
  // holding only complete items, with the closers it then needs.
  std::vector<char> open;
  size_t cut = 0;
  std::string closers;
  bool itemSeen = false;
  bool inString = false, escaped = false;
  auto closersFor = [&](size_t depth) {
    std::string c;
    for (size_t i = depth; i-- > 0;) c += open[i] == '{' ? '}' : ']';
    return c;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (ch == '\\') escaped = true;
      else if (ch == '"') inString = false;
      continue;
    }
    switch (ch) {
      case '"': inString = true; break;
      case '{':
      case '[': open.push_back(ch); break;
      case '}':
      case ']':
        if (open.empty()) return {};  // not JSON after all
        open.pop_back();
        // The whole document is there: its drawing is the final one, made once the reply ends.
        if (open.empty()) return {};
        // An item of a top-level list, or a top-level member's value, has just ended.
        if (open.size() <= 2 && open[0] == '{' && (open.size() == 1 || open[1] == '[')) {
          cut = i + 1;
          closers = closersFor(open.size());
          itemSeen = itemSeen || open.size() == 2;
        }
        break;
      case ',':
        // The scalar before the comma (a member like "schema_version": 1) is complete.
        if (open.size() == 1 && open[0] == '{') {
          cut = i;
          closers = "}";
        } else if (open.size() == 2 && open[0] == '{' && open[1] == '[') {
          cut = i;
          closers = "]}";
          itemSeen = true;
        }
        break;
      default: break;
    }
  }
  if (!itemSeen || cut == 0) return {};
  return std::string(text.substr(0, cut)) + closers;
}

}  // namespace corvane
