// The server's own TLS certificates: a CA and a server certificate signed by it, made with
// OpenSSL in a directory the caller names, or reused from there while they are still good.
#pragma once

#include <chrono>
#include <filesystem>

namespace plavo_sync {

struct CertFiles {
  std::filesystem::path ca;      // ca.pem: what a client trusts
  std::filesystem::path cert;    // server.pem
  std::filesystem::path key;     // server.key, mode 0600
  bool made = false;             // false when the files already there were reused
};

// How long a made pair lives, and how much of that must be left for it to be reused: a
// client reads ca.pem once when it starts, so a start must not hand out a pair about to die.
inline constexpr std::chrono::hours kCertLifetime{48};
inline constexpr std::chrono::hours kCertMinRemaining{12};

// Reuses DIR/ca.pem, DIR/server.pem and DIR/server.key when they parse, belong together
// (the server certificate is signed by the CA and matches the key) and are valid from `now`
// for at least kCertMinRemaining; otherwise makes a fresh pair (EC P-256, SAN IP:127.0.0.1,
// IP:::1 and DNS:localhost, valid kCertLifetime). Throws std::runtime_error when it cannot.
CertFiles ensure_certificates(const std::filesystem::path& dir,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace plavo_sync
