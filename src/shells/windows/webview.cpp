#include "shells/windows/webview.hpp"

#include <shlwapi.h>

#include <exception>
#include <utility>

#include "WebView2.h"

namespace tarnly::winshell {
namespace {

// A COM pointer that releases what it holds.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { reset(); }
  void reset(T* value = nullptr) {
    if (value != nullptr) value->AddRef();
    if (pointer_ != nullptr) pointer_->Release();
    pointer_ = value;
  }
  T** out() {
    reset();
    return &pointer_;
  }
  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  T* pointer_ = nullptr;
};

// CoTaskMem text handed out by WebView2.
struct TaskMemFree {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};
using TaskText = std::unique_ptr<wchar_t, TaskMemFree>;

// One WebView2 callback. It is a member of the WebView it serves and lives as long as
// that WebView, which removes its registrations before it goes, so the reference
// count has nothing to free.
// COM interfaces have no virtual destructor by design: their objects are released,
// never deleted through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface, class... Args>
class Handler final : public Interface {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> function) : iid_(iid), function_(std::move(function)) {}
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  ~Handler() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *object = static_cast<Interface*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return function_(args...);
    } catch (...) {
      // Never through COM: an exception here is an internal fault.
      std::terminate();
    }
  }

 private:
  const IID& iid_;
  std::function<HRESULT(Args...)> function_;
};
#pragma GCC diagnostic pop

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

bool under_origin(std::wstring_view uri, std::wstring_view origin) {
  return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == L'/';
}

}  // namespace

class WebView::Impl {
 public:
  Impl(HWND parent, Options options, Events events)
      : parent_(parent), options_(std::move(options)), events_(std::move(events)) {}

  void start() {
    // Only the loader next to the program, never one found along the search path.
    loader_.reset(LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                                 LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!loader_) return fail("loading WebView2Loader.dll", HRESULT_FROM_WIN32(GetLastError()));
    const auto create = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(loader_.get(), "CreateCoreWebView2EnvironmentWithOptions")));
    if (create == nullptr) return fail("loading WebView2Loader.dll", HRESULT_FROM_WIN32(GetLastError()));
    const HRESULT started = create(nullptr, options_.user_data_folder.c_str(), nullptr, &environment_created_);
    if (FAILED(started)) fail("creating the WebView2 environment", started);
  }

  void resize(const RECT& bounds) {
    if (controller_) controller_->put_Bounds(bounds);
  }

  void post_string(const std::string& text) {
    if (view_) view_->PostWebMessageAsString(widen(text).c_str());
  }

  void execute_script(const std::string& script) {
    if (view_) view_->ExecuteScript(widen(script).c_str(), nullptr);
  }

  [[nodiscard]] bool ready() const { return static_cast<bool>(view_); }

  void close() {
    if (view_) {
      view_->remove_WebMessageReceived(message_token_);
      view_->remove_NavigationStarting(navigation_token_);
      view_->remove_FrameNavigationStarting(frame_navigation_token_);
      view_->remove_NewWindowRequested(new_window_token_);
      view_->remove_WebResourceRequested(resource_token_);
    }
    if (controller_) controller_->Close();
    view_.reset();
    controller_.reset();
    environment_.reset();
  }

 private:
  void fail(std::string_view step, HRESULT code) {
    if (events_.failed) events_.failed(step, code);
  }

  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
      fail("creating the WebView2 environment", FAILED(result) ? result : E_FAIL);
      return S_OK;
    }
    environment_.reset(environment);
    const HRESULT started = environment->CreateCoreWebView2Controller(parent_, &controller_created_);
    if (FAILED(started)) fail("creating the WebView2 controller", started);
    return S_OK;
  }

  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
      fail("creating the WebView2 controller", FAILED(result) ? result : E_FAIL);
      return S_OK;
    }
    controller_.reset(controller);
    if (const HRESULT got = controller->get_CoreWebView2(view_.out()); FAILED(got)) {
      fail("creating the WebView2 controller", got);
      return S_OK;
    }
    Com<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(settings.out()))) {
      settings->put_AreDefaultContextMenusEnabled(FALSE);
      settings->put_AreDevToolsEnabled(options_.developer_tools ? TRUE : FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsWebMessageEnabled(TRUE);
      Com<ICoreWebView2Settings3> settings3;
      if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(settings3.out()))))
        // Reload, find, print and the other browser keys are not the app's.
        settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    view_->add_WebMessageReceived(&message_received_, &message_token_);
    view_->add_NavigationStarting(&navigation_starting_, &navigation_token_);
    view_->add_FrameNavigationStarting(&navigation_starting_, &frame_navigation_token_);
    view_->add_NewWindowRequested(&new_window_requested_, &new_window_token_);
    view_->AddWebResourceRequestedFilter((options_.origin + L"/*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view_->add_WebResourceRequested(&resource_requested_, &resource_token_);
    view_->AddScriptToExecuteOnDocumentCreated(options_.document_created_script.c_str(), nullptr);
    RECT bounds{};
    GetClientRect(parent_, &bounds);
    controller_->put_Bounds(bounds);
    controller_->put_IsVisible(TRUE);
    view_->Navigate((options_.origin + options_.entry).c_str());
    return S_OK;
  }

  HRESULT on_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
    // This event hears the top-level document only (frames have an event of their own);
    // the bridge checks the document's origin.
    TaskText source;
    wchar_t* raw_source = nullptr;
    if (FAILED(args->get_Source(&raw_source))) return S_OK;
    source.reset(raw_source);
    if (!events_.message) return S_OK;
    events_.message(source.get(), [args]() -> std::wstring {
      wchar_t* raw_text = nullptr;
      // Not a string: the page's bridge sends strings only.
      if (FAILED(args->TryGetWebMessageAsString(&raw_text))) return {};
      const TaskText text(raw_text);
      return text.get();
    });
    return S_OK;
  }

  HRESULT on_navigation(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
    wchar_t* raw_uri = nullptr;
    if (FAILED(args->get_Uri(&raw_uri))) return args->put_Cancel(TRUE);
    const TaskText uri(raw_uri);
    if (!under_origin(uri.get(), options_.origin)) args->put_Cancel(TRUE);
    return S_OK;
  }

  HRESULT on_new_window(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
    // Handled without a new window: nothing opens.
    args->put_Handled(TRUE);
    return S_OK;
  }

  HRESULT on_resource(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.out()))) return S_OK;
    wchar_t* raw_uri = nullptr;
    if (FAILED(request->get_Uri(&raw_uri))) return S_OK;
    const TaskText uri(raw_uri);
    std::wstring_view path(uri.get());
    if (!under_origin(path, options_.origin)) return S_OK;
    path.remove_prefix(options_.origin.size());
    // The query and fragment name no file.
    path = path.substr(0, path.find_first_of(L"?#"));
    const auto file = events_.serve ? events_.serve(narrow(path)) : std::nullopt;
    Com<IStream> body;
    std::wstring headers;
    int status = 404;
    const wchar_t* reason = L"Not Found";
    if (file) {
      body.reset(nullptr);
      IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(file->bytes.data()),
                                          static_cast<UINT>(file->bytes.size()));
      *body.out() = stream;
      headers = L"Content-Type: " + widen(file->content_type) + L"\r\nCache-Control: no-store";
      status = 200;
      reason = L"OK";
    }
    Com<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(body.get(), status, reason, headers.c_str(), response.out())))
      args->put_Response(response.get());
    return S_OK;
  }

  HWND parent_;
  Options options_;
  Events events_;
  UniqueLibrary loader_;
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  EventRegistrationToken message_token_{}, navigation_token_{}, frame_navigation_token_{}, new_window_token_{},
      resource_token_{};

  Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>
      environment_created_{IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                           [this](HRESULT result, ICoreWebView2Environment* environment) {
                             return on_environment(result, environment);
                           }};
  Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>
      controller_created_{IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                          [this](HRESULT result, ICoreWebView2Controller* controller) {
                            return on_controller(result, controller);
                          }};
  Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>
      message_received_{IID_ICoreWebView2WebMessageReceivedEventHandler,
                        [this](ICoreWebView2* view, ICoreWebView2WebMessageReceivedEventArgs* args) {
                          return on_message(view, args);
                        }};
  Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>
      navigation_starting_{IID_ICoreWebView2NavigationStartingEventHandler,
                           [this](ICoreWebView2* view, ICoreWebView2NavigationStartingEventArgs* args) {
                             return on_navigation(view, args);
                           }};
  Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>
      new_window_requested_{IID_ICoreWebView2NewWindowRequestedEventHandler,
                            [this](ICoreWebView2* view, ICoreWebView2NewWindowRequestedEventArgs* args) {
                              return on_new_window(view, args);
                            }};
  Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>
      resource_requested_{IID_ICoreWebView2WebResourceRequestedEventHandler,
                          [this](ICoreWebView2* view, ICoreWebView2WebResourceRequestedEventArgs* args) {
                            return on_resource(view, args);
                          }};
};

WebView::WebView(HWND parent, Options options, Events events)
    : impl_(std::make_unique<Impl>(parent, std::move(options), std::move(events))) {}

WebView::~WebView() { impl_->close(); }

void WebView::start() { impl_->start(); }
void WebView::resize(const RECT& bounds) { impl_->resize(bounds); }
void WebView::post_string(const std::string& text) { impl_->post_string(text); }
void WebView::execute_script(const std::string& script) { impl_->execute_script(script); }
bool WebView::ready() const { return impl_->ready(); }

}  // namespace tarnly::winshell
