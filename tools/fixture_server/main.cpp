// fixture-server: the fixture server as a program, for the demo and the end-to-end tests.
// Prints one line per request (event reports decoded) to stdout, flushed, until SIGTERM/SIGINT.
#include <signal.h>
#include <sys/stat.h>

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_server/fixture_server.h"

namespace {

// Turns command-line options into routes and runs a fixture server with them until a stop signal
// arrives. Options are read in order into a route list, and the first bad one ends the program
// with exit code 2. The signals are blocked before the server exists, then the listeners open, and
// only then are the routes completed with the real port numbers and added. The "listening" lines
// and the port file come last, so a script that waits for them finds the routes in place. Request
// lines and main's own status lines share stdout under one mutex.
const char kUsage[] =
    "usage: fixture-server [options]\n"
    "  --make-certs DIR        write test CA, server and self-signed certificates into DIR and exit\n"
    "  --port N                HTTP listener on 127.0.0.1:N (0: ephemeral; default when no --https-port)\n"
    "  --https-port N          HTTPS listener on 127.0.0.1:N, needs --cert and --key\n"
    "  --cert FILE --key FILE  PEM certificate (chain) and key for HTTPS\n"
    "  --port-file PATH        write the bound HTTP port (line 1) and HTTPS port (line 2), -1 when none\n"
    "  --script FILE           routes from a JSON file: {\"routes\": [ {...}, ... ]}\n"
    "  --text PATH=TEXT        answer PATH with TEXT (application/json)\n"
    "  --file PATH=FILE        answer PATH with the bytes of FILE (byte ranges honoured)\n"
    "  --not-found PATH        answer PATH with a 404 page\n"
    "  --drop PATH[?QUERY]     close the connection without an answer (QUERY: text the query must hold)\n"
    "In texts and script bodies {port} and {https_port} stand for the bound ports.\n"
    "Route members in scripts: path query body json bodyFile contentType status delayMs chunked\n"
    "  ignoreRange breakAfterBytes dropConnection redirectHops redirectTo pauseAfterBytes pauseMs\n"
    "  bytesPerSecond limit\n";

std::mutex g_outputLock;

// The lock keeps lines whole when requests are reported from several threads. The flush matters
// when stdout is a pipe or file, where output would otherwise sit in a buffer.
void PrintRequest(const fixture::Request& request, void*) {
    std::lock_guard<std::mutex> guard(g_outputLock);
    std::fprintf(stdout, "%s\n", fixture::DescribeRequest(request).c_str());
    std::fflush(stdout);
}

std::string Substitute(std::string text, int httpPort, int httpsPort) {
    const std::pair<const char*, int> keys[] = {{"{port}", httpPort}, {"{https_port}", httpsPort}};
    for (const auto& key : keys) {
        size_t at;
        while ((at = text.find(key.first)) != std::string::npos) {
            text.replace(at, std::strlen(key.first), std::to_string(key.second));
        }
    }
    return text;
}

// False only when the file cannot be opened. An empty file gives an empty string and true.
bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// Appends to routes, so several scripts and other options add up in command-line order. On a bad
// item the routes before it stay in the list; main then exits without using them.
bool RoutesFromScript(const std::string& path, std::vector<fixture::Route>& routes, std::string& error) {
    std::string text;
    if (!ReadFile(path, text)) {
        error = "cannot read " + path;
        return false;
    }
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    std::string parseErrors;
    // The object test must come before root["routes"], because jsoncpp throws when a member is
    // looked up in an array or a number, and this line is outside the try block.
    if (!Json::parseFromStream(builder, in, &root, &parseErrors) || !root.isObject() || !root["routes"].isArray()) {
        error = path + ": expected {\"routes\": [...]} " + parseErrors;
        return false;
    }
    // The as... calls throw when a value cannot be converted, such as text for "status", and get
    // throws when an item is not an object. Both end up as an error message that names the script.
    try {
        for (const Json::Value& item : root["routes"]) {
            fixture::Route r;
            r.path = item.get("path", "/").asString();
            r.queryContains = item.get("query", "").asString();
            if (item.isMember("json")) {
                Json::StreamWriterBuilder writer;
                // An empty indentation writes the JSON on one line, without added line breaks.
                writer["indentation"] = "";
                r.body = Json::writeString(writer, item["json"]);
                r.contentType = "application/json";
            }
            // A "body" member replaces the text made from "json", but the JSON content type stays
            // unless "contentType" is given too. The current values of r serve as defaults, so
            // absent members keep what the route already has.
            r.body = item.get("body", r.body).asString();
            r.bodyFile = item.get("bodyFile", "").asString();
            r.contentType = item.get("contentType", r.contentType).asString();
            r.status = item.get("status", r.status).asInt();
            r.delayMs = item.get("delayMs", 0).asInt();
            r.chunked = item.get("chunked", false).asBool();
            r.ignoreRange = item.get("ignoreRange", false).asBool();
            // -1 stands for an absent member here and for pauseAfterBytes and limit, since 0 is a
            // value a script can ask for.
            r.breakAfterBytes = item.get("breakAfterBytes", -1).asInt64();
            r.dropConnection = item.get("dropConnection", false).asBool();
            r.redirectHops = item.get("redirectHops", 0).asInt();
            r.redirectTo = item.get("redirectTo", "").asString();
            r.pauseAfterBytes = item.get("pauseAfterBytes", -1).asInt64();
            r.pauseMs = item.get("pauseMs", 0).asInt();
            r.bytesPerSecond = item.get("bytesPerSecond", 0).asInt64();
            r.limit = item.get("limit", -1).asInt();
            routes.push_back(r);
        }
    } catch (const Json::Exception& e) {
        error = path + ": " + e.what();
        return false;
    }
    return true;
}

// Splits at the first '=', so "/a=b=c" gives "/a" and "b=c". The right side may be empty, the left
// may not.
bool SplitAssignment(const std::string& arg, std::string& left, std::string& right) {
    size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    left = arg.substr(0, eq);
    right = arg.substr(eq + 1);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // -1 means the listener was not asked for. 0 is a real request, for a port chosen by the
    // system.
    int httpPort = -1, httpsPort = -1;
    std::string cert, key, portFile;
    std::vector<fixture::Route> routes;
    // Returns the exit code for usage errors, so a caller can write return bad(...). Failures to
    // make certificates, listen or write the port file return 1 instead.
    auto bad = [](const std::string& message) {
        std::fprintf(stderr, "fixture-server: %s\n%s", message.c_str(), kUsage);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument, whatever it looks like, and moves i past it so the outer loop
        // does not read it as an option. It returns false at the end of the list and leaves out
        // unchanged.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v, left, right;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--make-certs") {
            if (!value(v)) return bad("--make-certs needs a folder");
            mkdir(v.c_str(), 0755);  // may exist already
            fixture::TestCertificates certs;
            std::string error;
            if (!fixture::MakeTestCertificates(v, certs, &error)) {
                std::fprintf(stderr, "fixture-server: %s\n", error.c_str());
                return 1;
            }
            // The five paths are printed one per line in a fixed order, which a calling script can
            // rely on: CA, server chain, server key, self-signed certificate, self-signed key.
            std::printf("%s\n%s\n%s\n%s\n%s\n", certs.caCert.c_str(), certs.serverChain.c_str(),
                        certs.serverKey.c_str(), certs.selfSignedCert.c_str(), certs.selfSignedKey.c_str());
            return 0;
        } else if (arg == "--port") {
            if (!value(v)) return bad("--port needs a number");
            httpPort = std::atoi(v.c_str());
        } else if (arg == "--https-port") {
            if (!value(v)) return bad("--https-port needs a number");
            httpsPort = std::atoi(v.c_str());
        } else if (arg == "--cert") {
            if (!value(cert)) return bad("--cert needs a file");
        } else if (arg == "--key") {
            if (!value(key)) return bad("--key needs a file");
        } else if (arg == "--port-file") {
            if (!value(portFile)) return bad("--port-file needs a path");
        } else if (arg == "--script") {
            std::string error;
            if (!value(v)) return bad("--script needs a file");
            if (!RoutesFromScript(v, routes, error)) return bad(error);
        } else if (arg == "--text" || arg == "--file") {
            if (!value(v) || !SplitAssignment(v, left, right)) return bad(arg + " needs PATH=VALUE");
            routes.push_back(arg == "--text" ? fixture::Route::Text(left, right) : fixture::Route::File(left, right));
        } else if (arg == "--not-found") {
            if (!value(v)) return bad("--not-found needs a path");
            fixture::Route r = fixture::Route::Text(v, "<html><body><h1>404 Not Found</h1></body></html>\n", "text/html");
            r.status = 404;
            routes.push_back(r);
        } else if (arg == "--drop") {
            if (!value(v)) return bad("--drop needs a path");
            fixture::Route r;
            size_t q = v.find('?');
            // "/a?x=1" gives the path "/a" and the query text "x=1". Without a '?', q is npos and
            // substr takes the whole string.
            r.path = v.substr(0, q);
            if (q != std::string::npos) r.queryContains = v.substr(q + 1);
            r.dropConnection = true;
            routes.push_back(r);
        } else {
            return bad("unknown argument " + arg);
        }
    }
    // Checked after the loop, because --cert and --key may come after --https-port.
    if (httpsPort >= 0 && (cert.empty() || key.empty())) return bad("--https-port needs --cert and --key");
    if (httpPort < 0 && httpsPort < 0) httpPort = 0;

    // Every thread the server starts inherits this mask, so the signals reach sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    fixture::Server server;
    // Set before the listeners open, so that the first request is reported too.
    server.SetObserver(PrintRequest, nullptr);
    int boundHttp = 0, boundHttps = 0;
    // The assignment stores the port really bound, which differs from httpPort when that is 0.
    // That number is the one printed, substituted and written to the port file.
    if (httpPort >= 0 && (boundHttp = server.ListenHttp(httpPort)) < 0) {
        std::fprintf(stderr, "fixture-server: cannot listen on 127.0.0.1:%d\n", httpPort);
        return 1;
    }
    if (httpsPort >= 0 && (boundHttps = server.ListenHttps(cert, key, httpsPort)) < 0) {
        std::fprintf(stderr, "fixture-server: cannot listen with TLS on 127.0.0.1:%d (certificate or key unusable?)\n",
                     httpsPort);
        return 1;
    }
    // The port numbers are known only now, which is why the routes were collected first.
    // Substitution covers the body and the redirect target; paths, query texts and the contents of
    // body files stay as they are.
    for (fixture::Route& r : routes) {
        r.body = Substitute(r.body, boundHttp, boundHttps);
        r.redirectTo = Substitute(r.redirectTo, boundHttp, boundHttps);
        server.AddRoute(r);
    }
    {
        // The server is already listening, so a request may be printed from another thread at the
        // same moment.
        std::lock_guard<std::mutex> guard(g_outputLock);
        if (httpPort >= 0) std::printf("listening http://127.0.0.1:%d\n", boundHttp);
        if (httpsPort >= 0) std::printf("listening https://127.0.0.1:%d\n", boundHttps);
        std::fflush(stdout);
    }
    if (!portFile.empty()) {
        // Written to a side name and renamed, so a script polling for the file never reads half of it.
        std::string side = portFile + ".part";
        std::FILE* file = std::fopen(side.c_str(), "w");
        if (file == nullptr) {
            std::fprintf(stderr, "fixture-server: cannot write %s\n", portFile.c_str());
            return 1;
        }
        // The bound variables start at 0 and keep that value for a listener that was not opened,
        // so the request variables decide when to write -1.
        std::fprintf(file, "%d\n%d\n", httpPort >= 0 ? boundHttp : -1, httpsPort >= 0 ? boundHttps : -1);
        std::fclose(file);
        std::rename(side.c_str(), portFile.c_str());
    }

    int received = 0;
    // A blocked signal stays pending, so one that arrived during the setup above is still picked
    // up here.
    sigwait(&stopSignals, &received);
    // Called before the output lock is taken, since PrintRequest needs that lock for a request
    // reported in the meantime.
    server.Stop();
    std::lock_guard<std::mutex> guard(g_outputLock);
    std::printf("stopped\n");
    std::fflush(stdout);
    return 0;
}
