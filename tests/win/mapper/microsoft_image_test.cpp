// Microsoft's WebView2Loader.dll, from the SDK the program is built on,
// mapped from memory by our mapper and loaded by name by the system: both
// give an entry point that answers the same on a machine without the
// WebView2 runtime, on the mapping thread and on threads started later.
#include <gtest/gtest.h>
#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <string>
#include <thread>

#include "host/pe_image_win.h"
#include "win/webview2_win.h"
#include "win_test_support.h"

namespace mirovela {
namespace {

using test::readFile;
using test::TempDir;
using test::testDirectory;
using test::wideText;

// Counts completions; the loader must not call it when it fails at once.
class Completion final : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) ||
        IsEqualIID(riid, IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT, ICoreWebView2Environment*) override {
    ++calls;
    return S_OK;
  }
  std::atomic<ULONG> refs{1};
  std::atomic<int> calls{0};
};

const std::string kDll = "microsoft\\WebView2Loader.dll";

HRESULT callEntry(wv2::CreateEnvironmentWithOptionsFn entry, const std::string& folder,
                  Completion& done) {
  return entry(nullptr, wideText(folder).c_str(), nullptr, &done);
}

TEST(MicrosoftImage, MappedAndLoadedByNameAnswerTheSame) {
  const std::string bytes = readFile(testDirectory() + "\\" + kDll);
  ASSERT_GT(bytes.size(), 100000u);
  TempDir profile;

  Error error;
  auto image = MappedImage::map(bytes.data(), bytes.size(), &error);
  ASSERT_TRUE(image) << error.text();  // its DllMain accepted the process
  auto mapped = reinterpret_cast<wv2::CreateEnvironmentWithOptionsFn>(
      image->exportAddress(wv2::kCreateEnvironmentExport));
  ASSERT_TRUE(mapped);

  HMODULE module = LoadLibraryW(wideText(testDirectory() + "\\" + kDll).c_str());
  ASSERT_TRUE(module);
  auto loaded = reinterpret_cast<wv2::CreateEnvironmentWithOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(module, wv2::kCreateEnvironmentExport)));
  ASSERT_TRUE(loaded);
  ASSERT_NE(reinterpret_cast<void*>(mapped), reinterpret_cast<void*>(loaded));

  Completion done;
  const HRESULT byName = callEntry(loaded, profile.path(), done);
  const HRESULT fromMemory = callEntry(mapped, profile.path(), done);
  EXPECT_EQ(byName, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(fromMemory, byName);

  // Threads started after the mapping run its code too (its thread-safe
  // statics read the thread's TLS block), and the image hears of them.
  HRESULT onThreads[4] = {};
  std::thread threads[4];
  for (int i = 0; i < 4; ++i)
    threads[i] = std::thread([&, i] { onThreads[i] = callEntry(mapped, profile.path(), done); });
  for (auto& t : threads) t.join();
  for (HRESULT hr : onThreads) EXPECT_EQ(hr, byName);
  EXPECT_EQ(done.calls, 0);
  FreeLibrary(module);
}

}  // namespace
}  // namespace mirovela
