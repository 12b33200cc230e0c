// Stand-ins for the web view's loader, WebView2Loader.dll, for the failures the real one gives on
// a computer without the runtime, which Wine is: with STAND_IN_FAILS_LATER the environment's
// handler is told of the failure, otherwise the call itself fails. With STAND_IN_WITHOUT_ENTRY the
// library lacks the loader's entry altogether.
#include "app/platform/windows/webview2.h"

using namespace brevona::platform::webview2;

#ifdef STAND_IN_WITHOUT_ENTRY
extern "C" __declspec(dllexport) int brevonaStandIn() {
  return 0;
}
#else
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // What the loader reports when it finds no runtime.
  const HRESULT missing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
#ifdef STAND_IN_FAILS_LATER
  if (handler != nullptr) handler->Invoke(missing, nullptr);
  return S_OK;
#else
  (void)handler;
  return missing;
#endif
}
#endif
