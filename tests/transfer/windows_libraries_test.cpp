// The libraries of the Windows build as built by scripts/build-windows-deps.sh: libcurl on
// OpenSSL with HTTP and HTTPS only, linked statically (the program needs no DLL of its own), and
// HTTPS trust through the system's root store against a loopback server with a test CA; and what
// the trimmed libraries must still do (handshakes with RSA and ECDSA certificates over TLS 1.2 and
// 1.3 against a pinned root, a failure described in the library's own words).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <process.h>
#include <wincrypt.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/win32_test_support.h"
#include "transfer/http_client.h"

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST(WindowsLibraries, CurlSpeaksHttpAndHttpsOverOpenSslOnly) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->ssl_version, nullptr);
    EXPECT_EQ(std::string(info->ssl_version).rfind("OpenSSL/3.", 0), 0u) << info->ssl_version;

    std::set<std::string> protocols;
    for (const char* const* p = info->protocols; *p != nullptr; ++p) protocols.insert(*p);
    EXPECT_EQ(protocols, (std::set<std::string>{"http", "https"}));

    struct Feature {
        const char* name;
        int bit;
        bool present;
    };
    const Feature features[] = {
        {"TLS", CURL_VERSION_SSL, true},
        {"large files", CURL_VERSION_LARGEFILE, true},
        {"resolver on its own thread", CURL_VERSION_ASYNCHDNS, true},
        {"zlib", CURL_VERSION_LIBZ, false},
        {"brotli", CURL_VERSION_BROTLI, false},
        {"zstd", CURL_VERSION_ZSTD, false},
        {"IDN", CURL_VERSION_IDN, false},
        {"PSL", CURL_VERSION_PSL, false},
        {"HTTP/2", CURL_VERSION_HTTP2, false},
        // The logged-on user's credentials for a proxy that asks: Negotiate and NTLM through SSPI.
        {"SSPI", CURL_VERSION_SSPI, true},
        {"SPNEGO", CURL_VERSION_SPNEGO, true},
        {"NTLM", CURL_VERSION_NTLM, true},
    };
    for (const Feature& f : features) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ((info->features & f.bit) != 0, f.present);
    }
}

TEST(WindowsLibraries, JsonReaderParsesWithDefaultFeatures) {
    Json::Reader reader;
    Json::Value root;
    ASSERT_TRUE(reader.parse(R"({"d": ["http://a/x.exe"], "m": "abc", "n": 3})", root));
    EXPECT_TRUE(root.isObject());
    EXPECT_EQ(root["d"][0].asString(), "http://a/x.exe");
    EXPECT_EQ(root["n"].asInt(), 3);
    EXPECT_FALSE(reader.parse("{\"d\": ", root));
}

// Names of the DLLs the running program imports.
std::vector<std::string> ImportedDlls() {
    std::vector<std::string> names;
    const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return names;
    for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         entry->Name != 0; ++entry) {
        names.push_back(Lower(reinterpret_cast<const char*>(base + entry->Name)));
    }
    return names;
}

TEST(WindowsLibraries, ProgramNeedsOnlySystemDlls) {
    const std::vector<std::string> dlls = ImportedDlls();
    ASSERT_FALSE(dlls.empty());
    EXPECT_NE(std::find(dlls.begin(), dlls.end(), "kernel32.dll"), dlls.end());
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    for (const std::string& dll : dlls) {
        SCOPED_TRACE(dll);
        // Nothing of the compiler's runtime or of the libraries: those are linked in.
        EXPECT_EQ(dll.find("libstdc++"), std::string::npos);
        EXPECT_EQ(dll.find("libgcc"), std::string::npos);
        EXPECT_EQ(dll.find("winpthread"), std::string::npos);
        EXPECT_EQ(dll.find("curl"), std::string::npos);
        EXPECT_EQ(dll.find("ssl"), std::string::npos);
        EXPECT_EQ(dll.find("crypto"), std::string::npos);
        EXPECT_EQ(dll.find("json"), std::string::npos);
        const std::wstring path = std::wstring(system) + L"\\" + std::wstring(dll.begin(), dll.end());
        EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << "not a system DLL";
    }
}

// ---- HTTPS against a loopback server, trust from the system store --------------------------

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    ASSERT_NE(extension, nullptr);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `subject` with `key`, signed by `issuer` with `issuerKey` (itself when null).
CertPtr MakeCertificate(const char* subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool isCa,
                        long serial) {
    CertPtr cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(subject), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), key);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    if (isCa) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256());
    return cert;
}

// Serves "ok" over TLS on 127.0.0.1 to every client until stopped; handshakes that the client
// breaks off (because it does not trust the server) are simply dropped.
// With a `version` (TLS1_2_VERSION, TLS1_3_VERSION) it speaks that version only.
class LoopbackTlsServer {
public:
    LoopbackTlsServer(X509* cert, EVP_PKEY* key, int version = 0) : context_(SSL_CTX_new(TLS_server_method())) {
        SSL_CTX_use_certificate(context_, cert);
        SSL_CTX_use_PrivateKey(context_, key);
        if (version != 0) {
            SSL_CTX_set_min_proto_version(context_, version);
            SSL_CTX_set_max_proto_version(context_, version);
        }
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 8);
        int length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &LoopbackTlsServer::Run, this, 0, nullptr));
    }
    ~LoopbackTlsServer() {
        stop_ = true;
        if (thread_ != nullptr) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
        closesocket(listener_);
        SSL_CTX_free(context_);
    }
    LoopbackTlsServer(const LoopbackTlsServer&) = delete;
    LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
    // The version of the last handshake that completed (0 before one did).
    int lastVersion() const { return lastVersion_; }

private:
    static unsigned __stdcall Run(void* self) {
        static_cast<LoopbackTlsServer*>(self)->Serve();
        return 0;
    }
    void Serve() {
        while (!stop_) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(listener_, &readable);
            timeval wait{0, 50000};  // looks at the stop flag between waits
            if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
            const SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) continue;
            SSL* tls = SSL_new(context_);
            SSL_set_fd(tls, static_cast<int>(client));
            if (SSL_accept(tls) == 1) {
                lastVersion_ = SSL_version(tls);
                char request[4096];
                SSL_read(tls, request, sizeof request);
                const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                SSL_write(tls, answer, static_cast<int>(sizeof answer - 1));
                SSL_shutdown(tls);
            }
            SSL_free(tls);
            closesocket(client);
        }
    }

    SSL_CTX* context_;
    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> lastVersion_{0};
    HANDLE thread_ = nullptr;
};

std::wstring ProbePath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    folder.erase(folder.rfind(L'\\'));
    return folder + L"\\stub_win32_probe.exe";
}

// A GET in a program of its own (Wine reads the root store once per process), with the library's
// default trust or with the system's root store: 0 when "ok" came, else the libcurl result.
int Fetch(const std::string& url, bool systemStore) {
    return RunProgram(ProbePath(), L"--fetch " + std::wstring(url.begin(), url.end()) +
                                       (systemStore ? L" system" : L" default"));
}

TEST(WindowsLibraries, DefaultTrustComesFromTheSystemRootStore) {
    // Windows asks the user before a root enters the user's store; Wine does not.
    if (!UnderWine()) GTEST_SKIP() << "adding a root certificate would ask the user";
    WSADATA winsock;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &winsock), 0);

    KeyPtr caKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    KeyPtr serverKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    ASSERT_TRUE(caKey && serverKey);
    const std::string caName = "Stub Test Root " + std::to_string(GetCurrentProcessId());
    CertPtr ca = MakeCertificate(caName.c_str(), caKey.get(), nullptr, nullptr, true, 1);
    CertPtr server = MakeCertificate("127.0.0.1", serverKey.get(), ca.get(), caKey.get(), false, 2);
    LoopbackTlsServer tls(server.get(), serverKey.get());

    // No bundle file and no CA folder are built into the library: without the system store
    // nothing is trusted, not even a root the system knows.
    EXPECT_EQ(Fetch(tls.url(), false), CURLE_PEER_FAILED_VERIFICATION);
    // The system store does not hold the test root yet.
    EXPECT_EQ(Fetch(tls.url(), true), CURLE_PEER_FAILED_VERIFICATION);

    unsigned char* encoded = nullptr;
    const int encodedLength = i2d_X509(ca.get(), &encoded);
    ASSERT_GT(encodedLength, 0);
    const std::vector<BYTE> der(encoded, encoded + encodedLength);
    OPENSSL_free(encoded);

    // The user's root store. A store is written back when it is closed and no certificate of it
    // is held any more, so none is kept.
    const auto openRoots = [] {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    };
    HCERTSTORE store = openRoots();
    ASSERT_NE(store, nullptr);
    const BOOL stored = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                         static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                         nullptr);
    CertCloseStore(store, 0);
    ASSERT_TRUE(stored);

    EXPECT_EQ(Fetch(tls.url(), true), CURLE_OK);
    EXPECT_EQ(Fetch(tls.url(), false), CURLE_PEER_FAILED_VERIFICATION);

    PCCERT_CONTEXT root = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(root, nullptr);
    store = openRoots();
    ASSERT_NE(store, nullptr);
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
    CertFreeCertificateContext(root);
    EXPECT_NE(found, nullptr);
    if (found != nullptr) {
        EXPECT_TRUE(CertDeleteCertificateFromStore(found));  // frees `found` as well
    }
    CertCloseStore(store, 0);
    EXPECT_EQ(Fetch(tls.url(), true), CURLE_PEER_FAILED_VERIFICATION);
}

// ---- What the trimmed libraries must still do ------------------------------------------------
// The OpenSSL build leaves out every algorithm, encoder and option the program is not known to
// need; these cases fail when one of them is needed after all.

size_t AppendBody(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

struct PinnedFetch {
    CURLcode result = CURLE_OK;
    std::string body;
};

// A GET with the program's own way of pinning a root: a PEM bundle file as the only trust.
PinnedFetch FetchPinned(const std::string& url, const std::string& bundle, long sslVersion) {
    PinnedFetch outcome;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, bundle.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, sslVersion);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &outcome.body);
    outcome.result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return outcome;
}

// Writes `cert` as a PEM file in the temporary folder; its path.
std::string WritePem(X509* cert, const std::string& name) {
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    const std::string path = std::string(folder) + name + "-" + std::to_string(GetCurrentProcessId()) + ".pem";
    BIO* file = BIO_new_file(path.c_str(), "w");
    EXPECT_NE(file, nullptr) << path;
    if (file != nullptr) {
        EXPECT_EQ(PEM_write_bio_X509(file, cert), 1);
        BIO_free(file);
    }
    return path;
}

TEST(WindowsLibraries, HandshakesWithRsaAndEcdsaCertificatesOverTls12And13) {
    WSADATA winsock;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &winsock), 0);
    struct KeyType {
        const char* name;
        KeyPtr (*make)();
    };
    const KeyType keyTypes[] = {
        {"RSA", [] { return KeyPtr(EVP_RSA_gen(2048), EVP_PKEY_free); }},
        {"ECDSA", [] { return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free); }},
    };
    struct Version {
        const char* name;
        int server;
        long client;
    };
    const Version versions[] = {
        {"TLS 1.2", TLS1_2_VERSION, CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2},
        {"TLS 1.3", TLS1_3_VERSION, CURL_SSLVERSION_TLSv1_3 | CURL_SSLVERSION_MAX_TLSv1_3},
    };
    for (const KeyType& keyType : keyTypes) {
        SCOPED_TRACE(keyType.name);
        KeyPtr caKey = keyType.make();
        KeyPtr serverKey = keyType.make();
        KeyPtr otherKey = keyType.make();
        ASSERT_TRUE(caKey && serverKey && otherKey);
        CertPtr ca = MakeCertificate("Stub Test Root", caKey.get(), nullptr, nullptr, true, 1);
        CertPtr server = MakeCertificate("127.0.0.1", serverKey.get(), ca.get(), caKey.get(), false, 2);
        CertPtr other = MakeCertificate("Stub Other Root", otherKey.get(), nullptr, nullptr, true, 3);
        const std::string pinned = WritePem(ca.get(), std::string("stub-root-") + keyType.name);
        const std::string wrong = WritePem(other.get(), std::string("stub-other-") + keyType.name);
        for (const Version& version : versions) {
            SCOPED_TRACE(version.name);
            LoopbackTlsServer tls(server.get(), serverKey.get(), version.server);
            PinnedFetch ok = FetchPinned(tls.url(), pinned, version.client);
            EXPECT_EQ(ok.result, CURLE_OK) << curl_easy_strerror(ok.result);
            EXPECT_EQ(ok.body, "ok");
            EXPECT_EQ(tls.lastVersion(), version.server);
            // The pin decides: another root of the same kind is not trusted.
            EXPECT_EQ(FetchPinned(tls.url(), wrong, version.client).result, CURLE_PEER_FAILED_VERIFICATION);
        }
        DeleteFileA(pinned.c_str());
        DeleteFileA(wrong.c_str());
    }
}

// What a urlerror report carries is the library's own account of the failure: it must keep the
// library's wording, not a bare "Error".
TEST(WindowsLibraries, FailedConnectionIsDescribedInTheLibrarysWords) {
    WSADATA winsock;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &winsock), 0);
    // A loopback port nobody listens on: bound, then closed.
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(probe);
    const std::string port = std::to_string(ntohs(address.sin_port));

    std::string debugText;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, ("http://127.0.0.1:" + port + "/setup.exe").c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, CollectDebugText);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &debugText);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    EXPECT_EQ(result, CURLE_COULDNT_CONNECT);
    EXPECT_STREQ(curl_easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");
    EXPECT_NE(debugText.find("Couldn't connect to server"), std::string::npos) << debugText;
    EXPECT_NE(debugText.find(port), std::string::npos) << debugText;
}

}  // namespace
