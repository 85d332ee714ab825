// The proxy the system chooses for a URL: the user's settings (automatic detection, an
// automatic-configuration script, a static proxy list with its bypass list), resolved per URL by
// WinHTTP, and the machine-wide WinHTTP setting when the user's settings choose nothing.
// winhttp.dll is loaded by its full path in the system folder, so no copy beside the program
// (the Downloads folder, as a rule) is ever loaded; every function used exists since XP SP1.
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <string>

#include "platform/platform.h"
#include "platform/proxy_rules.h"

namespace platform {
namespace {

using GetUserConfigProc = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
using GetDefaultConfigProc = BOOL(WINAPI*)(WINHTTP_PROXY_INFO*);
using OpenProc = HINTERNET(WINAPI*)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);
using SetTimeoutsProc = BOOL(WINAPI*)(HINTERNET, int, int, int, int);
using GetProxyForUrlProc = BOOL(WINAPI*)(HINTERNET, LPCWSTR, WINHTTP_AUTOPROXY_OPTIONS*, WINHTTP_PROXY_INFO*);
using CloseProc = BOOL(WINAPI*)(HINTERNET);

struct WinHttp {
    GetUserConfigProc getUserConfig = nullptr;
    GetDefaultConfigProc getDefaultConfig = nullptr;
    OpenProc open = nullptr;
    SetTimeoutsProc setTimeouts = nullptr;
    GetProxyForUrlProc getProxyForUrl = nullptr;
    CloseProc close = nullptr;
    bool Complete() const {
        return getUserConfig && getDefaultConfig && open && setTimeouts && getProxyForUrl && close;
    }
};

template <typename Proc>
void Find(HMODULE module, const char* name, Proc& out) {
    // Through void(*)(): the cast between unrelated function types is then deliberate.
    out = reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Loaded once and kept for the life of the process.
const WinHttp& Api() {
    static const WinHttp api = [] {
        WinHttp found;
        wchar_t folder[MAX_PATH] = {};
        const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return found;
        const std::wstring path = std::wstring(folder) + L"\\winhttp.dll";
        HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (module == nullptr) return found;
        Find(module, "WinHttpGetIEProxyConfigForCurrentUser", found.getUserConfig);
        Find(module, "WinHttpGetDefaultProxyConfiguration", found.getDefaultConfig);
        Find(module, "WinHttpOpen", found.open);
        Find(module, "WinHttpSetTimeouts", found.setTimeouts);
        Find(module, "WinHttpGetProxyForUrl", found.getProxyForUrl);
        Find(module, "WinHttpCloseHandle", found.close);
        return found;
    }();
    return api;
}

// A string WinHTTP allocated for the caller, freed with GlobalFree.
class GlobalText {
public:
    explicit GlobalText(wchar_t* text) : m_text(text) {}
    ~GlobalText() {
        if (m_text != nullptr) GlobalFree(m_text);
    }
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    const wchar_t* get() const { return m_text; }
    std::string Narrow() const { return m_text != nullptr ? NarrowFromWide(m_text) : std::string(); }

private:
    wchar_t* m_text;
};

std::string FromLists(const GlobalText& list, const GlobalText& bypass, const proxy_rules::Target& target) {
    if (proxy_rules::Bypassed(bypass.Narrow(), target)) return std::string();
    return proxy_rules::ProxyFromList(list.Narrow(), target);
}

// Asks WinHTTP to detect or run the automatic-configuration script for the URL. False when it
// could not (no script found, script not loaded or failing): the static settings apply then.
bool FromScript(const WinHttp& api, const std::string& url, bool detect, const wchar_t* scriptUrl,
                const proxy_rules::Target& target, std::string& chosen) {
    const std::wstring wideUrl = WideFromNarrow(url);
    if (wideUrl.empty()) return false;
    HINTERNET session = api.open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) return false;
    // Detection and the script's download must not hold up a transfer for long.
    api.setTimeouts(session, 5000, 5000, 5000, 5000);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (scriptUrl != nullptr) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = scriptUrl;
    }
    WINHTTP_PROXY_INFO info{};
    BOOL ok = api.getProxyForUrl(session, wideUrl.c_str(), &options, &info);
    if (!ok && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
        // The script's server asked for credentials: the logged-on user's, never a prompt.
        options.fAutoLogonIfChallenged = TRUE;
        ok = api.getProxyForUrl(session, wideUrl.c_str(), &options, &info);
    }
    api.close(session);
    if (!ok) return false;
    GlobalText list(info.lpszProxy), bypass(info.lpszProxyBypass);
    chosen = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? FromLists(list, bypass, target) : std::string();
    return true;
}

// Detection and scripts that failed once are not tried again in this process: on a network
// without them (automatic detection is on by default) each try can cost seconds per request.
std::atomic<bool> g_automaticFailed{false};

}  // namespace

std::string ProxyForUrl(const std::string& url) {
    proxy_rules::Target target;
    if (!proxy_rules::ParseTarget(url, target)) return std::string();
    const WinHttp& api = Api();
    if (!api.Complete()) return std::string();

    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    if (api.getUserConfig(&user)) {
        GlobalText scriptUrl(user.lpszAutoConfigUrl), list(user.lpszProxy), bypass(user.lpszProxyBypass);
        std::string chosen;
        if ((user.fAutoDetect || scriptUrl.get() != nullptr) && !g_automaticFailed) {
            if (FromScript(api, url, user.fAutoDetect != FALSE, scriptUrl.get(), target, chosen)) return chosen;
            g_automaticFailed = true;
        }
        if (list.get() != nullptr) return FromLists(list, bypass, target);
    }
    WINHTTP_PROXY_INFO machine{};
    if (!api.getDefaultConfig(&machine)) return std::string();
    GlobalText list(machine.lpszProxy), bypass(machine.lpszProxyBypass);
    if (machine.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return std::string();
    return FromLists(list, bypass, target);
}

// The program follows the system's settings only; the environment is not one of them.
bool ProxyChosenBySystem() { return true; }

}  // namespace platform
