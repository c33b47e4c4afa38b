#pragma once

namespace kitchen {

// The socket of a connection that this process accepted, found by its local and remote ports;
// -1 when there is none. cpp-httplib 0.11 tells its handlers a connection's addresses but not
// its socket, which a held reply needs to see its client hang up.
int connectionSocket(int localPort, int remotePort);

}  // namespace kitchen
