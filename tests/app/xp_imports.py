#!/usr/bin/env python3
"""Reads the import tables of Windows programs and fails on anything Windows XP lacks.

    xp_imports.py PROGRAM.exe...

A program may import only from DLLs that XP has, and none of the functions below, which came
with Vista or later (Wine offers them all, so only this check catches them). Prints each
program's DLLs and the offending imports.
"""
import struct
import sys

# DLLs that do not exist on Windows XP.
LATER_DLLS = {"bcrypt.dll", "ncrypt.dll", "ucrtbase.dll", "dwmapi.dll", "vcruntime140.dll"}
LATER_DLL_PREFIXES = ("api-ms-win-", "ext-ms-win-")

# Functions that first came with Vista or later, in the DLLs the program imports from.
LATER_FUNCTIONS = {
    # Slim reader/writer locks, condition variables, one-time initialisation (Vista).
    "InitializeSRWLock", "AcquireSRWLockExclusive", "AcquireSRWLockShared",
    "ReleaseSRWLockExclusive", "ReleaseSRWLockShared", "TryAcquireSRWLockExclusive",
    "TryAcquireSRWLockShared", "SleepConditionVariableCS", "SleepConditionVariableSRW",
    "InitializeConditionVariable", "WakeConditionVariable", "WakeAllConditionVariable",
    "InitOnceExecuteOnce", "InitOnceBeginInitialize", "InitOnceComplete", "InitOnceInitialize",
    "InitializeCriticalSectionEx", "InitializeSynchronizationBarrier", "WaitOnAddress",
    "WakeByAddressSingle", "WakeByAddressAll",
    # Time and system information.
    "GetTickCount64", "GetSystemTimePreciseAsFileTime", "QueryUnbiasedInterruptTime",
    "GetProductInfo", "GetCurrentProcessorNumber", "GetCurrentProcessorNumberEx",
    "GetLogicalProcessorInformationEx", "GetNumaNodeProcessorMaskEx",
    # Fibre-local storage (Server 2003 SP1 / Vista; absent on 32-bit XP).
    "FlsAlloc", "FlsFree", "FlsGetValue", "FlsSetValue",
    # Objects created with the extended calls.
    "CreateEventExA", "CreateEventExW", "CreateMutexExA", "CreateMutexExW",
    "CreateSemaphoreExA", "CreateSemaphoreExW", "CreateWaitableTimerExW",
    # Files, paths and processes.
    "GetFinalPathNameByHandleA", "GetFinalPathNameByHandleW", "GetFileInformationByHandleEx",
    "SetFileInformationByHandle", "CreateSymbolicLinkA", "CreateSymbolicLinkW", "CancelIoEx",
    "QueryFullProcessImageNameA", "QueryFullProcessImageNameW", "GetThreadId",
    "GetProcessIdOfThread", "CreateFile2", "CopyFile2", "GetErrorMode", "SetThreadErrorMode",
    "GetThreadErrorMode", "SetDefaultDllDirectories", "AddDllDirectory", "RemoveDllDirectory",
    "GetThreadPreferredUILanguages", "SetThreadPreferredUILanguages",
    # Locale names (Vista).
    "GetLocaleInfoEx", "LCIDToLocaleName", "LocaleNameToLCID", "GetUserDefaultLocaleName",
    "GetSystemDefaultLocaleName", "CompareStringEx", "LCMapStringEx", "ResolveLocaleName",
    "GetDynamicTimeZoneInformation",
    # Thread pool of Vista.
    "CreateThreadpoolWork", "SubmitThreadpoolWork", "CloseThreadpoolWork",
    "CreateThreadpoolTimer", "SetThreadpoolTimer", "CloseThreadpoolTimer",
    "CreateThreadpoolWait", "WaitForThreadpoolWorkCallbacks",
    # Sockets (Vista).
    "WSAPoll", "inet_pton", "inet_ntop", "InetPtonW", "InetNtopW", "GetAddrInfoExW",
    "FreeAddrInfoExW", "GetAddrInfoExA", "SetAddrInfoExW", "WSAConnectByNameW",
    "if_nametoindex", "if_indextoname", "ConvertInterfaceLuidToNameA",
    # WinHTTP of Windows 8 and later (XP has WinHTTP 5.1).
    "WinHttpCreateProxyResolver", "WinHttpGetProxyForUrlEx", "WinHttpGetProxyForUrlEx2",
    "WinHttpGetProxyResult", "WinHttpGetProxyResultEx", "WinHttpFreeProxyResult",
    "WinHttpFreeProxyResultEx", "WinHttpResetAutoProxy", "WinHttpWebSocketCompleteUpgrade",
    # Cryptography of Vista (CNG) and later.
    "BCryptGenRandom", "BCryptOpenAlgorithmProvider",
    # User interface of Vista and later.
    "SetProcessDPIAware", "SetProcessDpiAwareness", "SetProcessDpiAwarenessContext",
    "ChangeWindowMessageFilter", "ChangeWindowMessageFilterEx", "TaskDialog",
    "TaskDialogIndirect", "GetDpiForWindow", "GetDpiForSystem", "SHGetKnownFolderPath",
    "SHCreateItemFromParsingName", "RegGetValueA", "RegGetValueW",
    "DwmIsCompositionEnabled", "DwmExtendFrameIntoClientArea",
    # Active Accessibility of Vista and later (XP's oleacc has the rest).
    "GetProcessHandleFromHwnd", "AccSetRunningUtilityState", "AccNotifyTouchInteraction",
    # The C runtime's checked functions: XP's msvcrt.dll has none of them.
    "fopen_s", "_wfopen_s", "strcpy_s", "strncpy_s", "strcat_s", "wcscpy_s", "wcsncpy_s",
    "wcscat_s", "memcpy_s", "memmove_s", "sprintf_s", "swprintf_s", "_snprintf_s",
    "_vsnprintf_s", "vsprintf_s", "strerror_s", "_strerror_s", "_localtime64_s", "_gmtime64_s",
    "_ctime64_s", "localtime_s", "gmtime_s", "_itoa_s", "_ultoa_s", "strtok_s", "qsort_s",
    "_get_errno", "_set_errno",
}


def read_imports(path):
    """{dll name (lower case): [function names or #ordinals]} of a PE file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"MZ":
        raise ValueError("not an MZ executable")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    pe32plus = magic == 0x20B
    directories = optional + (112 if pe32plus else 96)
    import_rva, _ = struct.unpack_from("<II", data, directories + 8)
    table = optional + optional_size
    section_list = []
    for i in range(sections):
        _, vsize, vaddr, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        section_list.append((vaddr, max(vsize, rsize), raw))

    def offset(rva):
        for vaddr, size, raw in section_list:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + raw
        raise ValueError("address %#x is in no section" % rva)

    def text(rva):
        start = offset(rva)
        return data[start:data.index(b"\0", start)].decode("ascii", "replace")

    imports = {}
    if import_rva == 0:
        return imports
    entry = offset(import_rva)
    thunk_size, ordinal_flag = (8, 1 << 63) if pe32plus else (4, 1 << 31)
    while True:
        lookup, _, _, name_rva, address = struct.unpack_from("<IIIII", data, entry)
        if name_rva == 0:
            break
        functions = []
        thunk = offset(lookup or address)
        while True:
            value = struct.unpack_from("<Q" if pe32plus else "<I", data, thunk)[0]
            if value == 0:
                break
            if value & ordinal_flag:
                functions.append("#%d" % (value & 0xFFFF))
            else:
                functions.append(text((value & 0x7FFFFFFF) + 2))  # after the hint
            thunk += thunk_size
        imports.setdefault(text(name_rva).lower(), []).extend(functions)
        entry += 20
    return imports


def check(path):
    imports = read_imports(path)
    problems = []
    for dll, functions in sorted(imports.items()):
        if dll in LATER_DLLS or dll.startswith(LATER_DLL_PREFIXES):
            problems.append("%s: a DLL Windows XP does not have" % dll)
        for function in functions:
            if function in LATER_FUNCTIONS:
                problems.append("%s!%s: not in Windows XP" % (dll, function))
    count = sum(len(f) for f in imports.values())
    print("%s: %d functions from %s" % (path, count, ", ".join(sorted(imports))))
    return imports, problems


def main(paths):
    if not paths:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    failed = False
    for path in paths:
        imports, problems = check(path)
        if not imports.get("kernel32.dll"):
            problems.append("no kernel32.dll imports read: the table reader is broken")
        for problem in problems:
            print("  " + problem)
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
