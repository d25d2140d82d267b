#pragma once

// The error domain and codes of the SSH transport. The session controller
// stops retrying on 1, 1006 and 1008; every other code may succeed on a retry.
// Code 1 is a session ended on purpose: by the host-key check, by the
// server's shell, which ended on its own (`exit`, a forced command), or by
// the server, which refused to open the shell (its channel, pseudo-terminal
// or program).
inline constexpr const char* HalvexCoreErrorDomain = "Halvex.Core";

enum HalvexCoreErrorCode : long {
    HalvexCoreErrorHostKeyRefused = 1,    // the delegate refused the server's host key
    HalvexCoreErrorShellEnded = 1,        // a shell channel was ended by the server
    HalvexCoreErrorShellRefused = 1,      // the server refused to open a shell channel
    HalvexCoreErrorConnect = 1001,        // name resolution, socket connect, time-out
    HalvexCoreErrorProxy = 1002,          // the proxy failed or refused the target
    HalvexCoreErrorProtocol = 1003,       // SSH handshake failed or the connection broke
    HalvexCoreErrorChannel = 1004,        // a channel could not be opened or broke
    HalvexCoreErrorForward = 1005,        // a remote forward request failed
    HalvexCoreErrorAuthentication = 1006, // authentication failed
    HalvexCoreErrorConfiguration = 1008,  // settings or keys that no retry can fix
};
