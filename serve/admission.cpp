// Admission: a connection is a stranger until a request shows this run's
// token with a Host and an Origin of this server's; then it is known, and
// counts against the pages' limit, until it closes.
#include "admission.hpp"

namespace tavlin_serve::socket_side {

namespace {

bool same_secret(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The value of one key of a query ("a=1&token=T"), or of a cookie header
// ("x=1; tavlin-token=T").
std::optional<std::string_view> find_pair(std::string_view list, std::string_view key, char separator)
{
    while (!list.empty()) {
        std::size_t end = list.find(separator);
        std::string_view item = list.substr(0, end);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == '=')
            return item.substr(key.size() + 1);
        if (end == std::string_view::npos)
            break;
        list.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace

std::string address_literal(net::ip::address a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
    return a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
}

std::string cookie_name(int port) { return "tavlin-token-" + std::to_string(port); }

bool Connection::allowed_host(std::string_view host) const
{
    std::string port = ":" + std::to_string(server_.port());
    std::string h = lower(host);
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"})
        if (h == std::string(name) + port)
            return true;
    // An address given with --bind is reached by its number: a name could
    // be anyone's (DNS rebinding), the address this connection came in on
    // is ours.
    beast::error_code ec;
    tcp::endpoint local = beast::get_lowest_layer(stream_).socket().local_endpoint(ec);
    if (ec)
        return false;
    return h == lower(address_literal(local.address())) + port;
}

void Connection::start()
{
    slots_->strangers.push_back(weak_from_this());
    place_ = std::prev(slots_->strangers.end());
    // A stranger's deadline runs from the moment it came, not from its
    // last byte: a head sent a byte at a time gets no longer.
    stream_.expires_after(stranger_head);
    read();
}

Connection::~Connection()
{
    if (standing_ == Standing::stranger)
        slots_->strangers.erase(place_);
    else if (standing_ == Standing::known)
        --slots_->known;
}

void Connection::evict()
{
    slots_->strangers.erase(place_);
    standing_ = Standing::evicted;
    stream_.close();
}

// Refuses a request that may not have what it asks for, saying why; a
// stranger that may becomes known, while the pages' slots last.
bool Connection::admit(const http::request<http::string_body> &request)
{
    http::status status;
    if (std::optional<std::string> why = refusal(request, &status)) {
        refuse(status, std::move(*why));
        return false;
    }
    if (standing_ == Standing::stranger) {
        if (slots_->known >= connection_limit) {
            refuse(http::status::service_unavailable, "too many connections: close a page and try again");
            return false;
        }
        slots_->strangers.erase(place_);
        standing_ = Standing::known;
        ++slots_->known;
    }
    return true;
}

// Why a request may not have what it asks for, and the status that says
// so; nothing when it may.
std::optional<std::string> Connection::refusal(const http::request<http::string_body> &request, http::status *status)
{
    *status = http::status::bad_request;
    for (std::string_view name : {"Host", "Origin", "Cookie", "Sec-Fetch-Site"})
        if (request.count(bv(name)) > 1)
            return "bad request: two " + std::string(name) + " fields";
    *status = http::status::forbidden;
    if (!allowed_host(sv(request[http::field::host])))
        return "forbidden: the Host is not this server's";
    bool has_origin = request.find(http::field::origin) != request.end();
    if (has_origin) {
        std::string_view origin = sv(request[http::field::origin]);
        if (!origin.starts_with("http://") || !allowed_host(origin.substr(7)))
            return "forbidden: the Origin is not this server's";
    }
    std::string_view target = sv(request.target());
    std::size_t question = target.find('?');
    std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    std::optional<std::string_view> token = find_pair(query, "token", '&');
    if (!token) {
        // The cookie comes with whatever the browser fetches from this
        // host, for any page that asks: it counts only for this server's
        // own page, or for an address the user typed. Browsers say which
        // in Sec-Fetch-Site, except on a WebSocket's handshake, which has
        // the Origin instead (found ours above). A request that says
        // neither could be anyone's.
        std::string site = lower(sv(request["Sec-Fetch-Site"]));
        if (site != "same-origin" && site != "none" && !(site.empty() && has_origin))
            return "forbidden: the address needs this run's token (its cookie counts only on this server's own page)";
        token = find_pair(sv(request[http::field::cookie]), cookie_name(server_.port()), ';');
    }
    if (!token || !same_secret(*token, server_.config().token))
        return "forbidden: the address needs this run's token";
    return std::nullopt;
}

}  // namespace tavlin_serve::socket_side
