#pragma once
// Taking the diagram document out of a model's reply, and the label repairs of the render retry.
#include <functional>
#include <string>
#include <string_view>

namespace corvane {

class CorvaneEngine;
class Storage;
struct Diagram;

// The document text inside a reply (json fence, first fence, outermost braces), or "".
std::string extractJSON(std::string_view reply);
// Adds default label offsets to labelled connections; the input unchanged when not repairable.
std::string fixLabels(const std::string& js);
// Removes every connection label and its offsets; the input unchanged when not an object.
std::string stripAllLabels(const std::string& js);

struct Drawing {
  std::string html;   // "" when every attempt failed or there is no renderer
  std::string json;   // the document it was drawn from: as written, or repaired
  bool stored = false;  // false when the diagram was deleted meanwhile
};

// How a drawing is kept: stores it with the document it came from; false when the diagram is gone.
using KeepDrawing = std::function<bool(const std::string& html, const std::string& json)>;

// Draws the document `js` of diagram `d`: as it is, then with label offsets added, then without
// labels, each repair only where it changes the document. The first drawing made is stored on
// the diagram (as it is stored now) with the document it came from, by `keep` where given, and
// given back.
Drawing drawWithRetry(const CorvaneEngine* engine, Storage& storage, const Diagram& d, const std::string& js,
                      const KeepDrawing& keep = {});

}  // namespace corvane
