// The tests' HTTP/1.1 server: POSIX sockets, one thread per connection,
// optional TLS through libssl.

#include "http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

namespace ostrel::test {

namespace {

// Bodies are sent in pieces of at most this size; the pattern table repeats its first kPieceSize
// bytes past the period so that a piece never has to wrap.
constexpr std::size_t kPieceSize = 1 << 20;  // the largest single send of a body
// A head still without its blank line beyond this size makes read_request give up; the check comes
// before each read, so up to one more chunk can arrive.
constexpr std::size_t kMaxHead = 64 * 1024;

// Case-insensitive for ASCII letters only, which is what header names need here.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool has_header(const HeaderList& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

// The pattern table: kGeneratedPeriod bytes, followed by the first kPieceSize
// bytes again, so that any piece of a generated body is one contiguous run.
const unsigned char* pattern_table() {
    // Filled once on first use, since a function-local static is initialised only once even when
    // threads race to it. Each byte is the top byte of one step of a shift-and-xor generator, so a
    // byte depends only on its position.
    static const std::vector<unsigned char> table = [] {
        std::vector<unsigned char> t(kGeneratedPeriod + kPieceSize);
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (std::uint64_t i = 0; i < kGeneratedPeriod; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            t[i] = static_cast<unsigned char>(x >> 56);
        }
        // The first kPieceSize bytes are copied after the period, so table + (offset % period) can
        // be read for a whole piece without a wrap check.
        std::copy_n(t.begin(), kPieceSize, t.begin() + static_cast<std::ptrdiff_t>(kGeneratedPeriod));
        return t;
    }();
    return table.data();
}

// Describes only the oldest queued OpenSSL error, cut to fit 256 bytes.
std::string openssl_error() {
    unsigned long code = ERR_get_error();
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Small public helpers

unsigned char generated_byte(std::uint64_t offset) { return pattern_table()[offset % kGeneratedPeriod]; }

// Each pass appends at most kPieceSize bytes from the position for the current offset. For
// example, offset period-10 with size 30 reads all 30 bytes in one append, the last 20 from the
// copied tail.
std::string generated_bytes(std::uint64_t offset, std::size_t size) {
    std::string out;
    out.reserve(size);
    const unsigned char* table = pattern_table();
    while (out.size() < size) {
        const std::uint64_t at = (offset + out.size()) % kGeneratedPeriod;
        const std::size_t n = std::min<std::size_t>(size - out.size(), kPieceSize);
        out.append(reinterpret_cast<const char*>(table + at), n);
    }
    return out;
}

// Gives the status line's reason when a reply names none; statuses not listed get "Unknown".
std::string_view standard_reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 418: return "I'm a teapot";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
    }
}

// The first header whose name matches without regard to case wins; an absent header gives nullopt,
// unlike a present one with an empty value.
std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return value;
    return std::nullopt;
}

// The query is scanned as &-separated pairs without percent-decoding, and the first match wins.
// For a=1&b&c=3, b gives "" and d gives nullopt.
std::optional<std::string> Request::query_value(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name) return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

Reply Reply::text(std::string body, int status) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// No body is stored: send_reply streams generated_size bytes from the pattern table, so a large
// size costs no memory.
Reply Reply::generated(std::uint64_t size, int status) {
    Reply r;
    r.status = status;
    r.generated_size = size;
    return r;
}

// An empty reason makes send_head fall back to standard_reason.
Reply Reply::status_only(int status, std::string reason) {
    Reply r;
    r.status = status;
    r.reason = std::move(reason);
    return r;
}

// Only a Location header is added; the body stays empty.
Reply Reply::redirect(int status, std::string location) {
    Reply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

// ---------------------------------------------------------------------------
// Server state

namespace {

// One accepted socket and its serving thread. fd_closed keeps stop() from shutting down a
// descriptor number that serve has already closed and the system may have reused. finished tells
// the accept loop that the thread can be joined and the entry dropped.
struct Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    bool fd_closed = false;  // guarded by State::mutex
    std::atomic<bool> finished{false};
    std::thread thread;
};

using Route = std::variant<Reply, Handler>;

}  // namespace

// Shared by the acceptor thread, every connection thread and the test's own calls. routes,
// prefixes, exchanges, tls_failures, connections and open are only touched under mutex, and idle
// is notified each time a connection ends.
struct HttpTestServer::State {
    SSL_CTX* tls = nullptr;
    int listen_fd = -1;
    // An eventfd that stop() writes once; the acceptor and each writer's waits poll it, so threads
    // blocked there wake up.
    int stop_fd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    mutable std::mutex mutex;
    mutable std::condition_variable idle;
    std::map<std::string, Route> routes;
    std::vector<std::pair<std::string, Handler>> prefixes;
    std::vector<Exchange> exchanges;
    std::size_t tls_failures = 0;
    std::list<std::unique_ptr<Connection>> connections;
    // The number of connections whose serve has not finished; wait_idle waits for it to reach
    // zero.
    std::size_t open = 0;

    void start();
    void accept_loop();
    void serve(Connection& connection);
    Route find_route(const std::string& path);
};

namespace {

// The writing (and reading) end of one connection.
class Writer final : public ResponseWriter {
public:
    // stopping refers to State's flag, which outlives every writer because stop() joins all
    // connection threads.
    Writer(int fd, SSL* ssl, int stop_fd, const std::atomic<bool>& stopping)
        : fd_(fd), ssl_(ssl), stop_fd_(stop_fd), stopping_(stopping) {}

    bool gone() const { return gone_; }

    // Reads and parses one request head (and a declared request body).
    bool read_request(Request& out) {
        std::string data;
        std::size_t end = std::string::npos;
        char chunk[4096];
        // Reads until the blank line that ends the head; bytes received past it already belong to
        // the body.
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            if (data.size() > kMaxHead) return false;
            const long n = receive(chunk, sizeof chunk);
            if (n <= 0) return false;
            data.append(chunk, static_cast<std::size_t>(n));
        }
        std::string_view head(data.data(), end);
        const auto line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        const auto s1 = line.find(' ');
        // The first and last spaces split method, target and version, so a target containing
        // spaces stays whole; a line with only one space fails.
        const auto s2 = line.rfind(' ');
        if (s1 == std::string_view::npos || s2 == s1) return false;
        out.method = std::string(line.substr(0, s1));
        out.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
        out.version = std::string(line.substr(s2 + 1));
        const auto q = out.target.find('?');
        out.path = out.target.substr(0, q);
        out.query = q == std::string::npos ? "" : out.target.substr(q + 1);
        // Header lines without a colon are skipped. Values lose surrounding spaces and tabs, and
        // names are kept as sent.
        std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
        while (!rest.empty()) {
            const auto e = rest.find("\r\n");
            std::string_view h = rest.substr(0, e);
            const auto colon = h.find(':');
            if (colon != std::string_view::npos) {
                std::string_view value = h.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
                out.headers.emplace_back(std::string(h.substr(0, colon)), std::string(value));
            }
            if (e == std::string_view::npos) break;
            rest.remove_prefix(e + 2);
        }
        out.body = data.substr(end + 4);
        if (auto length = out.header("Content-Length")) {
            std::size_t want = 0;
            const auto [end_of_number, error] = std::from_chars(length->data(), length->data() + length->size(), want);
            // The length must be plain digits and at most 64 MiB; a sign, other text or anything
            // larger fails the request.
            if (error != std::errc() || end_of_number != length->data() + length->size() || want > (64u << 20))
                return false;
            while (out.body.size() < want) {
                // Reads no more than the bytes still wanted, so the body stops at the declared
                // length.
                const long n = receive(chunk, std::min(sizeof chunk, want - out.body.size()));
                if (n <= 0) return false;
                out.body.append(chunk, static_cast<std::size_t>(n));
            }
        }
        return true;
    }

    bool send_head(int status, const HeaderList& headers, std::string_view reason) override {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
        head += reason.empty() ? standard_reason(status) : reason;
        head += "\r\n";
        for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
        // Each connection serves exactly one request, so the answer says it closes unless the
        // caller chose a Connection header.
        if (!has_header(headers, "Connection")) head += "Connection: close\r\n";
        head += "\r\n";
        return send_all(head.data(), head.size(), false);
    }

    bool send_body(std::string_view bytes) override { return send_all(bytes.data(), bytes.size(), true); }

    bool send_chunk(std::string_view bytes) override {
        if (bytes.empty()) return true;  // an empty chunk would end the body
        char size_line[32];
        // The chunk size line is in hex: 300 bytes give "12c\r\n". Only the payload counts towards
        // body_bytes_sent.
        const int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", bytes.size());
        return send_all(size_line, static_cast<std::size_t>(n), false) && send_all(bytes.data(), bytes.size(), true) &&
               send_all("\r\n", 2, false);
    }

    bool end_chunks() override { return send_all("0\r\n\r\n", 5, false); }

    bool send_raw(std::string_view bytes) override { return send_all(bytes.data(), bytes.size(), false); }

    // Waits in poll steps of at most a minute until the deadline. It gives true when the time has
    // passed and false as soon as the client hangs up or the server stops. Rounding the rest up
    // keeps a sub-millisecond remainder from spinning.
    bool wait(std::chrono::milliseconds duration) override {
        const auto deadline = std::chrono::steady_clock::now() + duration;
        for (;;) {
            if (gone_ || stopping_) return false;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return true;
            if (!poll_once(static_cast<int>(std::min<long long>(left.count(), 60'000)))) return false;
        }
    }

    void wait_until_closed() override {
        while (!gone_ && !stopping_) poll_once(60'000);
    }

    bool send_reply(const Reply& reply) override;

    std::uint64_t body_bytes_sent() const override { return body_sent_; }

private:
    long receive(char* buffer, std::size_t size) {
        for (;;) {
            // Plain recv is retried after EINTR; a TLS read returns its result as is.
            long n = ssl_ ? SSL_read(ssl_, buffer, static_cast<int>(size)) : ::recv(fd_, buffer, size, 0);
            if (n < 0 && !ssl_ && errno == EINTR) continue;
            return n;
        }
    }

    // Polls the client's side for a hang-up and the server's stop signal;
    // false when either came.
    bool poll_once(int millis) {
        pollfd fds[2] = {{fd_, POLLRDHUP, 0}, {stop_fd_, POLLIN, 0}};
        const int r = ::poll(fds, 2, millis);
        // An interrupted poll counts as nothing having happened; any other poll error ends the
        // wait as well.
        if (r < 0) return errno == EINTR;
        if (fds[1].revents != 0 || stopping_) return false;
        // POLLRDHUP, or the error and hang-up events that poll always reports, marks the client as
        // gone for good.
        if (fds[0].revents != 0) {
            gone_ = true;
            return false;
        }
        return true;
    }

    bool send_all(const char* data, std::size_t size, bool body) {
        while (size > 0) {
            if (gone_ || stopping_) return false;
            long n;
            if (ssl_) {
                // SSL_write takes an int length, so one call writes at most 1 GiB; the loop sends
                // the rest.
                n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
            } else {
                // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on plain sockets.
                n = ::send(fd_, data, size, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
            }
            // A failed or zero-byte write marks the client gone, which makes every later send and
            // wait on this writer fail at once.
            if (n <= 0) {
                gone_ = true;
                return false;
            }
            if (body) body_sent_ += static_cast<std::uint64_t>(n);
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_;
    SSL* ssl_;
    int stop_fd_;
    const std::atomic<bool>& stopping_;
    bool gone_ = false;
    std::uint64_t body_sent_ = 0;
};

bool Writer::send_reply(const Reply& reply) {
    // head_delay holds back even the status line; a client that leaves during the delay gets
    // nothing.
    if (reply.head_delay.count() > 0 && !wait(reply.head_delay)) return false;
    const bool generated = reply.generated_size.has_value();
    const std::uint64_t size = generated ? *reply.generated_size : reply.body.size();
    HeaderList headers = reply.headers;
    // declared_length can announce a length different from the bytes sent. With neither framing no
    // length header is added, and the body simply runs until the close.
    if (reply.body_framing == Framing::content_length)
        headers.emplace_back("Content-Length", std::to_string(reply.declared_length.value_or(size)));
    else if (reply.body_framing == Framing::chunked)
        headers.emplace_back("Transfer-Encoding", "chunked");
    if (!send_head(reply.status, headers, reply.reason)) return false;

    const bool chunked = reply.body_framing == Framing::chunked;
    // close_after cuts the body short. For example, size 1000 with close_after 400 sends 400 bytes
    // and then reports the reply as incomplete.
    const std::uint64_t limit = reply.close_after ? std::min(size, *reply.close_after) : size;
    const unsigned char* table = pattern_table();
    bool stalled = false;
    // With stall_for the body pauses that long and then goes on. Without it the writer waits until
    // the client or the server ends the connection, and the reply counts as incomplete.
    auto stall = [&]() {
        stalled = true;
        if (reply.stall_for) return wait(*reply.stall_for);
        wait_until_closed();
        return false;
    };
    std::uint64_t offset = 0;
    bool first = true;
    while (offset < limit) {
        if (reply.stall_after && !stalled && offset >= *reply.stall_after && !stall()) return false;
        // Trickled bodies wait trickle_interval between pieces, but not before the first one.
        if (reply.trickle_bytes > 0 && !first && !wait(reply.trickle_interval)) return false;
        std::uint64_t n = reply.trickle_bytes > 0 ? reply.trickle_bytes : kPieceSize;
        n = std::min(n, limit - offset);
        // A piece ends exactly at stall_after. For example, stall_after 100 with 1 MiB pieces
        // sends 100 bytes, stalls, then sends the rest.
        if (reply.stall_after && !stalled && *reply.stall_after > offset) n = std::min(n, *reply.stall_after - offset);
        const char* piece = generated ? reinterpret_cast<const char*>(table + offset % kGeneratedPeriod)
                                      : reply.body.data() + offset;
        const std::string_view bytes(piece, static_cast<std::size_t>(n));
        if (!(chunked ? send_chunk(bytes) : send_body(bytes))) return false;
        offset += n;
        first = false;
    }
    if (reply.close_after && *reply.close_after < size) return false;  // cut off on purpose
    // A stall at or past the end, such as stall_after equal to the size, comes after the last byte
    // and before the chunked terminator.
    if (reply.stall_after && !stalled && *reply.stall_after <= offset && !stall()) return false;
    if (chunked && !end_chunks()) return false;
    return true;
}

}  // namespace

// An exact path beats any prefix, and among prefixes the longest wins: with /a and /a/b
// registered, /a/b/c goes to /a/b. Unrouted paths get a plain 404. The route is copied out, so it
// runs without the lock held.
Route HttpTestServer::State::find_route(const std::string& path) {
    std::lock_guard lock(mutex);
    if (auto it = routes.find(path); it != routes.end()) return it->second;
    const std::pair<std::string, Handler>* best = nullptr;
    for (const auto& entry : prefixes)
        if (path.compare(0, entry.first.size(), entry.first) == 0 && (!best || entry.first.size() > best->first.size()))
            best = &entry;
    if (best) return best->second;
    return Reply::text("not found\n", 404);
}

void HttpTestServer::State::accept_loop() {
    while (!stopping) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        // A failed poll is simply retried; only the stop descriptor or the stopping flag ends the
        // loop.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0 || stopping) break;
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;

        std::lock_guard lock(mutex);
        // Connections that have finished are joined and dropped at each accept, so served threads
        // do not pile up. finished is set under this mutex as serve's last locked step, so the
        // join only waits for the thread to return.
        for (auto it = connections.begin(); it != connections.end();) {
            if ((*it)->finished) {
                (*it)->thread.join();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        Connection& c = *connection;
        connections.push_back(std::move(connection));
        ++open;
        // The thread holds a reference to its Connection, which stays at the same address in the
        // list until it is joined.
        c.thread = std::thread([this, &c] { serve(c); });
    }
}

// Serves one request per connection: a TLS handshake when a context is set, then read, record,
// answer, and close. A failed handshake is only counted, and the socket is closed without an
// answer.
void HttpTestServer::State::serve(Connection& c) {
    bool ok = true;
    if (tls) {
        c.ssl = SSL_new(tls);
        ok = c.ssl != nullptr && SSL_set_fd(c.ssl, c.fd) == 1 && SSL_accept(c.ssl) == 1;
        if (!ok) {
            ERR_clear_error();
            std::lock_guard lock(mutex);
            ++tls_failures;
        }
    }
    if (ok) {
        Writer writer(c.fd, c.ssl, stop_fd, stopping);
        Request request;
        if (writer.read_request(request)) {
            std::size_t index;
            {
                std::lock_guard lock(mutex);
                index = exchanges.size();
                // The exchange is recorded before answering, so requests() shows it while the
                // reply is still going, with reply_complete false.
                exchanges.push_back(Exchange{request, 0, false});
            }
            Route route = find_route(request.path);
            bool complete;
            if (auto* reply = std::get_if<Reply>(&route)) {
                complete = writer.send_reply(*reply);
            } else {
                std::get<Handler>(route)(request, writer);
                // For a handler, completion means only that the client was still there at the end.
                complete = !writer.gone();
            }
            {
                std::lock_guard lock(mutex);
                exchanges[index].body_bytes_sent = writer.body_bytes_sent();
                // A reply that was running when stop() came never counts as complete.
                exchanges[index].reply_complete = complete && !stopping;
            }
        }
        // The TLS close notice is only sent to a client that is still there.
        if (c.ssl && !writer.gone()) SSL_shutdown(c.ssl);
    }
    ::shutdown(c.fd, SHUT_WR);
    // The descriptor is closed and fd_closed and open are updated together under the mutex. stop()
    // therefore never shuts down a closed descriptor, and wait_idle sees a consistent count.
    std::lock_guard lock(mutex);
    if (c.ssl) SSL_free(c.ssl);
    c.ssl = nullptr;
    ::close(c.fd);
    c.fd_closed = true;
    --open;
    c.finished = true;
    idle.notify_all();
}

// ---------------------------------------------------------------------------
// HttpTestServer

namespace {

// Loads the PEM certificate and key from memory and frees the local objects whether or not loading
// worked. Any failure frees the context and throws with the oldest OpenSSL error.
SSL_CTX* make_tls_context(const TlsIdentity& identity) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) throw std::runtime_error("SSL_CTX_new: " + openssl_error());
    BIO* cert_bio = BIO_new_mem_buf(identity.certificate_pem.data(), static_cast<int>(identity.certificate_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(identity.private_key_pem.data(), static_cast<int>(identity.private_key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    const bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) {
        SSL_CTX_free(ctx);
        throw std::runtime_error("loading the TLS identity: " + openssl_error());
    }
    return ctx;
}

}  // namespace

void HttpTestServer::State::start() {
    State& s = *this;
    // A client that goes away mid-answer must not kill the test process
    // (SSL_write has no MSG_NOSIGNAL).
    ::signal(SIGPIPE, SIG_IGN);
    s.stop_fd = ::eventfd(0, EFD_CLOEXEC);
    s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.stop_fd < 0 || s.listen_fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listen_fd, 128) != 0)
        throw std::runtime_error(std::string("bind/listen: ") + std::strerror(errno));
    socklen_t length = sizeof address;
    ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
    s.port = ntohs(address.sin_port);
    s.acceptor = std::thread([&s] { s.accept_loop(); });
}

HttpTestServer::HttpTestServer() : state_(std::make_unique<State>()) { state_->start(); }

HttpTestServer::HttpTestServer(const TlsIdentity& identity) : state_(std::make_unique<State>()) {
    state_->tls = make_tls_context(identity);
    state_->start();
}

// stop() must run before the TLS context is freed, since connection threads may still be using it.
HttpTestServer::~HttpTestServer() {
    stop();
    if (state_->tls) SSL_CTX_free(state_->tls);
}

// Only the first call does anything, and the order matters. The eventfd wakes the acceptor, which
// is joined before the listening socket closes. Open connections are then shut down under the
// mutex, so blocked reads and writes return. Their threads are joined outside the lock, because
// serve takes the mutex to finish.
void HttpTestServer::stop() {
    State& s = *state_;
    if (s.stopping.exchange(true)) return;
    const std::uint64_t one = 1;
    (void)!::write(s.stop_fd, &one, sizeof one);
    if (s.acceptor.joinable()) s.acceptor.join();
    ::close(s.listen_fd);
    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(s.mutex);
        for (auto& c : s.connections)
            if (!c->fd_closed) ::shutdown(c->fd, SHUT_RDWR);
        // The list is moved out, so the joins below run without holding the mutex.
        connections.swap(s.connections);
    }
    for (auto& c : connections)
        if (c->thread.joinable()) c->thread.join();
    ::close(s.stop_fd);
}

// Replaces any earlier reply or handler for the same exact path; requests routed after this call
// see the new one.
void HttpTestServer::route(std::string path, Reply reply) {
    std::lock_guard lock(state_->mutex);
    state_->routes.insert_or_assign(std::move(path), Route(std::move(reply)));
}

void HttpTestServer::route(std::string path, Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->routes.insert_or_assign(std::move(path), Route(std::move(handler)));
}

// Registering a prefix again replaces its handler. Prefixes apply only when no exact route
// matches.
void HttpTestServer::route_prefix(std::string prefix, Handler handler) {
    std::lock_guard lock(state_->mutex);
    auto& prefixes = state_->prefixes;
    std::erase_if(prefixes, [&](const auto& entry) { return entry.first == prefix; });
    prefixes.emplace_back(std::move(prefix), std::move(handler));
}

std::uint16_t HttpTestServer::port() const { return state_->port; }
bool HttpTestServer::is_tls() const { return state_->tls != nullptr; }

std::string HttpTestServer::base_url() const {
    return std::string(is_tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::string HttpTestServer::url(std::string_view path_and_query) const {
    return base_url() + std::string(path_and_query);
}

// Gives a copy, so the caller can read it while connections keep adding exchanges.
std::vector<Exchange> HttpTestServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->exchanges;
}

std::size_t HttpTestServer::request_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->exchanges.size();
}

std::size_t HttpTestServer::tls_handshake_failures() const {
    std::lock_guard lock(state_->mutex);
    return state_->tls_failures;
}

// Gives true once no connection is being served, and false on timeout; a server that never
// accepted anything is idle at once.
bool HttpTestServer::wait_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->idle.wait_for(lock, timeout, [&] { return state_->open == 0; });
}

}  // namespace ostrel::test
