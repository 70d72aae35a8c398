/*
 * Compiles the connection template once for Beast's TCP stream, matching the header's extern
 * declaration.
 */
#include "lan_server/http_connection.h"

#include "lan_server/http_connection_impl.h"

namespace tambrel::lan_server::detail {

template class BasicHttpConnection<boost::beast::tcp_stream>;

}  // namespace tambrel::lan_server::detail
