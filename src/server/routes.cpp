// Where every request goes. Rows are tried in order; the first whose method ("*": any) and path
// pattern match runs. Paths are cleaned before they get here, and every request has passed the
// Host/Origin guard. Rows under /api/ carry the cross-origin headers and answer OPTIONS
// themselves (Server::Dispatch).
//
// Some rows keep long-standing behaviour that the page and scripts rely on: an action served
// whatever the method, a read served for any method but PUT and DELETE, an identifier followed by
// any further segments.
#include <httplib.h>

#include <string>
#include <string_view>

#include "server/endpoints.h"

namespace corvane {

void methodNotAllowed(Studio&, const httplib::Request&, httplib::Response& res, const Params&) {
  plainError(res, 405);
}

void emptyReply(Studio&, const httplib::Request&, httplib::Response& res, const Params&) { res.status = 200; }

namespace {

// A path that serves some methods refuses the others with 405 and says which it serves, and
// changes nothing. Without such a row, a path under a diagram would fall through to the rows that
// take any further segments, where a DELETE deletes the diagram and a PUT renames it.
template <const std::string_view& allowed>
void onlyServes(Studio&, const httplib::Request&, httplib::Response& res, const Params&) {
  plainError(res, 405);
  res.set_header("Allow", std::string(allowed));
}
constexpr std::string_view kGet = "GET";
constexpr std::string_view kPost = "POST";
constexpr std::string_view kPut = "PUT";

// A path below one that the studio serves, which itself serves nothing.
void noSuchPath(Studio&, const httplib::Request&, httplib::Response& res, const Params&) { plainError(res, 404); }

constexpr Route<Action> kRoutes[] = {
    {"GET", "/api/diagrams", listDiagrams},
    {"POST", "/api/diagrams", createDiagram},
    {"*", "/api/diagrams", methodNotAllowed},
    {"*", "/api/diagrams/{id}/export", exportDrawing},
    {"*", "/api/diagrams/{id}/messages", diagramHistory},
    // Paths added under a diagram: each with its methods, then the refusal of every other
    // method, then a refusal of whatever lies deeper, all before the rows that take any segments.
    {"GET", "/api/diagrams/{id}/versions", listVersions},
    {"*", "/api/diagrams/{id}/versions", onlyServes<kGet>},
    {"GET", "/api/diagrams/{id}/versions/{n}", readVersion},
    {"*", "/api/diagrams/{id}/versions/{n}", onlyServes<kGet>},
    {"POST", "/api/diagrams/{id}/versions/{n}/restore", restoreVersion},
    {"*", "/api/diagrams/{id}/versions/{n}/restore", onlyServes<kPost>},
    {"*", "/api/diagrams/{id}/versions/{rest...}", noSuchPath},
    {"GET", "/api/diagrams/{id}/attachments/{file}", readAttachment},
    {"*", "/api/diagrams/{id}/attachments/{file}", onlyServes<kGet>},
    {"*", "/api/diagrams/{id}/attachments/{file}/{rest...}", noSuchPath},
    {"PUT", "/api/diagrams/{id}/document", editDocument},
    {"*", "/api/diagrams/{id}/document", onlyServes<kPut>},
    {"*", "/api/diagrams/{id}/document/{rest...}", noSuchPath},
    {"PUT", "/api/diagrams/{id}/{rest...}", changeDiagram},
    {"DELETE", "/api/diagrams/{id}/{rest...}", deleteDiagram},
    {"*", "/api/diagrams/{id}/{rest...}", readDiagram},

    {"*", "/api/folders", listFolders},

    {"*", "/api/chat", sendChat},

    {"GET", "/api/configs", listConfigs},
    {"POST", "/api/configs", createConfig},
    {"*", "/api/configs", methodNotAllowed},
    {"POST", "/api/configs/{id}/active", activateConfig},
    {"*", "/api/configs/{id}/active", emptyReply},
    {"*", "/api/configs/test", testConnection},
    {"PUT", "/api/configs/{id}", updateConfig},
    {"DELETE", "/api/configs/{id}/{rest...}", deleteConfig},
    {"*", "/api/configs/{id}/{rest...}", emptyReply},

    // Everything else is the page, or not found.
    {"*", "/{path...}", servePage},
};

}  // namespace

std::span<const Route<Action>> routeTable() { return kRoutes; }

}  // namespace corvane
