// A test-only WebView2Loader.dll: the environment, controller, web view, settings and
// event-argument objects an app uses, with the runtime's documented manners (every
// completion and event on the UI thread from its message queue, never inside the call;
// completion handlers held until they have run; script registration completing later).
// Behind it either a scripted engine (failures and lifecycle cases) or a real Chromium
// reached through the relay (relay.mjs). Each call is recorded with its thread.
#include <cstdint>
#include <cstdio>
#include <map>

#include "com_object.hpp"
#include "runtime.hpp"

namespace standin {
namespace {

// Builds the strings that the getters hand out. COM's rule is that the caller frees such a string
// with CoTaskMemFree, so the memory has to come from CoTaskMemAlloc and not from new. One unit is
// added for the terminator: "abc" takes 4 wchar_t, which is 8 bytes on Windows. Gives null when
// the allocation fails.
wchar_t* task_text(std::wstring_view text) {
  auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size() * sizeof(wchar_t));
  out[text.size()] = L'\0';
  return out;
}

// Makes a COM object and hands out its first reference.
template <class Object, class Interface, class... Args>
Ref<Interface> make(Args&&... args) {
  // A new ComObject starts with a count of 1, and adopt takes that reference over without an
  // AddRef. Wrapping the pointer with Ref's public constructor would raise the count to 2, and the
  // object would outlive its last holder.
  return Ref<Interface>::adopt((new Object(std::forward<Args>(args)...))->template as<Interface>());
}

// Eight hex digits with a prefix, so E_FAIL reads 0x80004005. That is 10 characters and a
// terminator, which fits the 16.
std::string hex(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

// Null becomes "(null)", so an entry can record its arguments before it checks them and refused
// calls show up in the record too.
std::string text_of(const wchar_t* text) { return text == nullptr ? std::string("(null)") : narrow(text); }

// Releases a handler after its last use, unless the script keeps handlers until the end.
template <class Handler>
void let_go(Handler* handler) {
  if (handler == nullptr) return;
  // The handler is passed to hold while our own reference still keeps it alive; after the Release
  // below it may already be freed.
  if (runtime().script().hold_handlers) runtime().hold(reinterpret_cast<IUnknown*>(handler));
  handler->lpVtbl->Release(handler);
}

// Registered handlers of one event, by token.
class EventList {
 public:
  // Not copyable: each pointer in the map stands for one AddRef, and two lists with the same
  // pointers would release them twice.
  EventList() = default;
  EventList(const EventList&) = delete;
  EventList& operator=(const EventList&) = delete;
  ~EventList() { clear(); }
  std::int64_t add(IUnknown* handler) {
    // The list owns this reference until remove or clear gives it up through let_go. A handler
    // added twice gets two tokens and two references, and is called twice.
    handler->lpVtbl->AddRef(handler);
    // Tokens count up from 1 and are not used again after a removal, so an old token cannot remove
    // a handler that was added later.
    handlers_.emplace(++last_, handler);
    return last_;
  }
  bool remove(std::int64_t token) {
    // An unknown or already removed token changes nothing and gives false.
    const auto it = handlers_.find(token);
    if (it == handlers_.end()) return false;
    IUnknown* handler = it->second;
    // Erased before it is let go, because the last Release runs the app's own code, which may come
    // back to this list. By then the entry is gone and cannot be released a second time.
    handlers_.erase(it);
    let_go(handler);
    return true;
  }
  // Looks up the first entry anew on each turn instead of walking the map, since remove erases the
  // entry that an iterator would stand on.
  void clear() {
    while (!handlers_.empty()) remove(handlers_.begin()->first);
  }
  // Calls each handler registered now, holding it during the call.
  template <class Handler, class Sender, class Args>
  void raise(Sender* sender, Args* args) {
    // A handler may add or remove handlers while it runs, which would upset a walk over the map
    // itself. The copy holds its own references, so a handler that an earlier one has just removed
    // is still alive and is still called this time; one added during the raise waits for the next.
    std::vector<Ref<IUnknown>> now;
    for (const auto& [token, handler] : handlers_) now.emplace_back(handler);
    for (const auto& handler : now) {
      // The list keeps plain IUnknown pointers, so Handler must be the type that the event's add_
      // entry accepted. The compiler cannot check this, and a wrong type would call through the
      // wrong table.
      auto* typed = reinterpret_cast<Handler*>(handler.get());
      typed->lpVtbl->Invoke(typed, sender, args);
    }
  }

 private:
  // Ordered by token, so handlers are called in the order in which they were added.
  std::map<std::int64_t, IUnknown*> handlers_;
  std::int64_t last_ = 0;
};

// One event of an interface's table: the index of its handler list in the object, and its
// add_ and remove_ entries.
template <auto Index, auto Add, auto Remove>
struct Slots {};

// The shared body of the add_ entries. Owner has to offer events(Index) and a static
// event_name(Index). The template parameter Face is the interface type here and hides the struct
// of that name, while self_of still uses the struct to find the owner. The record reads, for
// example, "ICoreWebView2.add_NavigationStarting".
template <class Owner, auto Index, class Face, class Handler>
HRESULT STDMETHODCALLTYPE add_handler(Face* self, Handler* handler, EventRegistrationToken* token) {
  if (handler == nullptr || token == nullptr) return E_POINTER;
  Owner* owner = self_of<Owner>(self);
  token->value = owner->events(Index).add(reinterpret_cast<IUnknown*>(handler));
  runtime().record(owner->name() + ".add_" + Owner::event_name(Index));
  return S_OK;
}

// The shared body of the remove_ entries. It answers S_OK for an unknown token as well, and
// records the call first, so the record comes before anything that releasing the handler sets off.
template <class Owner, auto Index, class Face>
HRESULT STDMETHODCALLTYPE remove_handler(Face* self, EventRegistrationToken token) {
  Owner* owner = self_of<Owner>(self);
  runtime().record(owner->name() + ".remove_" + Owner::event_name(Index));
  owner->events(Index).remove(token.value);
  return S_OK;
}

// Fills each event's add_/remove_ pair: every event keeps its handlers the same way, in a
// list of the object by token (the handler's type comes from the entry it fills).
template <class Owner, class Vtbl, auto... Index, auto... Add, auto... Remove>
void fill_events(Vtbl& table, Slots<Index, Add, Remove>...) {
  ((table.*Add = &add_handler<Owner, Index>, table.*Remove = &remove_handler<Owner, Index>), ...);
}

// ---- settings ----

class Settings final : public ComObject {
 public:
  // table() and iids() are static because they run before the object exists. The base keeps only
  // the table's address, so the table has to be a static that outlives the objects using it.
  Settings() : ComObject(&table(), "ICoreWebView2Settings", iids()) {}

 private:
  // The interfaces that query accepts. One pointer serves the whole list, because each later
  // settings interface extends the one before and its table begins with the older entries.
  static std::vector<const IID*> iids() {
    return {&IID_IUnknown,
            &IID_ICoreWebView2Settings,
            &IID_ICoreWebView2Settings2,
            &IID_ICoreWebView2Settings3,
            &IID_ICoreWebView2Settings4,
            &IID_ICoreWebView2Settings5,
            &IID_ICoreWebView2Settings6,
            &IID_ICoreWebView2Settings7,
            &IID_ICoreWebView2Settings8,
            &IID_ICoreWebView2Settings9};
  }
  using Face = ICoreWebView2Settings9;
  static const ICoreWebView2Settings9Vtbl& table() {
    // Built once, on first use, and shared by the instances; what belongs to one object is reached
    // through self_of.
    static const ICoreWebView2Settings9Vtbl built = [] {
      auto t = base_table<ICoreWebView2Settings9Vtbl, Face>();
// Makes the put_ and get_ entries of one on/off setting, with the setting's name as its key in
// flags_. A setting the app has not put reads TRUE. After put_IsStatusBarEnabled(FALSE) the record
// holds "Settings.put_IsStatusBarEnabled 0" and the getter gives 0. The value is only stored and
// recorded; it does not reach the browser engine.
#define STANDIN_FLAG(Name)                                               \
  t.put_##Name = [](Face* self, BOOL value) -> HRESULT {                 \
    self_of<Settings>(self)->flags_[#Name] = value;                      \
    runtime().record("Settings.put_" #Name " " + std::to_string(value)); \
    return S_OK;                                                         \
  };                                                                     \
  t.get_##Name = [](Face* self, BOOL* value) -> HRESULT {                \
    if (value == nullptr) return E_POINTER;                              \
    const auto& flags = self_of<Settings>(self)->flags_;                 \
    *value = flags.count(#Name) != 0 ? flags.at(#Name) : TRUE;           \
    return S_OK;                                                         \
  };
      // Each name must match a put_/get_ pair of the table. A setting that is not listed, such as
      // UserAgent, keeps its entry from base_table and answers E_NOTIMPL.
      STANDIN_FLAG(IsScriptEnabled)
      STANDIN_FLAG(IsWebMessageEnabled)
      STANDIN_FLAG(AreDefaultScriptDialogsEnabled)
      STANDIN_FLAG(IsStatusBarEnabled)
      STANDIN_FLAG(AreDevToolsEnabled)
      STANDIN_FLAG(AreDefaultContextMenusEnabled)
      STANDIN_FLAG(AreHostObjectsAllowed)
      STANDIN_FLAG(IsZoomControlEnabled)
      STANDIN_FLAG(IsBuiltInErrorPageEnabled)
      STANDIN_FLAG(AreBrowserAcceleratorKeysEnabled)
      STANDIN_FLAG(IsPasswordAutosaveEnabled)
      STANDIN_FLAG(IsGeneralAutofillEnabled)
      STANDIN_FLAG(IsPinchZoomEnabled)
      STANDIN_FLAG(IsSwipeNavigationEnabled)
#undef STANDIN_FLAG
      return t;
    }();
    return built;
  }
  // Holds only the settings that the app has put; a name that is absent means the default, TRUE.
  std::map<std::string, BOOL> flags_;
};

// ---- event arguments ----

class MessageArgs final : public ComObject {
 public:
  // The JSON form is there for each message, the text only for a message that is itself a string.
  // A page that posts the string hi gives the JSON "hi" with its quotes and the text hi; an object
  // gives its JSON and no text.
  MessageArgs(std::wstring source, std::wstring json, std::optional<std::wstring> text)
      : ComObject(&table(), "ICoreWebView2WebMessageReceivedEventArgs",
                  {&IID_IUnknown, &IID_ICoreWebView2WebMessageReceivedEventArgs}),
        source_(std::move(source)),
        json_(std::move(json)),
        text_(std::move(text)) {}

 private:
  using Face = ICoreWebView2WebMessageReceivedEventArgs;
  static const ICoreWebView2WebMessageReceivedEventArgsVtbl& table() {
    static const auto built = [] {
      auto t = base_table<ICoreWebView2WebMessageReceivedEventArgsVtbl, Face>();
      t.get_Source = [](Face* self, LPWSTR* out) -> HRESULT {
        *out = task_text(self_of<MessageArgs>(self)->source_);
        return S_OK;
      };
      t.get_WebMessageAsJson = [](Face* self, LPWSTR* out) -> HRESULT {
        *out = task_text(self_of<MessageArgs>(self)->json_);
        return S_OK;
      };
      // E_INVALIDARG is WebView2's documented answer for a message that is not a string; an app
      // uses it to tell the two kinds apart. The out pointer is nulled first, so the caller does
      // not read or free a stale value after the failure.
      t.TryGetWebMessageAsString = [](Face* self, LPWSTR* out) -> HRESULT {
        const auto& text = self_of<MessageArgs>(self)->text_;
        *out = nullptr;
        if (!text) return E_INVALIDARG;
        *out = task_text(*text);
        return S_OK;
      };
      return t;
    }();
    return built;
  }
  std::wstring source_, json_;
  std::optional<std::wstring> text_;
};

// One object is passed to the handlers of one offered navigation in turn, so they share its cancel
// flag. The last put_Cancel decides: a later handler can read the flag with get_Cancel and set it
// back.
class NavigationArgs final : public ComObject {
 public:
  NavigationArgs(std::wstring uri, std::uint64_t id, bool user)
      : ComObject(&table(), "ICoreWebView2NavigationStartingEventArgs",
                  {&IID_IUnknown, &IID_ICoreWebView2NavigationStartingEventArgs}),
        uri_(std::move(uri)),
        id_(id),
        user_(user) {}
  // Meaningful once raise has returned, when the handlers have had their say.
  [[nodiscard]] bool cancelled() const { return cancel_; }

 private:
  using Face = ICoreWebView2NavigationStartingEventArgs;
  static const ICoreWebView2NavigationStartingEventArgsVtbl& table() {
    static const auto built = [] {
      auto t = base_table<ICoreWebView2NavigationStartingEventArgsVtbl, Face>();
      t.get_Uri = [](Face* self, LPWSTR* out) -> HRESULT {
        *out = task_text(self_of<NavigationArgs>(self)->uri_);
        return S_OK;
      };
      t.get_IsUserInitiated = [](Face* self, BOOL* out) -> HRESULT {
        *out = self_of<NavigationArgs>(self)->user_ ? TRUE : FALSE;
        return S_OK;
      };
      // Fixed at FALSE, since neither the relay's line nor the scripted engine says anything of
      // redirects.
      t.get_IsRedirected = [](Face*, BOOL* out) -> HRESULT {
        *out = FALSE;
        return S_OK;
      };
      t.get_Cancel = [](Face* self, BOOL* out) -> HRESULT {
        *out = self_of<NavigationArgs>(self)->cancel_ ? TRUE : FALSE;
        return S_OK;
      };
      t.put_Cancel = [](Face* self, BOOL value) -> HRESULT {
        // Any value but zero cancels. BOOL is an int, so a comparison with TRUE would miss a value
        // such as 2.
        self_of<NavigationArgs>(self)->cancel_ = value != FALSE;
        runtime().record("NavigationStartingEventArgs.put_Cancel " + std::to_string(value));
        return S_OK;
      };
      t.get_NavigationId = [](Face* self, UINT64* out) -> HRESULT {
        *out = self_of<NavigationArgs>(self)->id_;
        return S_OK;
      };
      return t;
    }();
    return built;
  }
  std::wstring uri_;
  std::uint64_t id_;
  bool user_;
  bool cancel_ = false;
};

// What the app builds through CreateWebResourceResponse and hands back through put_Response. It
// holds its own reference on the body's stream, so the app may release the stream right after
// creating the response. The entries not filled below, get_Headers and put_ReasonPhrase, answer
// E_NOTIMPL.
class Response final : public ComObject {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : ComObject(&table(), "ICoreWebView2WebResourceResponse", {&IID_IUnknown, &IID_ICoreWebView2WebResourceResponse}),
        content_(content),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}
  // The body, read from the stream's start.
  [[nodiscard]] std::string body() const {
    std::string bytes;
    // A response without a stream is allowed and has an empty body.
    if (!content_) return bytes;
    IStream* stream = content_.get();
    // The app may have just written the stream, or the body may have been read before; either
    // leaves the position at the end, where a read finds nothing.
    LARGE_INTEGER zero{};
    stream->lpVtbl->Seek(stream, zero, STREAM_SEEK_SET, nullptr);
    char chunk[65536];
    for (;;) {
      // Cleared on each turn, so a Read that fails without setting the count adds no bytes left
      // over from the turn before.
      ULONG got = 0;
      const HRESULT read = stream->lpVtbl->Read(stream, chunk, sizeof chunk, &got);
      // Added before the result is looked at, so bytes that came with a short read are kept. A
      // stream may report its end with S_FALSE, which does not count as FAILED, so a count of zero
      // is what ends the loop. A body of 100000 bytes comes as 65536, then 34464, then 0.
      bytes.append(chunk, got);
      if (FAILED(read) || got == 0) break;
    }
    return bytes;
  }
  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const std::wstring& reason() const { return reason_; }
  [[nodiscard]] const std::wstring& headers() const { return headers_; }

 private:
  using Face = ICoreWebView2WebResourceResponse;
  static const ICoreWebView2WebResourceResponseVtbl& table() {
    static const auto built = [] {
      auto t = base_table<ICoreWebView2WebResourceResponseVtbl, Face>();
      t.get_StatusCode = [](Face* self, int* out) -> HRESULT {
        *out = self_of<Response>(self)->status_;
        return S_OK;
      };
      t.put_StatusCode = [](Face* self, int value) -> HRESULT {
        self_of<Response>(self)->status_ = value;
        return S_OK;
      };
      t.get_ReasonPhrase = [](Face* self, LPWSTR* out) -> HRESULT {
        *out = task_text(self_of<Response>(self)->reason_);
        return S_OK;
      };
      // Gives the caller a reference of its own, or null with S_OK when there is no body.
      t.get_Content = [](Face* self, IStream** out) -> HRESULT {
        *out = self_of<Response>(self)->content_.get();
        if (*out != nullptr) (*out)->lpVtbl->AddRef(*out);
        return S_OK;
      };
      t.put_Content = [](Face* self, IStream* value) -> HRESULT {
        // The new Ref takes its reference before the old one is dropped, so putting the stream
        // that is already set does not free it on the way. Null clears the body.
        self_of<Response>(self)->content_ = Ref<IStream>(value);
        return S_OK;
      };
      return t;
    }();
    return built;
  }
  Ref<IStream> content_;
  int status_;
  std::wstring reason_, headers_;
};

// The read side of a request: its address and method are fixed when it is made, and the entries
// not filled below answer E_NOTIMPL.
class Request final : public ComObject {
 public:
  Request(std::wstring uri, std::wstring method)
      : ComObject(&table(), "ICoreWebView2WebResourceRequest", {&IID_IUnknown, &IID_ICoreWebView2WebResourceRequest}),
        uri_(std::move(uri)),
        method_(std::move(method)) {}

 private:
  using Face = ICoreWebView2WebResourceRequest;
  static const ICoreWebView2WebResourceRequestVtbl& table() {
    static const auto built = [] {
      auto t = base_table<ICoreWebView2WebResourceRequestVtbl, Face>();
      t.get_Uri = [](Face* self, LPWSTR* out) -> HRESULT {
        *out = task_text(self_of<Request>(self)->uri_);
        return S_OK;
      };
      t.get_Method = [](Face* self, LPWSTR* out) -> HRESULT {
        *out = task_text(self_of<Request>(self)->method_);
        return S_OK;
      };
      // No request body is passed on: the relay's "resource" line carries only an id, the address
      // and the method. Null with S_OK is how a request without a body looks.
      t.get_Content = [](Face*, IStream** out) -> HRESULT {
        *out = nullptr;
        return S_OK;
      };
      return t;
    }();
    return built;
  }
  std::wstring uri_, method_;
};

// Carries one request to the handlers and their answer back. answer_resource makes it, raises the
// event with it and then reads response().
class ResourceArgs final : public ComObject {
 public:
  ResourceArgs(std::wstring uri, std::wstring method)
      : ComObject(&table(), "ICoreWebView2WebResourceRequestedEventArgs",
                  {&IID_IUnknown, &IID_ICoreWebView2WebResourceRequestedEventArgs}),
        request_(make<Request, ICoreWebView2WebResourceRequest>(std::move(uri), std::move(method))) {}
  // Goes from the interface back to the object, so the response must be one made by
  // CreateWebResourceResponse of this library; another implementation has no Face behind its
  // pointer. The result is borrowed and lives only as long as these arguments hold it.
  [[nodiscard]] Response* response() const { return response_ ? self_of<Response>(response_.get()) : nullptr; }

 private:
  using Face = ICoreWebView2WebResourceRequestedEventArgs;
  static const ICoreWebView2WebResourceRequestedEventArgsVtbl& table() {
    static const auto built = [] {
      auto t = base_table<ICoreWebView2WebResourceRequestedEventArgsVtbl, Face>();
      t.get_Request = [](Face* self, ICoreWebView2WebResourceRequest** out) -> HRESULT {
        *out = self_of<ResourceArgs>(self)->request_.get();
        (*out)->lpVtbl->AddRef(*out);
        return S_OK;
      };
      t.get_Response = [](Face* self, ICoreWebView2WebResourceResponse** out) -> HRESULT {
        *out = self_of<ResourceArgs>(self)->response_.get();
        if (*out != nullptr) (*out)->lpVtbl->AddRef(*out);
        return S_OK;
      };
      // The last handler to put a response wins, and null takes an earlier one back.
      t.put_Response = [](Face* self, ICoreWebView2WebResourceResponse* value) -> HRESULT {
        self_of<ResourceArgs>(self)->response_ = Ref<ICoreWebView2WebResourceResponse>(value);
        return S_OK;
      };
      // The kind of resource is not among the relay's fields, so handlers see ALL and have to
      // judge by address and method.
      t.get_ResourceContext = [](Face*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) -> HRESULT {
        *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
        return S_OK;
      };
      return t;
    }();
    return built;
  }
  Ref<ICoreWebView2WebResourceRequest> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
};

class ProcessFailedArgs final : public ComObject {
 public:
  // The kind comes from the test script or as a number in a relay line, and is handed to the app
  // unchanged.
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : ComObject(&table(), "ICoreWebView2ProcessFailedEventArgs",
                  {&IID_IUnknown, &IID_ICoreWebView2ProcessFailedEventArgs}),
        kind_(kind) {}

 private:
  using Face = ICoreWebView2ProcessFailedEventArgs;
  static const ICoreWebView2ProcessFailedEventArgsVtbl& table() {
    static const auto built = [] {
      auto t = base_table<ICoreWebView2ProcessFailedEventArgsVtbl, Face>();
      t.get_ProcessFailedKind = [](Face* self, COREWEBVIEW2_PROCESS_FAILED_KIND* out) -> HRESULT {
        *out = self_of<ProcessFailedArgs>(self)->kind_;
        return S_OK;
      };
      return t;
    }();
    return built;
  }
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// ---- the web view ----

enum class Event {
  // The values index both events_ and event_names, so an event added here needs its name at the
  // same place there, and count has to stay last because it sizes both arrays.
  navigation_starting,
  content_loading,
  source_changed,
  history_changed,
  navigation_completed,
  frame_navigation_starting,
  frame_navigation_completed,
  script_dialog_opening,
  permission_requested,
  process_failed,
  web_message_received,
  new_window_requested,
  document_title_changed,
  contains_full_screen_element_changed,
  web_resource_requested,
  window_close_requested,
  count,
};

// Same order as Event. The array's size comes from count, so a name left out would still compile:
// the last entry would be null, and building a record from it would fail at run time.
constexpr std::array<const char*, static_cast<std::size_t>(Event::count)> event_names{
    "NavigationStarting",
    "ContentLoading",
    "SourceChanged",
    "HistoryChanged",
    "NavigationCompleted",
    "FrameNavigationStarting",
    "FrameNavigationCompleted",
    "ScriptDialogOpening",
    "PermissionRequested",
    "ProcessFailed",
    "WebMessageReceived",
    "NewWindowRequested",
    "DocumentTitleChanged",
    "ContainsFullScreenElementChanged",
    "WebResourceRequested",
    "WindowCloseRequested"};

// The web view, driven in one of two ways. With a relay, calls go out as lines and the answers
// come in through heard; without one, it posts the outcomes itself. Both ways end in the same
// methods, such as offer_navigation and script_added, so the app sees the same events and
// completions from either.
class View final : public ComObject {
 public:
  View() : ComObject(&table(), "ICoreWebView2", {&IID_IUnknown, &IID_ICoreWebView2}) {}

  // The browser engine's relay, listened to by this view.
  void attach(Relay* relay) {
    // The pointer is borrowed, and null chooses the scripted engine. The listener keeps a bare
    // this without a reference, so the view must not go away while it is still set; close takes it
    // off.
    relay_ = relay;
    if (relay_ != nullptr) relay_->set_listener([this](const std::vector<std::string>& fields) { heard(fields); });
  }
  void close() {
    if (closed_) return;
    // Set before anything is released, since releasing a handler can run app code that calls back
    // into the view; such a call then finds it closed, and a second close returns at once.
    closed_ = true;
    if (relay_ != nullptr) {
      // The relay is told first, and then the listener goes, so no further line reaches this view.
      relay_->send("close", {});
      relay_->set_listener(nullptr);
    }
    // Lets go of the app's handlers here and not in the destructor: a handler often holds a
    // reference to the view, and the two would keep each other alive. Completion handlers still
    // waiting are released without being called.
    for (auto& list : events_) list.clear();
    for (auto& [id, handler] : pending_scripts_) let_go(handler);
    pending_scripts_.clear();
    for (auto& [id, handler] : pending_executions_) let_go(handler);
    pending_executions_.clear();
  }
  // Does nothing without a relay, so callers need not ask which engine they have. In scripted mode
  // a posted message is therefore recorded and goes no further.
  void send(std::string_view verb, const std::vector<std::string>& fields) {
    if (relay_ != nullptr) relay_->send(verb, fields);
  }
  EventList& events(Event event) { return events_[static_cast<std::size_t>(event)]; }
  static const char* event_name(Event event) { return event_names[static_cast<std::size_t>(event)]; }

 private:
  using Face = ICoreWebView2;
  using Vtbl = ICoreWebView2Vtbl;
  // WebView2's documented answer to calls on a closed web view, 0x8007139F as a number.
  static HRESULT closed_state() { return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }

  static const ICoreWebView2Vtbl& table() {
    static const auto built = [] {
      auto t = base_table<ICoreWebView2Vtbl, Face>();
      // The index and the two entries of a line must name the same event. A mismatch can compile,
      // and raise would then treat the stored handlers as the wrong type. The view itself raises
      // only NavigationStarting, ProcessFailed, WebMessageReceived and WebResourceRequested;
      // handlers of the others are kept and released but not called.
      fill_events<View>(
          t, Slots<Event::navigation_starting, &Vtbl::add_NavigationStarting, &Vtbl::remove_NavigationStarting>{},
          Slots<Event::content_loading, &Vtbl::add_ContentLoading, &Vtbl::remove_ContentLoading>{},
          Slots<Event::source_changed, &Vtbl::add_SourceChanged, &Vtbl::remove_SourceChanged>{},
          Slots<Event::history_changed, &Vtbl::add_HistoryChanged, &Vtbl::remove_HistoryChanged>{},
          Slots<Event::navigation_completed, &Vtbl::add_NavigationCompleted, &Vtbl::remove_NavigationCompleted>{},
          Slots<Event::frame_navigation_starting, &Vtbl::add_FrameNavigationStarting,
                &Vtbl::remove_FrameNavigationStarting>{},
          Slots<Event::frame_navigation_completed, &Vtbl::add_FrameNavigationCompleted,
                &Vtbl::remove_FrameNavigationCompleted>{},
          Slots<Event::script_dialog_opening, &Vtbl::add_ScriptDialogOpening, &Vtbl::remove_ScriptDialogOpening>{},
          Slots<Event::permission_requested, &Vtbl::add_PermissionRequested, &Vtbl::remove_PermissionRequested>{},
          Slots<Event::process_failed, &Vtbl::add_ProcessFailed, &Vtbl::remove_ProcessFailed>{},
          Slots<Event::web_message_received, &Vtbl::add_WebMessageReceived, &Vtbl::remove_WebMessageReceived>{},
          Slots<Event::new_window_requested, &Vtbl::add_NewWindowRequested, &Vtbl::remove_NewWindowRequested>{},
          Slots<Event::document_title_changed, &Vtbl::add_DocumentTitleChanged, &Vtbl::remove_DocumentTitleChanged>{},
          Slots<Event::contains_full_screen_element_changed, &Vtbl::add_ContainsFullScreenElementChanged,
                &Vtbl::remove_ContainsFullScreenElementChanged>{},
          Slots<Event::web_resource_requested, &Vtbl::add_WebResourceRequested, &Vtbl::remove_WebResourceRequested>{},
          Slots<Event::window_close_requested, &Vtbl::add_WindowCloseRequested, &Vtbl::remove_WindowCloseRequested>{});

      // The same settings object on each call, so what the app puts through one pointer is seen
      // through the next. The caller gets its own reference.
      t.get_Settings = [](Face* self, ICoreWebView2Settings** out) -> HRESULT {
        *out = self_of<View>(self)->settings_.get();
        (*out)->lpVtbl->AddRef(*out);
        return S_OK;
      };
      // The address of the last navigation that was allowed, about:blank before the first; a
      // cancelled navigation leaves it as it was.
      t.get_Source = [](Face* self, LPWSTR* out) -> HRESULT {
        *out = task_text(self_of<View>(self)->source_);
        return S_OK;
      };
      t.Navigate = [](Face* self, LPCWSTR uri) -> HRESULT {
        runtime().record("ICoreWebView2.Navigate " + text_of(uri));
        View* view = self_of<View>(self);
        if (view->closed_) return closed_state();
        if (uri == nullptr) return E_INVALIDARG;
        // The runtime adds a document-created script only once its registration has
        // completed: a navigation before that may run the document without it.
        if (!view->pending_scripts_.empty() || view->scripts_added_ == 0) {
          // Only a note in the record for the test to find; the navigation still goes ahead. The
          // count of zero also catches an app that registered no script, or registered it without
          // a handler: script_added does not count such a registration, so the app has no sign of
          // when it completed.
          runtime().record("fault: Navigate before the document-created script was registered");
        }
        view->navigate(uri);
        return S_OK;
      };
      t.Reload = [](Face* self) -> HRESULT {
        runtime().record("ICoreWebView2.Reload");
        View* view = self_of<View>(self);
        if (view->closed_) return closed_state();
        if (view->relay_ != nullptr) {
          // The browser reloads by itself; source_ and the app's handlers are involved only if the
          // relay reports a navigation back.
          view->send("reload", {});
        } else {
          // Scripted: a reload is a navigation to the same document.
          view->navigate(view->source_);
        }
        return S_OK;
      };
      t.AddWebResourceRequestedFilter = [](Face* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) -> HRESULT {
        runtime().record("ICoreWebView2.AddWebResourceRequestedFilter " + text_of(uri));
        if (uri == nullptr) return E_INVALIDARG;
        // The pattern is not matched here: the relay gets it, and answer_resource raises the event
        // for whatever "resource" lines come back. Text travels as base64, the form that heard
        // decodes in the other direction.
        self_of<View>(self)->send("filter", {base64_encode(narrow(uri))});
        return S_OK;
      };
      t.AddScriptToExecuteOnDocumentCreated =
          [](Face* self, LPCWSTR script,
             ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) -> HRESULT {
        runtime().record(std::string("ICoreWebView2.AddScriptToExecuteOnDocumentCreated ") +
                         (handler != nullptr ? "with a handler" : "without a handler"));
        View* view = self_of<View>(self);
        if (view->closed_) return closed_state();
        if (script == nullptr) return E_INVALIDARG;
        // Scripts and executions draw from one counter, so an id stands for one request across
        // both maps. Ids start at 1.
        const int id = ++view->last_request_;
        if (handler != nullptr) {
          // The caller may release its handler as soon as this call returns. This reference keeps
          // it until script_added or close lets it go.
          handler->lpVtbl->AddRef(handler);
          // Entered before the request is sent or posted, so that an answer finds its handler
          // whenever it comes.
          view->pending_scripts_.emplace(id, handler);
        }
        if (view->relay_ != nullptr) {
          view->send("script", {std::to_string(id), base64_encode(narrow(script))});
        } else {
          // Posted, because a completion must not run inside the call that asked for it. The
          // captured Ref keeps the view alive until then. If the view is closed in between, the
          // map is already empty and script_added returns without calling anyone. The first
          // request gets the script id "standin-1".
          runtime().post([view_ref = Ref<Face>(self), id] {
            self_of<View>(view_ref.get())->script_added(id, S_OK, L"standin-" + std::to_wstring(id));
          });
        }
        return S_OK;
      };
      t.ExecuteScript = [](Face* self, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) -> HRESULT {
        // Scripts can be long, so only the first 80 characters are recorded.
        runtime().record("ICoreWebView2.ExecuteScript " + text_of(script).substr(0, 80));
        View* view = self_of<View>(self);
        if (view->closed_) return closed_state();
        if (script == nullptr) return E_INVALIDARG;
        const int id = ++view->last_request_;
        if (handler != nullptr) {
          // Same ownership as for a registered script: executed or close lets it go.
          handler->lpVtbl->AddRef(handler);
          view->pending_executions_.emplace(id, handler);
        }
        if (view->relay_ != nullptr) {
          view->send("exec", {std::to_string(id), base64_encode(narrow(script))});
        } else {
          // No script is run in scripted mode. The answer is the JSON text null, which is also
          // what WebView2 gives for a script without a result.
          runtime().post(
              [view_ref = Ref<Face>(self), id] { self_of<View>(view_ref.get())->executed(id, S_OK, L"null"); });
        }
        return S_OK;
      };
      t.PostWebMessageAsString = [](Face* self, LPCWSTR text) -> HRESULT {
        runtime().record("ICoreWebView2.PostWebMessageAsString " + text_of(text).substr(0, 80));
        View* view = self_of<View>(self);
        if (view->closed_) return closed_state();
        if (text == nullptr) return E_INVALIDARG;
        // The app learns only that the message was accepted, not that a page received it.
        view->send("post-string", {base64_encode(narrow(text))});
        return S_OK;
      };
      t.PostWebMessageAsJson = [](Face* self, LPCWSTR json) -> HRESULT {
        runtime().record("ICoreWebView2.PostWebMessageAsJson " + text_of(json).substr(0, 80));
        View* view = self_of<View>(self);
        if (view->closed_) return closed_state();
        if (json == nullptr) return E_INVALIDARG;
        view->send("post-json", {base64_encode(narrow(json))});
        return S_OK;
      };
      t.OpenDevToolsWindow = [](Face*) -> HRESULT {
        runtime().record("ICoreWebView2.OpenDevToolsWindow");
        return S_OK;
      };
      // No process id is known to the view, so callers get 0 with S_OK.
      t.get_BrowserProcessId = [](Face*, UINT32* out) -> HRESULT {
        *out = 0;
        return S_OK;
      };
      // Filled from the relay's "title" line; stays empty in scripted mode.
      t.get_DocumentTitle = [](Face* self, LPWSTR* out) -> HRESULT {
        *out = task_text(self_of<View>(self)->title_);
        return S_OK;
      };
      return t;
    }();
    return built;
  }

  // With a relay nothing is offered to the app yet: the browser reports the navigation back as a
  // "navigating" line, and heard makes the offer then. source_ changes at that point too, not
  // here.
  void navigate(const std::wstring& uri) {
    if (relay_ != nullptr) {
      send("navigate", {base64_encode(narrow(uri))});
      return;
    }
    // Scripted: the navigation is offered to the app, then (if allowed) it completes.
    runtime().post([self = Ref<Face>(as<Face>()), uri] {
      View* view = self_of<View>(self.get());
      // The app may have closed the view between the call and this turn of the queue.
      if (view->closed_) return;
      if (!view->offer_navigation(uri, false)) return;
      view->source_ = uri;
      // Counted over the whole process: a browser started again fails as scripted too.
      if (const auto& failure = runtime().script().process_failed;
          failure && (failure->times == 0 || runtime().attempt("process-failed") <= failure->times)) {
        // Zero times means on every navigation, and then no attempt is counted. With times at 2,
        // the first two allowed navigations of the process raise the failure and the third does
        // not. A cancelled navigation does not get this far and uses up no attempt.
        view->process_failed(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(failure->code));
      }
      // Starts the series once in the process, on the first allowed navigation, so a view made
      // afterwards does not start it again. The attempt is counted only if the script asks for the
      // series at all.
      if (runtime().script().unresponsive > 0 && runtime().attempt("unresponsive") == 1) {
        view->unresponsive(runtime().script().unresponsive);
      }
    });
  }

  // "Unresponsive" `times` more times, a moment apart, while the view is open.
  void unresponsive(int times) {
    // Ends the chain: unresponsive(3) raises the event with 3, 2 and 1 left, and the call with 0
    // queues nothing.
    if (times <= 0) return;
    runtime().post_later(300, [self = Ref<Face>(as<Face>()), times] {
      View* view = self_of<View>(self.get());
      // A handler that closes the view in answer to one event ends the series here, since the next
      // round finds it closed.
      if (view->closed_) return;
      view->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
      // Queued only after the handlers of this event have returned, so two rounds do not overlap
      // even if a handler is slow.
      view->unresponsive(times - 1);
    });
  }

  // True when no handler cancelled it.
  bool offer_navigation(const std::wstring& uri, bool user) {
    // The counter is raised first, so a view's first navigation has id 1. The local Ref keeps the
    // arguments alive after raise, so the answer can still be read from them.
    auto args = make<NavigationArgs, ICoreWebView2NavigationStartingEventArgs>(uri, ++navigation_id_, user);
    events_[static_cast<int>(Event::navigation_starting)].raise<ICoreWebView2NavigationStartingEventHandler>(
        as<Face>(), args.get());
    return !self_of<NavigationArgs>(args.get())->cancelled();
  }

  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    // Recorded whether or not the app has a handler, so a test can tell an event that went unheard
    // from one that never came.
    runtime().record("event ProcessFailed " + std::to_string(static_cast<int>(kind)));
    auto args = make<ProcessFailedArgs, ICoreWebView2ProcessFailedEventArgs>(kind);
    events_[static_cast<int>(Event::process_failed)].raise<ICoreWebView2ProcessFailedEventHandler>(as<Face>(),
                                                                                                   args.get());
  }

  void script_added(int id, HRESULT result, const std::wstring& script_id) {
    const auto it = pending_scripts_.find(id);
    // An id is unknown when it was registered without a handler or when close has already let the
    // handler go. Nothing is counted or recorded then.
    if (it == pending_scripts_.end()) return;
    auto* handler = it->second;
    // Taken out before the call, because an app typically calls Navigate from this very handler,
    // and Navigate notes a fault while a registration is pending. A handler that closes the view
    // would also have close release it, and let_go below would then release it again.
    pending_scripts_.erase(it);
    runtime().record("AddScriptToExecuteOnDocumentCreated completed " + hex(result));
    // Counted before Invoke for the same reason: a Navigate from inside the handler has to see the
    // script as registered.
    if (SUCCEEDED(result)) ++scripts_added_;
    handler->lpVtbl->Invoke(handler, result, script_id.c_str());
    let_go(handler);
  }

  // Works like script_added: taken from the map first, then called, then let go. The json is the
  // script's result as JSON text, so a string result arrives with its quotes.
  void executed(int id, HRESULT result, const std::wstring& json) {
    const auto it = pending_executions_.find(id);
    if (it == pending_executions_.end()) return;
    auto* handler = it->second;
    pending_executions_.erase(it);
    handler->lpVtbl->Invoke(handler, result, json.c_str());
    let_go(handler);
  }

  // One line from the relay, on the UI thread.
  void heard(const std::vector<std::string>& fields) {
    // A line may already be on its way when the view closes; it is dropped.
    if (closed_ || fields.empty()) return;
    const std::string& verb = fields[0];
    // Decodes a text field, and gives an empty string for one the line does not have. Verbs, ids,
    // numbers and flags travel as plain text and are read from fields directly.
    auto field = [&](std::size_t index) {
      return index < fields.size() ? widen(base64_decode(fields[index])) : std::wstring();
    };
    if (verb == "resource" && fields.size() >= 4) {
      // The id is passed on undecoded, because it only goes back with the answer.
      answer_resource(fields[1], field(2), field(3));
    } else if (verb == "navigating" && fields.size() >= 3) {
      const std::wstring uri = field(2);
      // The flag "1" marks a navigation that the user began; a line without the field counts as
      // not begun by the user. The handlers run inside this call, so the verdict is ready for the
      // answer below.
      const bool allowed = offer_navigation(uri, fields.size() >= 4 && fields[3] == "1");
      if (allowed) source_ = uri;
      // Goes back under the browser's own id for the navigation, which is separate from
      // navigation_id_, the number that the app sees.
      send("navigation-answer", {fields[1], allowed ? "allow" : "cancel"});
    } else if (verb == "message" && fields.size() >= 3) {
      // source, JSON of the message, and the string itself when it is one
      std::optional<std::wstring> text;
      // Decided by the number of fields and not by their content, so a page that posts an empty
      // string still gives a text, unlike one that posts an object.
      if (fields.size() >= 4) text = field(3);
      runtime().record("event WebMessageReceived from " + narrow(field(1)));
      auto args = make<MessageArgs, ICoreWebView2WebMessageReceivedEventArgs>(field(1), field(2), text);
      events_[static_cast<int>(Event::web_message_received)].raise<ICoreWebView2WebMessageReceivedEventHandler>(
          as<Face>(), args.get());
    } else if (verb == "scripted" && fields.size() >= 3) {
      // atoi gives 0 for anything that is not a number, and ids start at 1, so a malformed id
      // matches no request.
      script_added(std::atoi(fields[1].c_str()), S_OK, field(2));
    } else if (verb == "executed" && fields.size() >= 3) {
      executed(std::atoi(fields[1].c_str()), S_OK, field(2));
    } else if (verb == "execute-failed" && fields.size() >= 2) {
      // The handler is called for a failure too, with E_FAIL and the JSON text null, so an app
      // waiting for the result is not left waiting.
      executed(std::atoi(fields[1].c_str()), E_FAIL, L"null");
    } else if (verb == "title" && fields.size() >= 2) {
      // Only stored for get_DocumentTitle; DocumentTitleChanged is not raised.
      title_ = field(1);
    } else if (verb == "process-failed" && fields.size() >= 2) {
      process_failed(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(std::atoi(fields[1].c_str())));
    } else if (verb == "gone") {
      // Dropped before the event is raised, so whatever the app's handlers send through the view
      // no longer goes to a relay that has ended.
      relay_ = nullptr;
      process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    }
  }

  // Offers one resource request to the app and reports its answer. The response is read as soon as
  // raise returns, so a handler has to put it before it returns; GetDeferral is not filled in and
  // answers E_NOTIMPL.
  void answer_resource(const std::string& id, const std::wstring& uri, const std::wstring& method) {
    auto args = make<ResourceArgs, ICoreWebView2WebResourceRequestedEventArgs>(uri, method);
    events_[static_cast<int>(Event::web_resource_requested)].raise<ICoreWebView2WebResourceRequestedEventHandler>(
        as<Face>(), args.get());
    const Response* response = self_of<ResourceArgs>(args.get())->response();
    if (response == nullptr) {
      // Sent even when there is no response, so that the request is answered under its id in
      // either case.
      send("resource-answer", {id, "none"});
      return;
    }
    // Order of the fields: id, status, reason, headers, body. Reason and headers are narrowed
    // first, while the body is already bytes and is encoded as it stands, so binary content
    // survives.
    send("resource-answer", {id, std::to_string(response->status()), base64_encode(narrow(response->reason())),
                             base64_encode(narrow(response->headers())), base64_encode(response->body())});
  }

  // Made with the view and kept until the view goes, so get_Settings has an object to give even
  // after close.
  Ref<ICoreWebView2Settings> settings_ = make<Settings, ICoreWebView2Settings>();
  std::array<EventList, static_cast<std::size_t>(Event::count)> events_;
  // Waiting handlers by request id. Each pointer stands for one reference, which has to go through
  // let_go once when the entry leaves the map.
  std::map<int, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*> pending_scripts_;
  // Successful registrations whose handler was called or is about to be; Navigate checks it.
  int scripts_added_ = 0;
  std::map<int, ICoreWebView2ExecuteScriptCompletedHandler*> pending_executions_;
  // Not owned. Null means the scripted engine, or a relay that has reported "gone".
  Relay* relay_ = nullptr;
  std::wstring source_ = L"about:blank";
  std::wstring title_;
  // The last id given out, for scripts and executions together.
  int last_request_ = 0;
  std::uint64_t navigation_id_ = 0;
  bool closed_ = false;
};

// ---- the controller ----

enum class ControllerEvent {
  // Indexes events_ and controller_event_names, with count last, as in Event. The controller keeps
  // and releases handlers of these events but does not raise them.
  zoom_factor_changed,
  move_focus_requested,
  got_focus,
  lost_focus,
  accelerator_key_pressed,
  count,
};

// Must follow the order of ControllerEvent, since event_name looks a name up by the enumerator's
// value.
constexpr std::array<const char*, static_cast<std::size_t>(ControllerEvent::count)> controller_event_names{
    "ZoomFactorChanged", "MoveFocusRequested", "GotFocus", "LostFocus", "AcceleratorKeyPressed"};

// Owns one View for its whole life and passes window matters on to it. The view has a reference
// count of its own, so an app that keeps its pointer still has a valid object after the controller
// is gone.
class Controller final : public ComObject {
 public:
  Controller(HWND parent, Relay* relay)
      : ComObject(&table(), "ICoreWebView2Controller",
                  {&IID_IUnknown, &IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                   &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4}),
        parent_(parent) {
    // view_ is already made here, because member initializers run before the constructor's body.
    self_of<View>(view_.get())->attach(relay);
  }
  EventList& events(ControllerEvent event) { return events_[static_cast<std::size_t>(event)]; }
  static const char* event_name(ControllerEvent event) {
    return controller_event_names[static_cast<std::size_t>(event)];
  }

 private:
  using Face = ICoreWebView2Controller4;
  using Vtbl = ICoreWebView2Controller4Vtbl;
  // One table for the five interfaces named in the constructor: ICoreWebView2Controller4 extends
  // the earlier ones, so its table begins with theirs.
  static const Vtbl& table() {
    static const auto built = [] {
      auto t = base_table<Vtbl, Face>();
      fill_events<Controller>(
          t,
          Slots<ControllerEvent::zoom_factor_changed, &Vtbl::add_ZoomFactorChanged, &Vtbl::remove_ZoomFactorChanged>{},
          Slots<ControllerEvent::move_focus_requested, &Vtbl::add_MoveFocusRequested,
                &Vtbl::remove_MoveFocusRequested>{},
          Slots<ControllerEvent::got_focus, &Vtbl::add_GotFocus, &Vtbl::remove_GotFocus>{},
          Slots<ControllerEvent::lost_focus, &Vtbl::add_LostFocus, &Vtbl::remove_LostFocus>{},
          Slots<ControllerEvent::accelerator_key_pressed, &Vtbl::add_AcceleratorKeyPressed,
                &Vtbl::remove_AcceleratorKeyPressed>{});
      t.get_CoreWebView2 = [](Face* self, ICoreWebView2** out) -> HRESULT {
        Controller* controller = self_of<Controller>(self);
        // After Close the view is no longer handed out; the app gets the same code that the closed
        // view itself answers with.
        if (controller->closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        *out = controller->view_.get();
        (*out)->lpVtbl->AddRef(*out);
        return S_OK;
      };
      t.get_IsVisible = [](Face* self, BOOL* out) -> HRESULT {
        *out = self_of<Controller>(self)->visible_ ? TRUE : FALSE;
        return S_OK;
      };
      t.put_IsVisible = [](Face* self, BOOL value) -> HRESULT {
        runtime().record("ICoreWebView2Controller.put_IsVisible " + std::to_string(value));
        Controller* controller = self_of<Controller>(self);
        controller->visible_ = value != FALSE;
        // Any value but zero is sent as "1", the same reading as visible_ gets above.
        self_of<View>(controller->view_.get())->send("visible", {value != FALSE ? "1" : "0"});
        return S_OK;
      };
      t.get_Bounds = [](Face* self, RECT* out) -> HRESULT {
        *out = self_of<Controller>(self)->bounds_;
        return S_OK;
      };
      t.put_Bounds = [](Face* self, RECT value) -> HRESULT {
        runtime().record("ICoreWebView2Controller.put_Bounds " + std::to_string(value.left) + " " +
                         std::to_string(value.top) + " " + std::to_string(value.right) + " " +
                         std::to_string(value.bottom));
        Controller* controller = self_of<Controller>(self);
        controller->bounds_ = value;
        // Only the size goes to the browser; the position stays in bounds_ for get_Bounds. A
        // rectangle of 10, 20, 810, 620 sends 800 and 600.
        self_of<View>(controller->view_.get())
            ->send("bounds", {std::to_string(value.right - value.left), std::to_string(value.bottom - value.top)});
        return S_OK;
      };
      // Fixed at 1.0; put_ZoomFactor is not filled in and answers E_NOTIMPL, so the two agree.
      t.get_ZoomFactor = [](Face*, double* out) -> HRESULT {
        *out = 1.0;
        return S_OK;
      };
      t.MoveFocus = [](Face* self, COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
        runtime().record("ICoreWebView2Controller.MoveFocus " + std::to_string(static_cast<int>(reason)));
        // The reason is recorded but not sent, so moving forward, backward or by program looks the
        // same to the browser.
        self_of<View>(self_of<Controller>(self)->view_.get())->send("focus", {});
        return S_OK;
      };
      t.NotifyParentWindowPositionChanged = [](Face*) -> HRESULT {
        runtime().record("ICoreWebView2Controller.NotifyParentWindowPositionChanged");
        return S_OK;
      };
      t.get_ParentWindow = [](Face* self, HWND* out) -> HRESULT {
        *out = self_of<Controller>(self)->parent_;
        return S_OK;
      };
      t.put_ParentWindow = [](Face* self, HWND value) -> HRESULT {
        runtime().record("ICoreWebView2Controller.put_ParentWindow");
        // Only remembered for get_ParentWindow; no window is moved or given a new parent.
        self_of<Controller>(self)->parent_ = value;
        return S_OK;
      };
      t.get_DefaultBackgroundColor = [](Face* self, COREWEBVIEW2_COLOR* out) -> HRESULT {
        *out = self_of<Controller>(self)->background_;
        return S_OK;
      };
      t.put_DefaultBackgroundColor = [](Face* self, COREWEBVIEW2_COLOR value) -> HRESULT {
        runtime().record("ICoreWebView2Controller2.put_DefaultBackgroundColor " + std::to_string(value.R) + " " +
                         std::to_string(value.G) + " " + std::to_string(value.B) + " " + std::to_string(value.A));
        // Kept for the getter and recorded as R, G, B, A; the view is not told of it.
        self_of<Controller>(self)->background_ = value;
        return S_OK;
      };
      t.Close = [](Face* self) -> HRESULT {
        runtime().record("ICoreWebView2Controller.Close");
        Controller* controller = self_of<Controller>(self);
        // A second Close is recorded but otherwise does nothing, and succeeds.
        if (controller->closed_) return S_OK;
        // Set before the view and the lists are cleared, because releasing handlers may run app
        // code that calls back into this controller.
        controller->closed_ = true;
        // The view goes first and lets go of its own handlers; then the controller's go.
        self_of<View>(controller->view_.get())->close();
        for (auto& list : controller->events_) list.clear();
        return S_OK;
      };
      return t;
    }();
    return built;
  }

  HWND parent_;
  Ref<ICoreWebView2> view_ = make<View, ICoreWebView2>();
  std::array<EventList, static_cast<std::size_t>(ControllerEvent::count)> events_;
  RECT bounds_{};
  bool visible_ = true;
  bool closed_ = false;
  // Opaque white until the app puts another colour.
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
};

// ---- the environment ----

// Whether this attempt at `step` fails as the script says; records the attempt.
std::optional<Failure> scripted_failure(const std::optional<Failure>& failure, const std::string& step) {
  // Counted on each call, with or without a scripted failure, so attempt numbers match the app's
  // real tries.
  const int attempt = runtime().attempt(step);
  // A late entry is not a failure: it only changes when the controller's completion runs, and the
  // caller looks at that flag itself.
  if (!failure || failure->late) return std::nullopt;
  // Zero times means each attempt fails. With times at 2, attempts 1 and 2 fail and attempt 3
  // succeeds, which lets a test watch an app retry.
  if (failure->times != 0 && attempt > failure->times) return std::nullopt;
  return failure;
}

class Environment final : public ComObject {
 public:
  Environment() : ComObject(&table(), "ICoreWebView2Environment", {&IID_IUnknown, &IID_ICoreWebView2Environment}) {}

 private:
  using Face = ICoreWebView2Environment;
  static const ICoreWebView2EnvironmentVtbl& table() {
    static const auto built = [] {
      auto t = base_table<ICoreWebView2EnvironmentVtbl, Face>();
      t.CreateCoreWebView2Controller =
          [](Face*, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
        runtime().record("ICoreWebView2Environment.CreateCoreWebView2Controller");
        if (handler == nullptr) return E_POINTER;
        const auto& script = runtime().script().controller;
        const auto failure = scripted_failure(script, "controller");
        // Fails in the call itself: the handler is neither kept nor called, and the app has only
        // the return value to go by.
        if (failure && failure->synchronous) return failure->code;
        // The closure below holds a bare pointer, so this reference keeps the handler alive until
        // let_go at the closure's end. The two balance only if the closure runs once.
        handler->lpVtbl->AddRef(handler);
        auto complete = [handler, parent, failure] {
          HRESULT result = failure ? failure->code : S_OK;
          Ref<ICoreWebView2Controller> controller;
          Relay* relay = nullptr;
          // Looked up when the completion runs and not during the call. A scripted failure skips
          // this, so no relay is asked for in vain.
          if (SUCCEEDED(result) && runtime().browser()) {
            relay = runtime().relay();
            if (relay == nullptr) result = HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED);
          }
          // The app may have destroyed the window while the completion was waiting. The check
          // stands here and not in the call for that reason, and the handler then gets
          // E_INVALIDARG.
          if (SUCCEEDED(result) && IsWindow(parent) == FALSE) result = E_INVALIDARG;
          if (SUCCEEDED(result)) {
            auto made = make<Controller, ICoreWebView2Controller4>(parent, relay);
            // Takes a second reference, since made gives up its own at the end of this block. The
            // cast is sound because the newer interface's table begins with the older one's
            // entries.
            controller = Ref<ICoreWebView2Controller>(reinterpret_cast<ICoreWebView2Controller*>(made.get()));
          }
          runtime().record("controller completed " + hex(result));
          // On failure the controller is null. On success it is only lent: the local Ref drops its
          // reference after the call, so an app that wants to keep the controller has to AddRef it
          // in the handler.
          handler->lpVtbl->Invoke(handler, result, controller.get());
          let_go(handler);
        };
        if (script && script->late) {
          // A late entry leaves failure empty, so the outcome then rests on the relay and on
          // whether the parent is still a window when the closure runs.
          runtime().after_window(parent, complete);
        } else {
          runtime().post(complete);
        }
        return S_OK;
      };
      t.CreateWebResourceResponse = [](Face*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                       ICoreWebView2WebResourceResponse** out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        // Null reason or headers count as empty, since a std::wstring cannot be made from a null
        // pointer. Null content is passed on and means no body. The local Ref drops its reference
        // on return, which leaves the caller with the only one.
        auto response = make<Response, ICoreWebView2WebResourceResponse>(
            content, status, reason != nullptr ? reason : L"", headers != nullptr ? headers : L"");
        *out = response.get();
        (*out)->lpVtbl->AddRef(*out);
        return S_OK;
      };
      t.get_BrowserVersionString = [](Face*, LPWSTR* out) -> HRESULT {
        *out = task_text(L"0.0.0.0 stand-in");
        return S_OK;
      };
      // The handler is not kept or referenced, as this event is not raised. The token is a fixed
      // 1, and the remove entry accepts any token.
      t.add_NewBrowserVersionAvailable = [](Face*, ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                            EventRegistrationToken* token) -> HRESULT {
        token->value = 1;
        return S_OK;
      };
      t.remove_NewBrowserVersionAvailable = [](Face*, EventRegistrationToken) -> HRESULT { return S_OK; };
      return t;
    }();
    return built;
  }
};

}  // namespace
}  // namespace standin

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                             ICoreWebView2EnvironmentOptions*,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  using namespace standin;
  // Comes before the record and the post below, because completions have to run on the UI thread,
  // and the thread making this call is taken to be it.
  runtime().attach_ui_thread();
  runtime().record("CreateCoreWebView2EnvironmentWithOptions " + text_of(browser_folder) + " " +
                   text_of(user_data_folder));
  if (handler == nullptr) return E_POINTER;
  const auto failure = scripted_failure(runtime().script().environment, "environment");
  // As with the controller, a synchronous failure leaves the handler untouched and uncalled.
  if (failure && failure->synchronous) return failure->code;
  // Balanced by let_go in the posted closure, which holds only a bare pointer.
  handler->lpVtbl->AddRef(handler);
  runtime().post([handler, failure] {
    const HRESULT result = failure ? failure->code : S_OK;
    Ref<ICoreWebView2Environment> environment;
    // Made only on success, so a failed completion hands the app a null environment along with its
    // code. The reference is dropped after Invoke, and the app has to AddRef what it keeps.
    if (SUCCEEDED(result)) environment = make<Environment, ICoreWebView2Environment>();
    runtime().record("environment completed " + hex(result));
    handler->lpVtbl->Invoke(handler, result, environment.get());
    let_go(handler);
  });
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
  using namespace standin;
  runtime().record("GetAvailableCoreWebView2BrowserVersionString " + text_of(browser_folder));
  if (version == nullptr) return E_POINTER;
  // Apps call this to see whether the runtime is installed, and file-not-found is the documented
  // answer when it is not. The setting acts only here: creating an environment follows its own
  // entry in the script.
  if (runtime().script().runtime_missing) {
    *version = nullptr;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  *version = task_text(L"0.0.0.0 stand-in");
  return S_OK;
}

// Compares part by part as numbers, not as text, so "9.0" comes before "10.0" and gives -1.
__declspec(dllexport) HRESULT STDAPICALLTYPE CompareBrowserVersions(PCWSTR first, PCWSTR second, int* result) {
  using namespace standin;
  if (first == nullptr || second == nullptr || result == nullptr) return E_INVALIDARG;
  const auto a = split(narrow(first), '.');
  const auto b = split(narrow(second), '.');
  *result = 0;
  // Stops at the first part that differs, and looks at four parts at most.
  for (std::size_t i = 0; i < 4 && *result == 0; ++i) {
    const long x = i < a.size() ? std::atol(a[i].c_str()) : 0;
    const long y = i < b.size() ? std::atol(b[i].c_str()) : 0;
    *result = x < y ? -1 : (x > y ? 1 : 0);
  }
  return S_OK;
}
}
