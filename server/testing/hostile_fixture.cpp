/*
 * Helpers for tests that load a server over loopback and then judge how it copes. Some build raw
 * HTTP/1.1 requests as strings for a RawClient to send, and others read the answer or its absence.
 * The kernel's socket diagnostics show the server's side of a connection, which no HTTP answer
 * would reveal. Timing helpers turn measured answers into a median and a bound to compare with.
 * The rest prepare surroundings: a stored file, a separate network namespace, a database locked
 * against writers.
 */
#include "testing/hostile_fixture.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "http/http.hpp"

namespace plavo_sync::testing {

std::string prelogin_request() {
  const std::string body = R"({"email":"bystander@example.org"})";
  return "POST /v1/auth/prelogin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// An answer without a line break comes back whole, since find then gives npos; an empty one stays
// empty, so it matches no status.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

namespace {

// A request to the kernel's socket diagnostics for the IPv4 TCP sockets in `states` (a
// bit per state): one socket, named in its id, or with NLM_F_DUMP every one.
struct DiagRequest {
  // The header has to come first: the struct is sent as it lies in memory, as one netlink message.
  nlmsghdr head;
  inet_diag_req_v2 req;
};
DiagRequest diag_request(std::uint32_t states, std::uint16_t flags) {
  // Zeroed first, so fields not set below, the socket id among them, ask for nothing in
  // particular.
  DiagRequest ask{};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = flags;
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = states;
  return ask;
}

}  // namespace

// Looks up one connection from the server's side, so the server's port is the source and the
// client's own port and address are the destination. Gives nullopt when the lookup fails or the
// kernel knows no such socket.
std::optional<ServerEnd> server_end(int server_port, const RawClient& client) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &size);
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  DiagRequest ask = diag_request(~0u, NLM_F_REQUEST);
  ask.req.id.idiag_sport = htons(static_cast<std::uint16_t>(server_port));
  // Already in network byte order, as getsockname delivers it, so unlike the server's port it is
  // not converted.
  ask.req.id.idiag_dport = local.sin_port;
  ask.req.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  ask.req.id.idiag_dst[0] = local.sin_addr.s_addr;
  // The caller has no cookie from an earlier lookup; this value tells the kernel to match on
  // addresses and ports alone.
  ask.req.id.idiag_cookie[0] = ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  alignas(nlmsghdr) char answer[8192];
  const bool asked = ::send(fd, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask);
  const ssize_t n = asked ? ::recv(fd, answer, sizeof answer, 0) : -1;
  ::close(fd);
  const auto* head = reinterpret_cast<const nlmsghdr*>(answer);
  // The length is tested first: after a failed send or recv n is -1 and the buffer holds nothing
  // to read. A socket that is not found is answered with an error message, which the type test
  // turns away.
  if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) || head->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
    return std::nullopt;
  }
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
  return ServerEnd{found->idiag_rqueue, found->idiag_wqueue};
}

// A failed lookup counts as not read, so a caller polling this goes on waiting instead of taking
// silence for success.
bool server_read_all(int server_port, const RawClient& client) {
  const auto end = server_end(server_port, client);
  return end && end->unread == 0;
}

// Counts the server's ends of its IPv4 connections, including those the client has closed but the
// server has not. A listening socket is in neither state and is left out. The result is 0 as well
// when the diagnostics socket cannot be opened.
std::size_t server_connections(int server_port) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return 0;
  // The mask has a bit per state number: established is 1 and close-wait is 8, so the mask is
  // 0x102.
  const DiagRequest ask = diag_request((1u << TCP_ESTABLISHED) | (1u << TCP_CLOSE_WAIT), NLM_F_REQUEST | NLM_F_DUMP);
  std::size_t held = 0;
  if (::send(fd, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
    alignas(nlmsghdr) char answer[32768];
    // A dump can arrive in several datagrams, each with several messages, so reading goes on until
    // the kernel marks the end or reports an error.
    for (bool done = false; !done;) {
      ssize_t n = ::recv(fd, answer, sizeof answer, 0);
      if (n <= 0) break;
      for (auto* head = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(head, static_cast<unsigned>(n));
           head = NLMSG_NEXT(head, n)) {
        if (head->nlmsg_type == NLMSG_DONE || head->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
        // The dump covers other programs' sockets too. Comparing the source port also drops the
        // client's end of each loopback connection, which has the server's port as its
        // destination.
        if (found->id.idiag_sport == htons(static_cast<std::uint16_t>(server_port))) ++held;
      }
    }
  }
  ::close(fd);
  return held;
}

std::string devices_request(const std::string& token) {
  return "GET /v1/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n";
}

std::string push_request(const Account& who, const std::string& body, bool keep_alive) {
  return "POST /v1/sync/records HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + who.access +
         (keep_alive ? "\r\n" : "\r\nConnection: close\r\n") + "Content-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string push_request(const Account& who, const json& records, bool keep_alive) {
  return push_request(who, json{{"records", records}}.dump(), keep_alive);
}

json record_item(const Account& who, const std::string& id, std::int64_t base, const Bytes& ciphertext, bool deleted) {
  return json{{"record_id", id}, {"base_version", base}, {"key_id", b64(who.key_id)},
              {"ciphertext", b64(ciphertext)}, {"deleted", deleted}};
}

// Announces a body of kRecordsBodyLimit bytes but sends just its first, so the server is left
// waiting for the rest.
std::string held_push(const Account& who) {
  return "POST /v1/sync/records HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + who.access +
         "\r\nContent-Length: " + std::to_string(kRecordsBodyLimit) + "\r\n\r\n{";
}

// The read comes first because it is what notices a close; silence for 100 ms on a connection
// still open means the server is waiting.
bool waits_for_its_body(RawClient& c) { return c.read_until_closed(100ms).empty() && !c.closed(); }

// Runs body in a new network namespace and returns an empty string, or the reason it could not be
// set up, in which case body never ran.
std::string in_network_of_its_own(const std::vector<std::string>& prefixes, const std::function<void()>& body) {
  std::string refused;
  // unshare moves only the calling thread, so a thread of its own keeps the rest of the process in
  // its old network. The shell started below, and threads or processes that body starts, inherit
  // the new one.
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      refused = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return;
    }
    // Binding an address of a route that is local only, not one of an interface, takes
    // the namespace's own leave to bind addresses that are not there.
    std::string command = "ip link set lo up && echo 1 > /proc/sys/net/ipv6/ip_nonlocal_bind";
    for (const std::string& p : prefixes) command += " && ip -6 route add local " + p + " dev lo";
    if (std::system((command + " 2>&1").c_str()) != 0) {
      refused = "cannot set up loopback: " + command;
      return;
    }
    body();
  });
  // The join also makes it sound to read refused without a lock.
  t.join();
  return refused;
}
bool refused_as_busy(RawClient& c) {
  const std::string answer = c.read_until_closed(2s);
  return status_line(answer) == "HTTP/1.1 503 Service Unavailable" && answer.find("Retry-After: 1\r\n") != std::string::npos;
}

// Goes through the whole upload: ask for a link, put the bytes there, then report completion. The
// id is returned even if a step fails; the failed expectation marks the test.
std::string stored_file(const ServerProcess& server, const Account& a, const Bytes& sealed) {
  const std::string file_id = hex(random_bytes(16));
  const json link = server.post("/v1/files/" + file_id + "/upload",
                                json{{"size", sealed.size()}, {"key_id", b64(a.key_id)}}, a.access)
                        .json_body()["link"];
  EXPECT_TRUE(link.is_object());
  // EXPECT_TRUE does not stop the function, and indexing a link that is no object would fail.
  if (!link.is_object()) return file_id;
  EXPECT_EQ(server.put_raw(link["url"], sealed, "", "application/octet-stream").status, 200);
  EXPECT_EQ(server.post("/v1/files/" + file_id + "/complete", json::object(), a.access).status, 204);
  return file_id;
}

std::string upload_path(const ServerProcess& server, const Account& owner, std::int64_t size) {
  const json link = server.post("/v1/files/" + hex(random_bytes(16)) + "/upload",
                                json{{"size", size}, {"key_id", b64(owner.key_id)}}, owner.access)
                        .json_body()["link"];
  EXPECT_TRUE(link.is_object());
  if (!link.is_object()) return "/store/none";
  const std::string url = link["url"];
  return url.substr(url.find("/store/"));
}

bool answered_within_5s(int port, const std::filesystem::path& ca, const std::string& from,
                        const std::string& request, const char* status) {
  // Started before connecting, so the handshake counts: 1 s to connect and 4.5 s to read fails,
  // though the read alone kept within its 5 s.
  const auto begin = Clock::now();
  RawClient c(port, ca, from);
  if (!c.secured() || !c.send(request)) return false;
  const std::string answer = c.read_until_closed(5s);
  return answer.starts_with(status) && Clock::now() - begin <= 5s;
}

std::chrono::milliseconds median_of(std::vector<std::chrono::milliseconds> times, std::size_t asked) {
  // Requests without an answer are entered as the longest possible time. With 5 asked and answers
  // of 10, 20 and 30 ms the median is 30 ms; with only two answers it is max, shown as unanswered.
  // asked must be above 0.
  times.resize(asked, std::chrono::milliseconds::max());
  std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(asked / 2), times.end());
  return times[asked / 2];
}

std::string shown(std::chrono::milliseconds t) {
  return t == std::chrono::milliseconds::max() ? "unanswered" : std::to_string(t.count()) + " ms";
}

// A floor of 100 ms gives a bound of 450 ms. The floor must be a measured time, as doubling max
// would overflow.
std::chrono::milliseconds bound_from_floor(std::chrono::milliseconds floor) { return 2 * floor + 250ms; }

// Counts the processors this thread may run on, not those of the machine: pinned to 2 of 16 it
// gives 2. If the kernel will not say, it assumes 1.
int processors_here() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

std::chrono::milliseconds bound_beside(std::chrono::milliseconds floor, std::chrono::milliseconds read_beside) {
  // An unanswered read (counted as longer than any) bounds nothing; the checks count answers.
  if (read_beside == std::chrono::milliseconds::max()) return read_beside;
  // With a floor of 100 ms and a read of 40 ms beside it, the bound is 490 ms.
  return bound_from_floor(floor) + read_beside;
}

HeldDatabase::HeldDatabase(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    // Lets the BEGIN below wait up to 5 s for a writer already at work instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
    // IMMEDIATE takes the write lock now, where a plain BEGIN would wait for the first statement
    // that needs it. Other connections cannot write until this object is destroyed.
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }
HeldDatabase::~HeldDatabase() {
    // Nothing was written, so the rollback serves only to release the lock before closing.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

}  // namespace plavo_sync::testing
