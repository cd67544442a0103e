// How long it takes to obtain the WebView2 loader's entry point from
// Microsoft's WebView2Loader.dll: mapped from memory by the program's own
// mapper, against the system loading the same file by name. Either happens
// once per process, so each sample is a new process of this program.
//
//   loader_bench.exe RUNS DLL        prints one JSON object (microseconds)
//   loader_bench.exe --once map DLL  one sample: reads the file, then maps
//   loader_bench.exe --once name DLL one sample: LoadLibrary + GetProcAddress
//
// Each sample also times the entry's own call, which on a machine without
// the WebView2 runtime fails after Microsoft's loader has looked for one.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/pe_image_win.h"
#include "win/webview2_win.h"

namespace {

using Clock = std::chrono::steady_clock;

// A completion that is never expected: without a runtime the call fails at once.
struct NoCompletion final : ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    *out = IsEqualIID(riid, IID_IUnknown) ||
                   IsEqualIID(riid, IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
               ? this
               : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT, ICoreWebView2Environment*) override { return S_OK; }
};

int once(const std::string& mode, const std::string& dll) {
  // Referenced, so that the linker keeps both imports, as the program has.
  volatile auto keep = &CoTaskMemFree;
  volatile auto keep2 = &GetDesktopWindow;
  (void)keep;
  (void)keep2;
  // The file's bytes are in memory before the clock starts, as the image
  // is for the program, which carries it.
  std::ifstream in(dll, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto t0 = Clock::now();
  void* entry = nullptr;
  if (mode == "map") {
    mirovela::Error error;
    auto* image = mirovela::MappedImage::map(bytes.data(), bytes.size(), &error).release();
    if (image) entry = image->exportAddress(mirovela::wv2::kCreateEnvironmentExport);
  } else {
    std::wstring wide(dll.begin(), dll.end());
    if (HMODULE m = LoadLibraryW(wide.c_str()))
      entry = reinterpret_cast<void*>(GetProcAddress(m, mirovela::wv2::kCreateEnvironmentExport));
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  if (!entry) return 2;
  // Then the call itself, which on a machine without the runtime is the
  // loader looking for one and failing: Microsoft's code, the same time by
  // either route.
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  NoCompletion done;
  const auto t1 = Clock::now();
  reinterpret_cast<mirovela::wv2::CreateEnvironmentWithOptionsFn>(entry)(nullptr, folder, nullptr,
                                                                         &done);
  const double callUs = std::chrono::duration<double, std::micro>(Clock::now() - t1).count();
  std::printf("%.1f %.1f\n", us, callUs);
  return 0;
}

struct Sample {
  double obtainUs = -1, callUs = -1;
};

Sample sample(const std::string& self, const char* mode, const std::string& dll) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  CreatePipe(&read, &write, &sa, 0);
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si{sizeof si};
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  std::string cmd = "\"" + self + "\" --once " + mode + " \"" + dll + "\"";
  const BOOL ok = CreateProcessA(self.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &si, &pi);
  CloseHandle(write);
  std::string out;
  char buf[256];
  DWORD n = 0;
  while (ok && ReadFile(read, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
  CloseHandle(read);
  if (!ok) return {};
  WaitForSingleObject(pi.hProcess, 30000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  Sample s;
  if (std::sscanf(out.c_str(), "%lf %lf", &s.obtainUs, &s.callUs) != 2) return {};
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0
                   : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--once") return once(argv[2], argv[3]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: loader_bench RUNS WebView2Loader.dll\n");
    return 2;
  }
  const int runs = std::max(1, atoi(argv[1]));
  const std::string dll = argv[2];
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::vector<double> mapped, byName, calls;
  for (int i = 0; i < runs + 1; ++i) {  // alternating; the first pair warms the file cache
    const Sample m = sample(self, "map", dll), n = sample(self, "name", dll);
    if (m.obtainUs < 0 || n.obtainUs < 0) {
      std::fprintf(stderr, "loader_bench: a sample failed\n");
      return 1;
    }
    if (i == 0) continue;
    mapped.push_back(m.obtainUs);
    byName.push_back(n.obtainUs);
    calls.push_back(m.callUs);
    calls.push_back(n.callUs);
  }
  auto minmax = [](const std::vector<double>& v) {
    return std::make_pair(*std::min_element(v.begin(), v.end()),
                          *std::max_element(v.begin(), v.end()));
  };
  const auto [mmin, mmax] = minmax(mapped);
  const auto [nmin, nmax] = minmax(byName);
  std::printf(
      "{\"runs\":%d,\"mappedUs\":{\"median\":%.1f,\"min\":%.1f,\"max\":%.1f},"
      "\"byNameUs\":{\"median\":%.1f,\"min\":%.1f,\"max\":%.1f},\"ratio\":%.3f,"
      "\"callUs\":%.1f}\n",
      runs, median(mapped), mmin, mmax, median(byName), nmin, nmax, median(mapped) / median(byName),
      median(calls));
  return 0;
}
