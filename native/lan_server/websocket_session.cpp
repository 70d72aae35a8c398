/*
 * Instantiates the session template over tcp_stream once, matching the header's extern
 * declaration.
 */
#include "lan_server/websocket_session.h"

#include "lan_server/websocket_session_impl.h"

namespace tambrel::lan_server::detail {

template class BasicWebSocketSession<boost::beast::tcp_stream>;

}  // namespace tambrel::lan_server::detail
