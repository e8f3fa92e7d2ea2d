// tavlin-run --serve: the session served to pages in the browser over HTTP
// and one WebSocket each, on the host's own thread.
#pragma once

#include "../run/runner.hpp"
#include "hub.hpp"

namespace tavlin_serve {

// Serves the session until SIGINT or SIGTERM; the exit status: 0 when it
// ended so, 1 when it could not listen (said on standard error).
int serve(tavlin_run::Session &session, Hub &hub, const tavlin_run::Options &options);

// The token of a run: 32 hex digits from the system's random source.
std::string make_token();

}  // namespace tavlin_serve
