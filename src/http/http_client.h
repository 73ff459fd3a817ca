#pragma once
// The launcher's one HTTP client: small, blocking, GET only, over libcurl.
// Uses util/ only (and libcurl behind it).
//
// Every network operation builds a Client of its own with its own time-out
// and sends one GET with it:
//
//   auto client = http::Client::create(std::chrono::seconds(300));
//   if (!client) ...                       // "Failed to create HTTP client: {}"
//   auto response = client.value().get(url);
//   if (!response) ...                     // response.error().display()
//   if (!response.value().status().is_success()) ...   // status().text(): "404 Not Found"
//   response.value().read(buffer, size, std::chrono::seconds(300));   // streamed, or
//   response.value().read_all();                                     // whole body, one deadline
//
// A reader that must stay responsive while the server is silent (to a cancel,
// say) uses read_or_wake(), which returns empty-handed after a short wake
// interval and lets the next call go on with the same wait.
//
// Time-outs:
//   - the client's time-out bounds connecting (name look-up and TLS included)
//     and the wait for the response head, all redirects together;
//   - read() bounds each wait for more body data by a time-out of its own,
//     renewed by every read;
//   - read_all() bounds the whole body by one deadline, taken when read_all()
//     starts and never renewed by arriving data;
//   - a client made with a LowSpeedLimit also fails, as a time-out, a
//     transfer that stays below that speed for the whole window, however
//     steadily the bytes trickle in.
//
// Memory: read_all() holds at most kMaxWholeBodyBytes (or the cap it is
// given); a longer body, like any allocation failure, is a body failure.
//
// What the client does on its own: it follows up to 10 redirects (http and
// https only; a request that starts on https follows redirects to https only,
// so no redirect can take it off TLS); it takes proxies from the environment
// exactly as libcurl does (http_proxy, https_proxy, all_proxy, no_proxy); it
// verifies the server's certificate chain and host name against the system's
// CA bundle, always (no switch turns that off; tests may add one CA of their
// own to it, ClientOptions::extra_ca_pem). The request carries no header of the launcher's
// own: only libcurl's defaults, "Host" and "Accept: */*"; no User-Agent, no
// Accept-Encoding, no cookies.
//
// The body of a response whose status is outside 200 to 299 is never read
// from the connection unless the caller asks for it: nothing of the body is
// taken in before the first read call.
//
// A Client, a Response: one thread at a time. No exception leaves this module.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::http {

// What kind of failure an HttpError is. The kind alone decides the display text.
enum class ErrorKind {
    builder,      // the client could not be set up
    invalid_url,  // the URL is malformed or not http/https
    resolve,      // the host (or proxy) name could not be resolved
    connect,      // no connection could be made (refused, unreachable)
    tls,          // TLS handshake or certificate verification failed
    timeout,      // a time-out passed (head, or one wait for body data)
    redirect,     // too many redirects
    redirect_off_tls,  // a request that started on https was sent on to plain http
    protocol,     // the server's answer was not valid HTTP
    request,      // the connection broke before the response head arrived
    body,         // the connection broke while the body was being received
    decode,       // the body could not be decoded (also: the whole-body deadline passed)
};

// A failure of the HTTP client. display() is the short text that messages
// embed ("Failed to download from {}: {}"); it names the kind of failure and
// nothing else, neither the URL nor the cause. cause() carries the technical
// detail (libcurl's message and so on) for logs and tests only.
class HttpError {
public:
    HttpError(ErrorKind kind, std::string cause = {}) : kind_(kind), cause_(std::move(cause)) {}

    // A body-decoding failure caused by something outside the client, such
    // as the JSON reader's message. Shows as display_text(ErrorKind::decode).
    static HttpError body_decoding(std::string cause) { return HttpError(ErrorKind::decode, std::move(cause)); }

    ErrorKind kind() const { return kind_; }
    const std::string& cause() const { return cause_; }
    std::string_view display() const;

private:
    ErrorKind kind_;
    std::string cause_;
};

// The display text of each kind, e.g. "operation timed out".
std::string_view display_text(ErrorKind kind);

// A value or an HttpError, in the shape of ostrel::Result.
template <class T>
class [[nodiscard]] HttpResult {
public:
    HttpResult(T value) : state_(std::move(value)) {}
    HttpResult(HttpError error) : state_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<T>(state_); }
    const T& value() const& { return std::get<T>(state_); }
    T&& value() && { return std::get<T>(std::move(state_)); }
    const HttpError& error() const { return std::get<HttpError>(state_); }

private:
    std::variant<T, HttpError> state_;
};

// The most body bytes read_all() holds unless it is given another cap.
inline constexpr std::size_t kMaxWholeBodyBytes = 16u * 1024 * 1024;

// A transfer that moves fewer than `bytes_per_second` on average over a whole
// `window` fails as a time-out. The window is counted in whole seconds, as
// libcurl measures it.
struct LowSpeedLimit {
    std::uint32_t bytes_per_second = 0;
    std::chrono::seconds window{0};
};

struct ClientOptions {
    // Unset: no speed limit, only the time-outs.
    std::optional<LowSpeedLimit> low_speed;
    // One more CA certificate (PEM) to trust beside the system's bundle, for
    // tests against a server of their own. Empty in the program.
    std::string extra_ca_pem;
};

// The standard reason phrase of a status code (RFC 9110 and the IANA
// registry), e.g. "Not Found"; "<unknown status code>" for any other code.
std::string_view reason_phrase(int code);

// A response status. text() is the number, a space and the standard reason
// phrase ("503 Service Unavailable"), whatever phrase the server sent.
struct StatusCode {
    int code = 0;
    bool is_success() const { return code >= 200 && code <= 299; }
    std::string text() const;
    bool operator==(const StatusCode&) const = default;
};

class Response;

class Client {
public:
    // A client whose time-out bounds connecting and the wait for each
    // response head. Fails (ErrorKind::builder) only when libcurl cannot be
    // initialised, the time-out is not positive, or a low-speed window is
    // shorter than a second.
    static HttpResult<Client> create(std::chrono::milliseconds timeout, ClientOptions options = {});

    // Sends one GET and blocks until the head of the final response (after
    // redirects) has arrived, or the time-out has passed, or the request has
    // failed. Any status is a response; the caller tests status().
    HttpResult<Response> get(const std::string& url) const;

    // The same, for a caller that must stay responsive while it waits: each
    // time `wake` passes without the head it asks `give_up`, and a true
    // answer ends the request at once with ErrorKind::request. A head that
    // comes within the first wake is taken whatever `give_up` would say.
    HttpResult<Response> get(const std::string& url, const std::function<bool()>& give_up,
                             std::chrono::milliseconds wake) const;

private:
    Client(std::chrono::milliseconds timeout, ClientOptions options)
        : timeout_(timeout), options_(std::move(options)) {}
    std::chrono::milliseconds timeout_;
    ClientOptions options_;
};

// One response, head received, body still on the connection. Dropping it
// closes the connection. Movable, not copyable.
class Response {
public:
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
    ~Response();

    StatusCode status() const;
    // The exact body length that the head declares (Content-Length), or
    // nothing when it declares none (chunked or close-delimited bodies).
    std::optional<std::uint64_t> content_length() const;

    // Reads the next up to `size` body bytes into `buffer` as they arrive.
    // Returns the number of bytes read, at least 1, or 0 at the end of the
    // body. When no body data comes within `wait_timeout`, fails with
    // ErrorKind::timeout; a broken connection or a body shorter than its
    // declared length fails with ErrorKind::body. After a failure every
    // further read fails the same way.
    HttpResult<std::size_t> read(char* buffer, std::size_t size, std::chrono::milliseconds wait_timeout);

    // read(), except that it gives up after `wake` with nothing (no bytes, no
    // failure). The wait for body data is not over then: the next call goes
    // on with it, so `wait_timeout` still bounds the time from the start of
    // the wait to the next body data, across all the wakes in between.
    HttpResult<std::optional<std::size_t>> read_or_wake(char* buffer, std::size_t size,
                                                        std::chrono::milliseconds wait_timeout,
                                                        std::chrono::milliseconds wake);

    // Receives the rest of the body as a whole. The deadline is taken at the
    // start of the call, `within` from then, and arriving data does not renew
    // it; the clock is looked at only while the body is still incomplete, so
    // a body that is complete is always returned. When the deadline passes
    // first, fails with ErrorKind::decode and discards what was received.
    // A broken transfer gives its own failure. A body
    // longer than `max_bytes` (declared or as it arrives), or one that memory
    // cannot hold, fails with ErrorKind::body; nothing beyond the cap is kept.
    HttpResult<std::string> read_all(std::chrono::milliseconds within, std::size_t max_bytes = kMaxWholeBodyBytes);
    // The same, with the client's time-out as `within`.
    HttpResult<std::string> read_all();

    struct Impl;

private:
    friend class Client;
    explicit Response(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::http
