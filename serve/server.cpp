// The HTTP and WebSocket side of --serve, on Boost.Beast. Everything runs
// on one io_context on the main thread, the host's thread, so a page's
// message reaches the host with no lock and in the order it came.
//
// This file is the listener that ties that side together: admission.cpp
// says who may come in, http.cpp what a connection is answered, page.cpp
// what a page's WebSocket does.
#include "serve.hpp"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>

#include <boost/asio/signal_set.hpp>

#include "admission.hpp"
#include "files.hpp"
#include "page.hpp"

namespace tavlin_serve {

namespace socket_side {

namespace {

// The page's files: installed beside the program (web/ next to it), else
// those of the source tree it was built from.
std::string web_directory()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<std::size_t>(n));
        dir.resize(dir.rfind('/') + 1);
        struct stat st;
        if (stat((dir + "web/index.html").c_str(), &st) == 0)
            return dir + "web";
    }
    return TAVLIN_WEB_DIR;
}

}  // namespace

bool Server::listen(const std::string &address, std::string *error)
{
    beast::error_code ec;
    net::ip::address a = net::ip::make_address(address, ec);
    if (ec) {
        *error = "--bind " + address + ": not an IP address";
        return false;
    }
    tcp::endpoint endpoint(a, static_cast<unsigned short>(config_.port));
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor_.bind(endpoint, ec);
    if (!ec)
        acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = "cannot listen on " + address + " port " + std::to_string(config_.port) + ": " + ec.message();
        return false;
    }
    port_ = acceptor_.local_endpoint().port();
    accept();
    return true;
}

void Server::accept()
{
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || stopping_)
            return;
        if (!ec) {
            if (slots_->strangers.size() >= stranger_limit) {
                if (std::shared_ptr<Connection> oldest = slots_->strangers.front().lock())
                    oldest->evict();
            }
            // A paint follows its events at once: no waiting to fill a
            // segment, which with delayed acknowledgements costs 40 ms.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Connection>(std::move(socket), *this)->start();
        }
        accept();
    });
}

void Server::stop()
{
    stopping_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    // Copied: a page that closes leaves the set.
    auto pages = pages_;
    for (const auto &p : pages)
        p->close();
    pages_.clear();
    io_.stop();
}

}  // namespace socket_side

std::string make_token()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("cannot read the system's random source: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

int serve(tavlin_run::Session &session, Hub &hub, const tavlin_run::Options &options)
{
    using namespace socket_side;
    Config config;
    config.port = options.port;
    config.token = make_token();
    config.web = web_directory();
    config.root = starting_directory();
    std::optional<std::vector<t_atom>> fontname;
    if (!session.boxes().empty())
        fontname = pello::attr_get(session.boxes().front().object, gensym("fontname"));
    std::string family = fontname && fontname->size() == 1 && (*fontname)[0].type == ATOM_SYM
                             ? (*fontname)[0].w.w_sym->name
                             : "Geneva";
    config.font = pello::font_file(family);

    net::io_context io(1);
    Server server(io, hub, config);
    std::string error;
    if (!server.listen(options.bind, &error)) {
        std::cerr << "tavlin-run: " << error << "\n";
        return 1;
    }
    net::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](beast::error_code ec, int) {
        if (!ec)
            server.stop();
    });
    // Everything the scripts did is news to no page yet, but it is the
    // state a first page gets.
    hub.settle();
    pello::follow_wall_clock(true);

    std::string shown = options.bind;
    beast::error_code ec;
    net::ip::address a = net::ip::make_address(options.bind, ec);
    if (!ec && a.is_unspecified())
        shown = "127.0.0.1";
    else if (!ec && a.is_v6())
        shown = "[" + a.to_string() + "]";
    std::cout.flush();
    std::cerr << "tavlin-run: serving the session at http://" << shown << ":" << server.port()
              << "/?token=" << config.token << "  (Ctrl-C ends it)" << std::endl;
    io.run();
    pello::follow_wall_clock(false);
    std::cout.flush();
    return 0;
}

}  // namespace tavlin_serve
