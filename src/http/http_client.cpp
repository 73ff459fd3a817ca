// The blocking HTTP client over libcurl's multi interface.
//
// One CURLM with one CURL easy handle per request. The calling thread drives
// the transfer itself (curl_multi_perform, curl_multi_poll), so every wait is
// a poll with a time-out of our own and nothing runs behind the caller's back.
// Body data goes from libcurl's receive buffer straight into the caller's
// buffer; what does not fit waits in `spill` (at most two receive buffers)
// for the next reads, which take it without touching the network. While no
// read is in progress the write callback pauses the transfer, so no body is
// taken in that nobody asked for.
//
// No exception may unwind through libcurl: every callback catches all and
// turns a failure (in practice: memory) into an error that ends the transfer.

#include "http/http_client.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "util/text.h"

namespace ostrel::http {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's receive buffer: large, so that a fast download needs few calls.
constexpr long kReceiveBufferSize = 512L * 1024;
constexpr long kMaxRedirects = 10;
// The most body data held beyond the caller's buffer: two receive buffers.
constexpr std::size_t kSpillLimit = 2 * static_cast<std::size_t>(kReceiveBufferSize);

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;

// curl_global_init once per process, before the first handle.
CURLcode global_init() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code;
}

// Before each TLS connection of a client given a CA of its own: adds it to
// the trust store that libcurl has filled from the system's bundle.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) noexcept {
    const std::string& pem = *static_cast<const std::string*>(user);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return CURLE_OUT_OF_MEMORY;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) return CURLE_SSL_CACERT_BADFILE;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    const int added = store != nullptr ? X509_STORE_add_cert(store, cert) : 0;
    X509_free(cert);
    return added == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// libcurl takes only http and https URLs here, and guesses http for one
// without a scheme, so "https:" at the front is the one way to start on TLS.
bool starts_on_tls(std::string_view url) {
    return url.size() >= 6 && equal_ignoring_ascii_case(url.substr(0, 6), "https:");
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Milliseconds to the deadline, rounded up, at least 1.
int poll_millis(Clock::time_point now, Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::clamp<long long>(left, 1, 60'000));
}

enum class Phase { head, body };

// `connected`: a connection to the server (or proxy) had been made.
ErrorKind kind_of(CURLcode code, Phase phase, bool connected) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Before connecting: a scheme other than http and https. After: the
        // server answered in something that is not HTTP/1.x or 2.
        if (connected) return phase == Phase::head ? ErrorKind::protocol : ErrorKind::body;
        return ErrorKind::invalid_url;
    case CURLE_URL_MALFORMAT:
        return ErrorKind::invalid_url;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return ErrorKind::resolve;
    case CURLE_COULDNT_CONNECT:
        return ErrorKind::connect;
    case CURLE_OPERATION_TIMEDOUT:
        return ErrorKind::timeout;
    case CURLE_TOO_MANY_REDIRECTS:
        return ErrorKind::redirect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return ErrorKind::tls;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING:
        return phase == Phase::head ? ErrorKind::protocol : ErrorKind::body;
    default:
        return phase == Phase::head ? ErrorKind::request : ErrorKind::body;
    }
}

// libcurl refuses a redirect to a scheme that it may not follow as it
// refuses a scheme it does not speak, with the URL it was sent to as the
// transfer's own: a plain http one there, on a request that started on
// https, is a redirect off TLS.
bool refused_redirect_off_tls(CURL* easy, CURLcode code, std::string_view requested_url) {
    if (code != CURLE_UNSUPPORTED_PROTOCOL || !starts_on_tls(requested_url)) return false;
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr) return false;
    const std::string_view led_to = effective;
    return led_to.size() >= 5 && equal_ignoring_ascii_case(led_to.substr(0, 5), "http:");
}

HttpError curl_failure(CURL* easy, CURLcode code, Phase phase, const char* detail) {
    char* ip = nullptr;
    const bool connected = curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr && *ip != '\0';
    std::string cause = curl_easy_strerror(code);
    if (detail != nullptr && *detail != '\0') {
        cause += ": ";
        cause += detail;
        while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
    }
    return HttpError(kind_of(code, phase, connected), std::move(cause));
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts

std::string_view display_text(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::builder: return "could not set up the HTTP client";
    case ErrorKind::invalid_url: return "invalid URL";
    case ErrorKind::resolve: return "could not resolve the host name";
    case ErrorKind::connect: return "could not connect to the server";
    case ErrorKind::tls: return "TLS error: secure connection or certificate check failed";
    case ErrorKind::timeout: return "operation timed out";
    case ErrorKind::redirect: return "too many redirects";
    case ErrorKind::redirect_off_tls: return "redirect from https to http refused";
    case ErrorKind::protocol: return "invalid HTTP response from the server";
    case ErrorKind::request: return "connection failed before the response arrived";
    case ErrorKind::body: return "error reading response body";
    case ErrorKind::decode: return "error decoding response body";
    }
    return "HTTP error";
}

std::string_view HttpError::display() const { return display_text(kind_); }

std::string_view reason_phrase(int code) {
    switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
    }
}

std::string StatusCode::text() const {
    std::string out = std::to_string(code);
    out += ' ';
    out += reason_phrase(code);
    return out;
}

// ---------------------------------------------------------------------------
// The transfer state

struct Response::Impl {
    MultiPtr multi;
    EasyPtr easy;
    bool attached = false;  // easy is in multi
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::chrono::milliseconds timeout{0};

    // Head parsing: the fields of the response being received; reset at each
    // status line, so after the final head they belong to the final response.
    std::vector<std::pair<std::string, std::string>> headers;
    bool saw_location = false;
    bool head_complete = false;
    int status = 0;

    // Transfer end.
    bool done = false;
    CURLcode result = CURLE_OK;
    std::optional<HttpError> sticky_error;  // a failure every later read repeats

    // Body delivery.
    bool reading = false;       // a read call is in progress
    bool paused = false;        // the write callback paused the transfer
    char* target = nullptr;     // read(): the caller's buffer
    std::size_t target_cap = 0;
    std::size_t target_len = 0;
    std::string* sink = nullptr;  // read_all(): the whole body
    std::size_t sink_limit = 0;   // read_all(): the most the body may hold
    std::vector<char> spill;      // bytes received beyond the caller's buffer
    std::size_t spill_pos = 0;
    // read_or_wake(): when the wait for the next body data began; it outlives
    // the wakes and ends with the data.
    std::optional<Clock::time_point> wait_started;

    // What a callback refused the transfer for (memory, the body cap); it
    // wins over the write error that libcurl reports for the refusal.
    std::optional<HttpError> callback_failure;
    std::string extra_ca_pem;  // read by add_extra_ca

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (attached) curl_multi_remove_handle(multi.get(), easy.get());
    }

    std::size_t spill_left() const { return spill.size() - spill_pos; }

    static size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
        auto* self = static_cast<Impl*>(user);
        const size_t n = size * count;
        try {
            self->header_line(std::string_view(data, n));
            return n;
        } catch (...) {
            self->refuse(ErrorKind::request, "out of memory while receiving the response head");
            return 0;  // any other count than n ends the transfer
        }
    }

    // Records why a callback ends the transfer; never throws, so that it can
    // run where nothing may.
    void refuse(ErrorKind kind, const char* cause) noexcept {
        if (callback_failure) return;
        try {
            callback_failure.emplace(kind, cause);
        } catch (...) {
            callback_failure.emplace(kind);  // an empty cause allocates nothing
        }
    }

    void header_line(std::string_view line) {
        if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
            headers.clear();
            saw_location = false;
            return;
        }
        if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
            if (code >= 100 && code <= 199) return;  // interim response
            status = static_cast<int>(code);
            // libcurl follows a redirect with a Location; should it not (the
            // transfer then ends with this head), get() takes this head.
            if (code >= 300 && code <= 399 && saw_location) return;
            head_complete = true;
            return;
        }

        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view name = line.substr(0, colon);
        std::string_view value = trim_ows(line.substr(colon + 1));
        if (equal_ignoring_ascii_case(name, "location") && !value.empty()) saw_location = true;  // libcurl ignores an empty one
        headers.emplace_back(std::string(name), std::string(value));
    }

    static size_t on_write(char* data, size_t size, size_t count, void* user) noexcept {
        auto* self = static_cast<Impl*>(user);
        try {
            return self->body_data(data, size * count);
        } catch (...) {
            self->refuse(ErrorKind::body, "out of memory while receiving the body");
            return 0;  // any other count than asked ends the transfer
        }
    }

    size_t body_data(const char* data, size_t n) {
        if (sink != nullptr) {
            if (n > sink_limit - sink->size()) {
                refuse(ErrorKind::body, "the body is longer than the most that is read as a whole");
                return 0;
            }
            sink->append(data, n);
            return n;
        }
        if (!reading) {
            paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        const std::size_t all = n;
        const std::size_t room = target_cap - target_len;
        if (room > 0) {
            const std::size_t take = std::min(room, n);
            std::memcpy(target + target_len, data, take);
            target_len += take;
            if (take == n) return all;
            data += take;
            n -= take;
        }
        // libcurl hands over its receive buffer in pieces of at most 16 KiB.
        // Taking the rest of it here is cheaper than pausing, for a paused
        // transfer makes libcurl copy the rest of its buffer aside, and that
        // again at every re-pause.
        if (room == 0 && spill_left() + n > kSpillLimit) {
            paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (spill_pos == spill.size()) {
            spill.clear();
            spill_pos = 0;
        }
        spill.insert(spill.end(), data, data + n);
        return all;
    }

    void resume() {
        if (!paused) return;
        paused = false;
        // May call the write callback at once with the data held back; a
        // refusal there ends the transfer as one in perform() would.
        const CURLcode code = curl_easy_pause(easy.get(), CURLPAUSE_CONT);
        if (code != CURLE_OK && !done) {
            done = true;
            result = code;
        }
    }

    // One step of the transfer; false when libcurl's multi layer failed.
    bool perform() {
        int running = 0;
        const CURLMcode code = curl_multi_perform(multi.get(), &running);
        if (code != CURLM_OK) {
            done = true;
            result = CURLE_FAILED_INIT;
            std::snprintf(error_buffer, sizeof error_buffer, "%s", curl_multi_strerror(code));
            return false;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
                done = true;
                result = message->data.result;
            }
        }
        return true;
    }

    void wait(Clock::time_point deadline) {
        curl_multi_poll(multi.get(), nullptr, 0, poll_millis(Clock::now(), deadline), nullptr);
    }

    // A callback's refusal ends the body whatever libcurl made of it.
    bool ended() const { return done || callback_failure.has_value(); }

    std::optional<HttpError> end_failure() {
        if (sticky_error) return sticky_error;
        if (callback_failure) {
            sticky_error = callback_failure;
            return sticky_error;
        }
        if (done && result != CURLE_OK) {
            sticky_error = curl_failure(easy.get(), result, Phase::body, error_buffer);
            return sticky_error;
        }
        return std::nullopt;
    }
};

// ---------------------------------------------------------------------------
// Client

HttpResult<Client> Client::create(std::chrono::milliseconds timeout, ClientOptions options) {
    if (timeout.count() <= 0) return HttpError(ErrorKind::builder, "the time-out must be positive");
    if (options.low_speed && options.low_speed->window.count() < 1)
        return HttpError(ErrorKind::builder, "the low-speed window must be a second or more");
    const CURLcode code = global_init();
    if (code != CURLE_OK) return HttpError(ErrorKind::builder, curl_easy_strerror(code));
    return Client(timeout, std::move(options));
}

HttpResult<Response> Client::get(const std::string& url) const { return get(url, {}, timeout_); }

HttpResult<Response> Client::get(const std::string& url, const std::function<bool()>& give_up,
                                 std::chrono::milliseconds wake) const try {
    const auto deadline = Clock::now() + timeout_;
    auto look_at = Clock::now() + wake;  // when give_up is asked next
    if (global_init() != CURLE_OK) return HttpError(ErrorKind::builder, "libcurl is not initialised");

    auto impl = std::make_unique<Response::Impl>();
    impl->timeout = timeout_;
    impl->multi.reset(curl_multi_init());
    impl->easy.reset(curl_easy_init());
    if (!impl->multi || !impl->easy) return HttpError(ErrorKind::builder, "libcurl could not create a handle");

    CURL* easy = impl->easy.get();
    bool set = true;
    auto opt = [&](CURLoption option, auto value) { set = set && curl_easy_setopt(easy, option, value) == CURLE_OK; };
    opt(CURLOPT_URL, url.c_str());
    opt(CURLOPT_HTTPGET, 1L);
    opt(CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect from https to http would hand the rest of the exchange to
    // anyone on the path; libcurl refuses it like a redirect to ftp.
    opt(CURLOPT_REDIR_PROTOCOLS_STR, starts_on_tls(url) ? "https" : "http,https");
    opt(CURLOPT_FOLLOWLOCATION, 1L);
    opt(CURLOPT_MAXREDIRS, kMaxRedirects);
    opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_.count()));
    opt(CURLOPT_NOSIGNAL, 1L);
    opt(CURLOPT_SSL_VERIFYPEER, 1L);
    opt(CURLOPT_SSL_VERIFYHOST, 2L);
    opt(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));  // TLS 1.2 or 1.3, nothing older
    opt(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    opt(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    opt(CURLOPT_ERRORBUFFER, impl->error_buffer);
    opt(CURLOPT_HEADERFUNCTION, &Response::Impl::on_header);
    opt(CURLOPT_HEADERDATA, impl.get());
    opt(CURLOPT_WRITEFUNCTION, &Response::Impl::on_write);
    opt(CURLOPT_WRITEDATA, impl.get());
    if (options_.low_speed) {
        opt(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options_.low_speed->bytes_per_second));
        opt(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.low_speed->window.count()));
    }
    if (!options_.extra_ca_pem.empty()) {
        impl->extra_ca_pem = options_.extra_ca_pem;
        opt(CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
        opt(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&impl->extra_ca_pem));
    }
    if (!set) return HttpError(ErrorKind::builder, "libcurl refused an option");

    if (curl_multi_add_handle(impl->multi.get(), easy) != CURLM_OK)
        return HttpError(ErrorKind::builder, "libcurl could not start the transfer");
    impl->attached = true;

    for (;;) {
        impl->perform();
        if (impl->head_complete) break;
        if (impl->done) {
            if (impl->result == CURLE_OK) {
                if (impl->status != 0) break;  // a redirect that was not followed
                return HttpError(ErrorKind::protocol, "the transfer ended without a head");
            }
            if (impl->callback_failure) return *impl->callback_failure;
            HttpError failure = curl_failure(easy, impl->result, Phase::head, impl->error_buffer);
            if (refused_redirect_off_tls(easy, impl->result, url)) {
                return HttpError(ErrorKind::redirect_off_tls, failure.cause());
            }
            return failure;
        }
        const auto now = Clock::now();
        if (now >= deadline) return HttpError(ErrorKind::timeout, "no response head within the time-out");
        if (give_up && now >= look_at) {
            if (give_up()) return HttpError(ErrorKind::request, "given up while waiting for the response head");
            look_at = now + wake;
        }
        impl->wait(std::min(deadline, look_at));
    }
    return Response(std::move(impl));
} catch (...) {
    return HttpError(ErrorKind::request, "out of memory while sending the request");
}

// ---------------------------------------------------------------------------
// Response

Response::Response(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

StatusCode Response::status() const { return StatusCode{impl_ ? impl_->status : 0}; }

std::optional<std::uint64_t> Response::content_length() const {
    if (!impl_) return std::nullopt;
    std::optional<std::uint64_t> length;
    for (const auto& [name, value] : impl_->headers) {
        if (equal_ignoring_ascii_case(name, "transfer-encoding")) return std::nullopt;
        if (!equal_ignoring_ascii_case(name, "content-length")) continue;
        if (value.empty() || value.size() > 19) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : value) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (length && *length != n) return std::nullopt;
        length = n;
    }
    return length;
}

HttpResult<std::size_t> Response::read(char* buffer, std::size_t size, std::chrono::milliseconds wait_timeout) {
    for (;;) {
        // With the wake at the time-out, the time-out comes first: no loop
        // in practice, unless a read_or_wake() had begun the wait earlier.
        auto step = read_or_wake(buffer, size, wait_timeout, wait_timeout);
        if (!step) return step.error();
        if (step.value()) return *step.value();
    }
}

HttpResult<std::optional<std::size_t>> Response::read_or_wake(char* buffer, std::size_t size,
                                                              std::chrono::milliseconds wait_timeout,
                                                              std::chrono::milliseconds wake) {
    if (!impl_) return HttpError(ErrorKind::body, "the response was moved from");
    Impl& s = *impl_;
    if (size == 0) return std::optional<std::size_t>(0);

    if (s.spill_left() > 0) {
        const std::size_t take = std::min(size, s.spill_left());
        std::memcpy(buffer, s.spill.data() + s.spill_pos, take);
        s.spill_pos += take;
        s.wait_started.reset();
        return std::optional<std::size_t>(take);
    }
    if (auto failure = s.end_failure()) return *failure;
    if (s.done) return std::optional<std::size_t>(0);

    const auto now = Clock::now();
    if (!s.wait_started) s.wait_started = now;
    const auto deadline = *s.wait_started + wait_timeout;
    const auto wake_at = std::min(deadline, now + wake);
    s.reading = true;
    s.target = buffer;
    s.target_cap = size;
    s.target_len = 0;
    s.resume();
    while (s.target_len == 0 && !s.ended()) {
        s.perform();
        if (s.target_len > 0 || s.ended()) break;
        const auto looked = Clock::now();
        if (looked >= deadline) {
            s.reading = false;
            s.target = nullptr;
            s.wait_started.reset();
            s.sticky_error = HttpError(ErrorKind::timeout, "no body data within the time-out");
            return *s.sticky_error;
        }
        if (looked >= wake_at) {
            s.reading = false;
            s.target = nullptr;
            return std::optional<std::size_t>();
        }
        s.wait(wake_at);
    }
    s.reading = false;
    s.target = nullptr;
    s.wait_started.reset();
    if (s.target_len > 0) return std::optional<std::size_t>(s.target_len);
    if (auto failure = s.end_failure()) return *failure;
    return std::optional<std::size_t>(0);
}

HttpResult<std::string> Response::read_all(std::chrono::milliseconds within, std::size_t max_bytes) try {
    const auto deadline = Clock::now() + within;
    if (!impl_) return HttpError(ErrorKind::body, "the response was moved from");
    Impl& s = *impl_;
    if (auto failure = s.end_failure()) return *failure;
    const auto too_long = [&] {
        s.sticky_error = HttpError(ErrorKind::body, "the body is longer than the most that is read as a whole");
        return *s.sticky_error;
    };
    // A declared length over the cap fails before anything is taken in; one
    // within it is reserved at once, so the body never needs twice its size.
    const std::optional<std::uint64_t> declared = content_length();
    if (declared && *declared > max_bytes) return too_long();
    if (s.spill_left() > max_bytes) return too_long();
    std::string body;
    if (declared) body.reserve(static_cast<std::size_t>(*declared));
    body.assign(s.spill.data() + s.spill_pos, s.spill_left());
    s.spill.clear();
    s.spill_pos = 0;

    s.sink = &body;
    s.sink_limit = max_bytes;
    s.reading = true;
    s.resume();
    for (;;) {
        if (s.ended()) break;
        s.perform();
        if (s.ended()) break;
        if (Clock::now() >= deadline) {
            s.sink = nullptr;
            s.reading = false;
            s.sticky_error = HttpError(ErrorKind::decode, "the whole body did not arrive within the time-out");
            return *s.sticky_error;
        }
        s.wait(deadline);
    }
    s.sink = nullptr;
    s.reading = false;
    if (auto failure = s.end_failure()) return *failure;
    return body;
} catch (...) {
    // Only an allocation can throw here, and only before the transfer resumed
    // or after it ended: the callbacks catch their own.
    if (impl_) {
        impl_->sink = nullptr;
        impl_->reading = false;
        impl_->sticky_error = HttpError(ErrorKind::body, "out of memory while receiving the body");
    }
    return HttpError(ErrorKind::body, "out of memory while receiving the body");
}

HttpResult<std::string> Response::read_all() { return read_all(impl_ ? impl_->timeout : std::chrono::milliseconds(0)); }

}  // namespace ostrel::http
