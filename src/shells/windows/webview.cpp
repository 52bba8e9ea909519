#include "shells/windows/webview.hpp"

#include <shlwapi.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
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
  Com(Com&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  Com& operator=(Com&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ~Com() { reset(); }
  void reset(T* value = nullptr) {
    if (value != nullptr) value->AddRef();
    if (pointer_ != nullptr) pointer_->Release();
    pointer_ = value;
  }
  // Takes over a reference the caller already holds.
  static Com adopt(T* value) {
    Com com;
    com.pointer_ = value;
    return com;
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

// One WebView2 callback, reference counted as COM has it: the runtime may keep it, call
// it and release it after the WebView it served is gone (a quick quit). It reaches its
// WebView through a shared cell the WebView empties when it closes, so a late call finds
// nobody and does nothing.
// COM interfaces have no virtual destructor by design: their objects are released,
// never deleted through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Owner, class Interface, class... Args>
class Handler final : public Interface {
 public:
  using Function = HRESULT (Owner::*)(Args...);

  static Com<Interface> make(const IID& iid, std::shared_ptr<Owner*> owner, Function function) {
    auto handler = std::make_unique<Handler>(iid, std::move(owner), function);
    // From here on COM's count owns it: one reference, the returned one.
    return Com<Interface>::adopt(handler.release());
  }

  Handler(const IID& iid, std::shared_ptr<Owner*> owner, Function function)
      : iid_(iid), owner_(std::move(owner)), function_(function) {}
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  ~Handler() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    // The last reference: the object goes with it.
    if (left == 0) std::unique_ptr<Handler> last(this);
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    Owner* owner = *owner_;
    if (owner == nullptr) return S_OK;
    try {
      return (owner->*function_)(args...);
    } catch (...) {
      // Never through COM: an exception here is an internal fault.
      std::terminate();
    }
  }

 private:
  const IID& iid_;
  std::shared_ptr<Owner*> owner_;
  Function function_;
  std::atomic<ULONG> count_{1};
};
#pragma GCC diagnostic pop

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

bool under_origin(std::wstring_view uri, std::wstring_view origin) {
  return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == L'/';
}

// Failures that pass: the browser processes of an app that has just ended still hold the
// user data folder for a moment (common right after an update started the new version).
bool transient(HRESULT code) {
  return code == HRESULT_FROM_WIN32(ERROR_BUSY) || code == HRESULT_FROM_WIN32(ERROR_INVALID_STATE) ||
         code == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
}

constexpr int retry_limit = 5;
// Page or browser failures in a row, without the page having talked to the app in
// between, that are answered by reloading or starting again; the next one is said.
constexpr int process_failure_limit = 3;
// "Unresponsive" is no failure (a busy system makes the page slow to answer): the runtime
// says it again while the page stays so, and only then is the page reloaded.
constexpr int unresponsive_reload_after = 3;
constexpr UINT first_retry_ms = 250;
// The retry timer on the parent window; the property finds the WebView from it.
constexpr UINT_PTR retry_timer = 0x7A31;
constexpr wchar_t retry_property[] = L"TarnlyWebViewRetry";
// A recovery runs from the event loop, after the runtime's event handler has returned.
constexpr UINT_PTR recovery_timer = 0x7A32;
constexpr wchar_t recovery_property[] = L"TarnlyWebViewRecovery";

// The page's background before its first paint, from the user's app theme.
COREWEBVIEW2_COLOR background_of_theme() {
  DWORD light = 1;
  DWORD size = sizeof light;
  RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
               L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  if (light == 0) return {255, 0x14, 0x14, 0x14};
  return {255, 0xFF, 0xFF, 0xFF};
}

UniqueLibrary load_loader() {
  // Only the loader next to the program, never one found along the search path.
  return UniqueLibrary(LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                                      LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
}

}  // namespace

std::wstring hresult_text(HRESULT code) {
  std::array<wchar_t, 16> hex{};
  std::swprintf(hex.data(), hex.size(), L"0x%08lX", static_cast<unsigned long>(code));
  return hex.data();
}

std::wstring web_view_failure_text(std::string_view step, HRESULT code) {
  const std::wstring where = L" (" + widen(step) + L", error " + hresult_text(code) + L")";
  const bool loader = step.find("WebView2Loader.dll") != std::string_view::npos;
  if (loader) {
    return L"Tarnly cannot load its WebView2Loader.dll" + where +
           L".\n\nThe installation is incomplete: install Tarnly again.";
  }
  if (code == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    return L"The Microsoft Edge WebView2 Runtime is not installed" + where +
           L".\n\nTarnly needs it to show its window. Install the WebView2 Runtime from "
           L"https://developer.microsoft.com/microsoft-edge/webview2/ and start Tarnly again.";
  }
  if (transient(code)) {
    return L"The Microsoft Edge WebView2 Runtime is still busy with the Tarnly that ran before" + where +
           L".\n\nWait a moment and start Tarnly again.";
  }
  if (code == E_ACCESSDENIED || code == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) {
    return L"Tarnly may not use the folder of its web view data" + where +
           L".\n\nCheck that your %LOCALAPPDATA%\\com.plover.tarnly folder can be written, then start Tarnly "
           L"again.";
  }
  return L"The Microsoft Edge WebView2 Runtime failed to start" + where +
         L".\n\nStart Tarnly again; if this happens again, restart Windows.";
}

class WebView::Impl {
 public:
  Impl(HWND parent, Options options, Events events)
      : parent_(parent), options_(std::move(options)), events_(std::move(events)) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { close(); }

  void start() {
    if (!loader_) loader_ = load_loader();
    if (!loader_) return fail("loading WebView2Loader.dll", HRESULT_FROM_WIN32(GetLastError()));
    const auto create = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(loader_.get(), "CreateCoreWebView2EnvironmentWithOptions")));
    if (create == nullptr) return fail("loading WebView2Loader.dll", HRESULT_FROM_WIN32(GetLastError()));
    auto created =
        Handler<Impl, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                ICoreWebView2Environment*>::make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, self_,
                                                 &Impl::on_environment);
    const HRESULT started = create(nullptr, options_.user_data_folder.c_str(), nullptr, created.get());
    note("creating the WebView2 environment", started);
    if (FAILED(started)) retry_or_fail("creating the WebView2 environment", started);
  }

  void resize(const RECT& bounds) {
    // Minimized, the client area is empty: the page keeps its size and is made invisible.
    if (bounds.right <= bounds.left || bounds.bottom <= bounds.top) return;
    if (controller_) check("setting the bounds", controller_->put_Bounds(bounds));
  }

  void set_visible(bool visible) {
    visible_ = visible;
    if (controller_) check("showing or hiding the page", controller_->put_IsVisible(visible ? TRUE : FALSE));
  }

  void focus() {
    if (controller_ && visible_)
      check("moving the focus", controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC));
  }

  void parent_moved() {
    if (controller_) check("following the window", controller_->NotifyParentWindowPositionChanged());
  }

  void post_string(const std::string& text) {
    if (view_) check("posting to the page", view_->PostWebMessageAsString(widen(text).c_str()));
  }

  void execute_script(const std::string& script) {
    if (view_) check("running a script in the page", view_->ExecuteScript(widen(script).c_str(), nullptr));
  }

  [[nodiscard]] bool ready() const { return static_cast<bool>(view_) && navigated_; }

  void close() {
    // Calls and releases the runtime makes from now on find nobody.
    *self_ = nullptr;
    stop_retrying();
    stop_recovery();
    drop_view();
    environment_.reset();
  }

  // After a failure that was said: everything afresh.
  void try_again() {
    stop_retrying();
    stop_recovery();
    drop_view();
    environment_.reset();
    failed_ = false;
    released_ = false;
    attempts_ = 0;
    process_failures_ = 0;
    unresponsive_ = 0;
    note("trying again", S_OK);
    start();
  }

  void release() {
    if (released_) return;
    // A creation under way is dropped too: its late completions find nobody, and start()
    // begins afresh with handlers of their own.
    *self_ = nullptr;
    self_ = std::make_shared<Impl*>(this);
    stop_retrying();
    stop_recovery();
    drop_view();
    environment_.reset();
    released_ = true;
    note("releasing the page while hidden", S_OK);
  }

  void restart() {
    if (!released_) return;
    released_ = false;
    attempts_ = 0;
    process_failures_ = 0;
    unresponsive_ = 0;
    start();
  }

 private:
  void note(std::string_view step, HRESULT code) {
    if (events_.step) events_.step(step, code);
  }

  void fail(std::string_view step, HRESULT code) {
    note(step, code);
    if (failed_) return;
    failed_ = true;
    if (events_.failed) events_.failed(step, code);
  }

  // A call that should not fail: logged when it does, and the page goes on.
  void check(std::string_view step, HRESULT code) {
    if (FAILED(code)) note(step, code);
  }

  void stop_retrying() {
    if (!retrying_) return;
    KillTimer(parent_, retry_timer);
    RemovePropW(parent_, retry_property);
    retrying_ = false;
  }

  enum class Recovery { none, reload, restart, give_up_page, give_up_browser };

  void stop_recovery() {
    if (recovery_ == Recovery::none) return;
    KillTimer(parent_, recovery_timer);
    RemovePropW(parent_, recovery_property);
    recovery_ = Recovery::none;
  }

  // Runs `recovery` from the event loop: the runtime's handler returns first.
  void schedule(Recovery recovery) {
    if (recovery_ != Recovery::none) return;
    recovery_ = recovery;
    SetPropW(parent_, recovery_property, this);
    SetTimer(parent_, recovery_timer, USER_TIMER_MINIMUM, [](HWND window, UINT, UINT_PTR id, DWORD) {
      KillTimer(window, id);
      auto* impl = static_cast<Impl*>(GetPropW(window, recovery_property));
      RemovePropW(window, recovery_property);
      if (impl == nullptr) return;
      const Recovery due = impl->recovery_;
      impl->recovery_ = Recovery::none;
      impl->recover(due);
    });
  }

  void recover(Recovery recovery) {
    switch (recovery) {
      case Recovery::none:
        return;
      case Recovery::reload:
        if (view_) check("reloading the page", view_->Reload());
        return;
      case Recovery::restart:
        // The web view is gone with its browser: a new one, from a new environment.
        drop_view();
        environment_.reset();
        start();
        return;
      case Recovery::give_up_page:
      case Recovery::give_up_browser: {
        drop_view();
        environment_.reset();
        const std::string_view step =
            recovery == Recovery::give_up_browser ? "restarting the WebView2 browser" : "reloading the page";
        note(step, E_FAIL);
        // The app goes on without its page and says so; without that, it is a failure.
        if (events_.gave_up) {
          failed_ = true;
          events_.gave_up(step, E_FAIL);
        } else {
          fail(step, E_FAIL);
        }
        return;
      }
    }
  }

  // Starts again after a growing pause for a failure that passes, else fails.
  void retry_or_fail(std::string_view step, HRESULT code) {
    if (!transient(code) || attempts_ >= retry_limit) return fail(step, code);
    const UINT delay = first_retry_ms << attempts_;
    ++attempts_;
    note("waiting to try again", code);
    SetPropW(parent_, retry_property, this);
    retrying_ = true;
    SetTimer(parent_, retry_timer, delay, [](HWND window, UINT, UINT_PTR id, DWORD) {
      KillTimer(window, id);
      auto* impl = static_cast<Impl*>(GetPropW(window, retry_property));
      RemovePropW(window, retry_property);
      if (impl == nullptr) return;
      impl->retrying_ = false;
      impl->drop_view();
      impl->environment_.reset();
      impl->start();
    });
  }

  void drop_view() {
    if (view_) {
      view_->remove_WebMessageReceived(message_token_);
      view_->remove_NavigationStarting(navigation_token_);
      view_->remove_FrameNavigationStarting(frame_navigation_token_);
      view_->remove_NewWindowRequested(new_window_token_);
      view_->remove_WebResourceRequested(resource_token_);
      view_->remove_ProcessFailed(process_failed_token_);
    }
    if (controller_) controller_->Close();
    view_.reset();
    controller_.reset();
    navigated_ = false;
  }

  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    note("the WebView2 environment", result);
    if (FAILED(result) || environment == nullptr) {
      retry_or_fail("creating the WebView2 environment", FAILED(result) ? result : E_FAIL);
      return S_OK;
    }
    environment_.reset(environment);
    create_controller();
    return S_OK;
  }

  void create_controller() {
    auto created =
        Handler<Impl, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                ICoreWebView2Controller*>::make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, self_,
                                                &Impl::on_controller);
    const HRESULT started = environment_->CreateCoreWebView2Controller(parent_, created.get());
    note("creating the WebView2 controller", started);
    if (FAILED(started)) retry_or_fail("creating the WebView2 controller", started);
  }

  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    note("the WebView2 controller", result);
    if (FAILED(result) || controller == nullptr) {
      retry_or_fail("creating the WebView2 controller", FAILED(result) ? result : E_FAIL);
      return S_OK;
    }
    attempts_ = 0;
    controller_.reset(controller);
    if (const HRESULT got = controller->get_CoreWebView2(view_.out()); FAILED(got) || !view_) {
      fail("creating the WebView2 controller", FAILED(got) ? got : E_FAIL);
      return S_OK;
    }
    // Before the first paint: no white flash in a dark theme.
    Com<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(
            controller->QueryInterface(IID_ICoreWebView2Controller2, reinterpret_cast<void**>(controller2.out()))))
      check("setting the background", controller2->put_DefaultBackgroundColor(background_of_theme()));
    Com<ICoreWebView2Settings> settings;
    if (const HRESULT got = view_->get_Settings(settings.out()); FAILED(got)) {
      fail("setting up the WebView2 page", got);
      return S_OK;
    }
    check("settings", settings->put_AreDefaultContextMenusEnabled(FALSE));
    check("settings", settings->put_AreDevToolsEnabled(options_.developer_tools ? TRUE : FALSE));
    check("settings", settings->put_IsZoomControlEnabled(FALSE));
    check("settings", settings->put_IsStatusBarEnabled(FALSE));
    check("settings", settings->put_IsWebMessageEnabled(TRUE));
    Com<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(settings3.out()))))
      // Reload, find, print and the other browser keys are not the app's.
      check("settings", settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE));

    // Without these the page would have no bridge and no files: each must hold.
    const std::array<std::pair<std::string_view, HRESULT>, 7> registered{{
        {"listening to the page",
         view_->add_WebMessageReceived(handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                               ICoreWebView2WebMessageReceivedEventArgs*>(
                                           IID_ICoreWebView2WebMessageReceivedEventHandler, &Impl::on_message)
                                           .get(),
                                       &message_token_)},
        {"guarding navigations",
         view_->add_NavigationStarting(handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                               ICoreWebView2NavigationStartingEventArgs*>(
                                           IID_ICoreWebView2NavigationStartingEventHandler, &Impl::on_navigation)
                                           .get(),
                                       &navigation_token_)},
        {"guarding frame navigations",
         view_->add_FrameNavigationStarting(handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                                    ICoreWebView2NavigationStartingEventArgs*>(
                                                IID_ICoreWebView2NavigationStartingEventHandler, &Impl::on_navigation)
                                                .get(),
                                            &frame_navigation_token_)},
        {"refusing new windows",
         view_->add_NewWindowRequested(handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                               ICoreWebView2NewWindowRequestedEventArgs*>(
                                           IID_ICoreWebView2NewWindowRequestedEventHandler, &Impl::on_new_window)
                                           .get(),
                                       &new_window_token_)},
        {"serving the page", view_->AddWebResourceRequestedFilter((options_.origin + L"/*").c_str(),
                                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL)},
        {"serving the page",
         view_->add_WebResourceRequested(handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                                 ICoreWebView2WebResourceRequestedEventArgs*>(
                                             IID_ICoreWebView2WebResourceRequestedEventHandler, &Impl::on_resource)
                                             .get(),
                                         &resource_token_)},
        {"watching the page's processes",
         view_->add_ProcessFailed(
             handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
                 IID_ICoreWebView2ProcessFailedEventHandler, &Impl::on_process_failed)
                 .get(),
             &process_failed_token_)},
    }};
    for (const auto& [step, code] : registered) {
      if (FAILED(code)) {
        fail(step, code);
        return S_OK;
      }
    }
    RECT bounds{};
    GetClientRect(parent_, &bounds);
    resize(bounds);
    set_visible(IsWindowVisible(parent_) != FALSE && IsIconic(parent_) == FALSE);
    // The bridge must be in the first document: navigate once the script is registered.
    auto added = handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, &Impl::on_script_added);
    if (const HRESULT code =
            view_->AddScriptToExecuteOnDocumentCreated(options_.document_created_script.c_str(), added.get());
        FAILED(code))
      fail("adding the page's bridge", code);
    return S_OK;
  }

  HRESULT on_script_added(HRESULT result, LPCWSTR) {
    note("adding the page's bridge", result);
    if (FAILED(result)) {
      fail("adding the page's bridge", result);
      return S_OK;
    }
    if (!view_) return S_OK;
    if (const HRESULT code = view_->Navigate((options_.origin + options_.entry).c_str()); FAILED(code)) {
      fail("opening the page", code);
      return S_OK;
    }
    navigated_ = true;
    focus();
    return S_OK;
  }

  HRESULT on_process_failed(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    note("a page process failed", static_cast<HRESULT>(kind));
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
      // Slow, not failed: reloaded only when it stays so, and never counted.
      if (++unresponsive_ >= unresponsive_reload_after) {
        unresponsive_ = 0;
        schedule(Recovery::reload);
      }
      return S_OK;
    }
    const bool browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    const bool page = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    // Helper processes (GPU, utility) come back by themselves.
    if (!browser && !page) return S_OK;
    unresponsive_ = 0;
    // A page or browser that fails again and again before the page comes up is said
    // instead of being started in an endless loop.
    if (++process_failures_ > process_failure_limit) {
      schedule(browser ? Recovery::give_up_browser : Recovery::give_up_page);
    } else {
      // The page alone: loading it again brings it back with its bridge.
      schedule(browser ? Recovery::restart : Recovery::reload);
    }
    return S_OK;
  }

  template <class Interface, class... Args>
  Com<Interface> handler(const IID& iid, HRESULT (Impl::*function)(Args...)) {
    return Handler<Impl, Interface, Args...>::make(iid, self_, function);
  }

  HRESULT on_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
    // This event hears the top-level document only (frames have an event of their own);
    // the bridge checks the document's origin. The page talks: it came up after any
    // failure before, and it answers.
    process_failures_ = 0;
    unresponsive_ = 0;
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
      body = Com<IStream>::adopt(
          SHCreateMemStream(reinterpret_cast<const BYTE*>(file->bytes.data()), static_cast<UINT>(file->bytes.size())));
      headers = L"Content-Type: " + widen(file->content_type) + L"\r\nCache-Control: no-store";
      status = 200;
      reason = L"OK";
    }
    if (!environment_) return S_OK;
    Com<ICoreWebView2WebResourceResponse> response;
    const HRESULT made =
        environment_->CreateWebResourceResponse(body.get(), status, reason, headers.c_str(), response.out());
    if (FAILED(made)) {
      note("answering a page request", made);
      return S_OK;
    }
    check("answering a page request", args->put_Response(response.get()));
    return S_OK;
  }

  HWND parent_;
  Options options_;
  Events events_;
  // The handlers' way back here, emptied by close().
  std::shared_ptr<Impl*> self_ = std::make_shared<Impl*>(this);
  UniqueLibrary loader_;
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  EventRegistrationToken message_token_{}, navigation_token_{}, frame_navigation_token_{}, new_window_token_{},
      resource_token_{}, process_failed_token_{};
  int attempts_ = 0;
  int process_failures_ = 0;
  int unresponsive_ = 0;
  Recovery recovery_ = Recovery::none;
  bool retrying_ = false;
  bool released_ = false;
  bool failed_ = false;
  bool navigated_ = false;
  bool visible_ = true;
};

WebView::WebView(HWND parent, Options options, Events events)
    : impl_(std::make_unique<Impl>(parent, std::move(options), std::move(events))) {}

WebView::~WebView() { impl_->close(); }

void WebView::start() { impl_->start(); }
void WebView::resize(const RECT& bounds) { impl_->resize(bounds); }
void WebView::set_visible(bool visible) { impl_->set_visible(visible); }
void WebView::focus() { impl_->focus(); }
void WebView::parent_moved() { impl_->parent_moved(); }
void WebView::post_string(const std::string& text) { impl_->post_string(text); }
void WebView::execute_script(const std::string& script) { impl_->execute_script(script); }
bool WebView::ready() const { return impl_->ready(); }
void WebView::release() { impl_->release(); }
void WebView::restart() { impl_->restart(); }
void WebView::try_again() { impl_->try_again(); }

std::optional<std::wstring> WebView::runtime_version() {
  using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  const UniqueLibrary loader = load_loader();
  if (!loader) return std::nullopt;
  const auto get = reinterpret_cast<GetVersion>(
      reinterpret_cast<void*>(GetProcAddress(loader.get(), "GetAvailableCoreWebView2BrowserVersionString")));
  if (get == nullptr) return std::nullopt;
  wchar_t* raw = nullptr;
  if (FAILED(get(nullptr, &raw)) || raw == nullptr) return std::nullopt;
  const TaskText version(raw);
  return std::wstring(version.get());
}

}  // namespace tarnly::winshell
