// Where every request goes. Rows are tried in order; the first whose method ("*": any) and path
// pattern match runs. Paths are cleaned before they get here, and every request has passed the
// Host/Origin guard. Rows under /api/ carry the cross-origin headers and answer OPTIONS
// themselves (Server::Dispatch).
//
// Some rows keep long-standing behaviour that the page and scripts rely on: an action served
// whatever the method, a read served for any method but PUT and DELETE, an identifier followed by
// any further segments.
#include <httplib.h>

#include "server/endpoints.h"

namespace corvane {

void methodNotAllowed(Studio&, const httplib::Request&, httplib::Response& res, const Params&) {
  plainError(res, 405);
}

void emptyReply(Studio&, const httplib::Request&, httplib::Response& res, const Params&) { res.status = 200; }

namespace {

constexpr Route<Action> kRoutes[] = {
    {"GET", "/api/diagrams", listDiagrams},
    {"POST", "/api/diagrams", createDiagram},
    {"*", "/api/diagrams", methodNotAllowed},
    {"*", "/api/diagrams/{id}/export", exportDrawing},
    {"*", "/api/diagrams/{id}/messages", diagramHistory},
    {"GET", "/api/diagrams/{id}/versions", listVersions},
    {"GET", "/api/diagrams/{id}/versions/{n}", readVersion},
    {"POST", "/api/diagrams/{id}/versions/{n}/restore", restoreVersion},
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
