// What a known connection is answered: the page (which sets the token's
// cookie), its files under /web/, the boxes' font, the session's files
// under /files/ by the file rules, the upgrade to a page's WebSocket, and
// a sentence for each refusal.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "admission.hpp"
#include "files.hpp"
#include "page.hpp"

namespace tavlin_serve::socket_side {

namespace {

// Gives 0 to 15 for a digit in either case and -1 for any other character, so percent_decoded can
// test for a bad digit by sign.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// %XX decoded; nothing when a % is not followed by two hex digits.
std::optional<std::string> percent_decoded(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // The bounds are tested before each digit is read, so a % too near the end, as in "a%4",
        // counts as a bad digit instead of reading past the view.
        int hi = i + 1 < s.size() ? hex_value(s[i + 1]) : -1;
        int lo = i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // For "%41", hi is 4 and lo is 1, giving 65, the letter A. The extra step of 2 skips both
        // digits; the loop's own step skips the %.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

struct ContentType {
    std::string_view extension;
    std::string_view type;
};
constexpr ContentType content_types[] = {
    {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
    {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
    {".ttf", "font/ttf"}, {".otf", "font/otf"}, {".woff", "font/woff"}, {".woff2", "font/woff2"},
    {".wav", "audio/wav"}, {".aif", "audio/aiff"}, {".aiff", "audio/aiff"}, {".flac", "audio/flac"},
    {".txt", "text/plain; charset=utf-8"},
};

std::string_view content_type(std::string_view name)
{
    std::string low = lower(name);
    // The size test wants something before the extension, so a file called just ".html" falls
    // through to the default. The dot is part of each extension, which keeps "a.mjs" from matching
    // ".js". The view returned points into the table's literals, so it outlives the local string.
    for (const ContentType &c : content_types)
        if (low.size() > c.extension.size() && low.ends_with(c.extension))
            return c.type;
    return "application/octet-stream";
}

// A page's sound file is a few megabytes; this is far more than any.
constexpr off_t largest_file = 512 * 1024 * 1024;

// A regular file's contents, or nothing.
std::optional<std::string> read_file(const std::string &path)
{
    struct stat st;
    // stat follows links, so it is the link's target that is measured. Directories and pipes are
    // turned away before the open, and a file of exactly the limit still passes.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > largest_file)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    // For an empty file this inserts nothing and sets the fail bit on out, which is not checked,
    // so the result is an empty string and not nullopt.
    out << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(out).str();
}

// A path under /web/: words of letters, digits, '.', '-' and '_', not
// starting with '.', joined by '/'.
bool plain_web_path(std::string_view p)
{
    if (p.empty())
        return false;
    // True at the start and just after a slash, where neither a dot nor another slash may follow.
    // That refuses "/a", "a//b" and "a/../b", whose second word starts with a dot.
    bool word_start = true;
    for (char c : p) {
        if (c == '/') {
            if (word_start)
                return false;
            word_start = true;
            continue;
        }
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.';
        if (!plain || (word_start && c == '.'))
            return false;
        word_start = false;
    }
    // A path ending in a slash, such as "lib/", leaves the last word unbegun and is refused.
    return !word_start;
}

}  // namespace

void Connection::read()
{
    // A parser takes in one message, so each request gets a new one. buffer_ is kept, as it may
    // already hold the first bytes of the next request.
    parser_.emplace();
    parser_->header_limit(head_limit);
    parser_->body_limit(head_limit);
    // A stranger gets no fresh time here: whatever deadline it already has goes on running.
    if (standing_ == Standing::known)
        stream_.expires_after(idle_request);
    // The handler's shared pointer keeps the Connection alive while the read is pending.
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec == http::error::header_limit || ec == http::error::body_limit) {
            self->write(self->answer(http::status::request_header_fields_too_large, "the request is too large\n"),
                        true);
            return;
        }
        if (ec) {
            // A peer that has closed, a deadline passed or a cancelled read gets no answer, just
            // the shutdown below; other errors are answered before closing.
            if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != net::error::operation_aborted) {
                self->write(self->answer(http::status::bad_request, "bad request\n"), true);
                return;
            }
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            return;
        }
        if (self->server_.stopping())
            return;
        self->respond(self->parser_->get());
    });
}

Connection::Response Connection::answer(http::status status, std::string body, std::string_view type)
{
    // version_ is that of the last request parsed, or 11 (HTTP/1.1) when none has been, as after a
    // bad first request.
    Response r{status, version_};
    r.set(http::field::content_type, bv(type));
    r.set(http::field::cache_control, "no-store");
    r.set("X-Content-Type-Options", "nosniff");
    r.set("X-Frame-Options", "DENY");
    r.set("Referrer-Policy", "no-referrer");
    r.body() = std::move(body);
    // Sets Content-Length from the body, so it has to follow the body's assignment.
    r.prepare_payload();
    return r;
}

void Connection::write(Response response, bool close)
{
    response.keep_alive(!close);
    // async_write only refers to the message, so the handler shares ownership of it until the
    // write is done.
    auto owned = std::make_shared<Response>(std::move(response));
    stream_.expires_after(deadline());
    http::async_write(stream_, *owned, [self = shared_from_this(), owned, close](beast::error_code ec, std::size_t) {
        if (ec || close) {
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            return;
        }
        // The next read starts after this answer has gone out, so a connection's requests are
        // handled one at a time and in order.
        self->read();
    });
}

void Connection::refuse(http::status status, std::string why) { write(answer(status, std::move(why) + "\n"), true); }

void Connection::respond(const http::request<http::string_body> &request)
{
    // Set before admit, so that any answer from here on carries the request's own version.
    version_ = request.version();
    const Config &config = server_.config();
    if (!admit(request))
        return;
    std::string_view target = sv(request.target());
    std::string_view path = target.substr(0, target.find('?'));
    if (request.method() != http::verb::get)
        return refuse(http::status::method_not_allowed, "only GET is served");

    if (path == "/ws") {
        if (!websocket::is_upgrade(request))
            return refuse(http::status::bad_request, "this address is the session's WebSocket");
        if (server_.stopping())
            return;
        // The socket moves to the page, so this Connection must not read or write again. The
        // parser's release below also moves out the message that request refers to; nothing may
        // use request after it. The server adopts the page before it starts.
        auto page = std::make_shared<Page>(stream_.release_socket(), server_);
        server_.adopt(page);
        page->start(parser_->release());
        return;
    }
    if (path == "/" || path == "/index.html") {
        std::optional<std::string> body = read_file(config.web + "/index.html");
        if (!body)
            return refuse(http::status::not_found, "the page's files are not there: " + config.web);
        Response r = answer(http::status::ok, std::move(*body), "text/html; charset=utf-8");
        // Path=/ makes the browser send the cookie with /web/, /files/ and /ws too, and HttpOnly
        // keeps it from the page's scripts.
        r.set(http::field::set_cookie,
              cookie_name(server_.port()) + "=" + config.token + "; HttpOnly; SameSite=Strict; Path=/");
        return write(std::move(r), !request.keep_alive());
    }
    if (path == "/web/font") {
        std::optional<std::string> body = config.font.empty() ? std::nullopt : read_file(config.font);
        if (!body)
            return refuse(http::status::not_found, "no font file is known");
        return write(answer(http::status::ok, std::move(*body), content_type(config.font)), !request.keep_alive());
    }
    if (path.starts_with("/web/")) {
        std::string_view name = path.substr(5);
        std::optional<std::string> body;
        // The name is not percent-decoded: a % is not a plain character, so an escaped path gets
        // the same answer as a missing file.
        if (plain_web_path(name))
            body = read_file(config.web + "/" + std::string(name));
        if (!body)
            return refuse(http::status::not_found, "not found");
        return write(answer(http::status::ok, std::move(*body), content_type(name)), !request.keep_alive());
    }
    if (path.starts_with("/files/")) {
        // Decoded once, before the check, so "%2F" is already a slash when allowed_file sees it,
        // and the string checked is the one opened. When decoding fails, why is still empty, hence
        // the fixed sentence below.
        std::optional<std::string> name = percent_decoded(path.substr(7));
        std::string why;
        if (!name || !allowed_file(*name, config.root, &why))
            return refuse(http::status::forbidden, name ? why : "bad file name");
        std::optional<std::string> body = read_file(config.root + "/" + *name);
        if (!body)
            return refuse(http::status::not_found, *name + ": no such file here (or not a plain file, or over 512 MiB)");
        return write(answer(http::status::ok, std::move(*body), content_type(*name)), !request.keep_alive());
    }
    refuse(http::status::not_found, "not found");
}

}  // namespace tavlin_serve::socket_side
