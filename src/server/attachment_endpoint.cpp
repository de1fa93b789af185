// GET /api/diagrams/<id>/attachments/<file>: one attachment of a diagram's chat, for the page's
// chips and thumbnails.
#include <httplib.h>

#include "server/endpoints.h"
#include "support/file.h"

namespace corvane {

void readAttachment(Studio& studio, const httplib::Request&, httplib::Response& res, const Params& p) {
  std::string_view file = p["file"];
  std::string path = studio.diagrams.AttachmentPath(std::string(p["id"]), file);
  if (path.empty()) return plainError(res, 404);
  auto data = readWholeFile(path);
  if (!data) return plainError(res, 404);
  std::string_view ext = file.substr(file.rfind('.'));
  std::string_view type = ext == ".png"    ? "image/png"
                          : ext == ".jpg"  ? "image/jpeg"
                          : ext == ".webp" ? "image/webp"
                          : ext == ".gif"  ? "image/gif"
                                           : "text/plain; charset=utf-8";
  res.status = 200;
  noSniff(res);
  // Named by content: the same name always holds the same bytes.
  res.set_header("Cache-Control", "private, max-age=31536000, immutable");
  res.set_content(std::move(*data), std::string(type));
}

}  // namespace corvane
