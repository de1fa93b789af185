#pragma once
// The adapters the route table points at: each reads its request, runs one use case of the studio
// and writes the reply. Their rows are in server/routes.cpp.
#include "server/server.h"

namespace corvane {

#define CORVANE_ENDPOINT(name) \
  void name(Studio& studio, const httplib::Request& req, httplib::Response& res, const Params& params)

// diagram_endpoints.cpp
CORVANE_ENDPOINT(listDiagrams);
CORVANE_ENDPOINT(createDiagram);
CORVANE_ENDPOINT(readDiagram);
CORVANE_ENDPOINT(changeDiagram);
CORVANE_ENDPOINT(deleteDiagram);
CORVANE_ENDPOINT(exportDrawing);
CORVANE_ENDPOINT(diagramHistory);
CORVANE_ENDPOINT(listFolders);
CORVANE_ENDPOINT(listVersions);
CORVANE_ENDPOINT(readVersion);
CORVANE_ENDPOINT(restoreVersion);
CORVANE_ENDPOINT(editDocument);
// config_endpoints.cpp
CORVANE_ENDPOINT(listConfigs);
CORVANE_ENDPOINT(createConfig);
CORVANE_ENDPOINT(updateConfig);
CORVANE_ENDPOINT(activateConfig);
CORVANE_ENDPOINT(testConnection);
CORVANE_ENDPOINT(deleteConfig);
// chat_endpoint.cpp
CORVANE_ENDPOINT(sendChat);
// attachment_endpoint.cpp
CORVANE_ENDPOINT(readAttachment);
// routes.cpp
CORVANE_ENDPOINT(methodNotAllowed);  // 405 with an empty text body
CORVANE_ENDPOINT(emptyReply);        // 200 with no body: only the cross-origin headers

#undef CORVANE_ENDPOINT

// Lets go of the replies kept encoded for a busy spell (diagram_endpoints.cpp).
void releaseKeptReplies();
// Lists whose drawings and documents hold more bytes than this are streamed instead of kept.
void keepListsUpTo(size_t bytes);

}  // namespace corvane
