#include "Dapplin/platform/atspi/LibAtspiClient.hpp"

#include <atspi/atspi.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <map>
#include <thread>

#include "Dapplin/platform/ThreadSafety.hpp"

namespace dapplin {
namespace {

// The accessibility thread and its context, once it runs; read by the hook below.
std::atomic<GMainContext*> atspiContext{nullptr};
std::atomic<std::thread::id> atspiThreadId{};

}  // namespace
}  // namespace dapplin

// libatspi opens a direct connection to each application it talks to and always attaches
// it to the process's default main context, whatever context it was told to use. There
// the program's main loop would dispatch replies on it (and run libatspi's handlers, which
// fill its unlocked tables) while the accessibility thread uses the same connection. The
// library calls this function of its own through the dynamic linker, so the program's
// definition comes first: a connection set up from the accessibility thread goes to that
// thread's context, and every other caller (the toolkit's own bridge, on the main thread)
// gets exactly what it asked for.
extern "C" __attribute__((visibility("default"))) void atspi_dbus_connection_setup_with_g_main(
    DBusConnection* connection, GMainContext* context) {
  using Setup = void (*)(DBusConnection*, GMainContext*);
  static const auto library =
      reinterpret_cast<Setup>(::dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
  if (library == nullptr) return;
  if (std::this_thread::get_id() == dapplin::atspiThreadId.load()) {
    if (GMainContext* own = dapplin::atspiContext.load()) context = own;
  }
  library(connection, context);
}

namespace dapplin {
namespace {

// The one thread on which libatspi runs, with the main context it dispatches on.
class AtspiThread {
 public:
  static AtspiThread* shared() {
    // Started once and never ended: libatspi cannot be initialised a second time.
    static AtspiThread* thread = [] {
      auto* made = new AtspiThread;
      return made->ready ? made : nullptr;
    }();
    return thread;
  }

  // Runs `job` on the accessibility thread and returns its result; inline when called there.
  template <typename Job>
  auto run(Job job) -> decltype(job()) {
    if (std::this_thread::get_id() == id) return job();
    std::packaged_task<decltype(job())()> task(std::move(job));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }

  // Queues `job` on the accessibility thread and returns at once. Any thread.
  void post(std::function<void()> job) {
    // GLib hands the box over under its own lock, which the thread sanitizer cannot see;
    // the flag's release and acquire show it the same ordering.
    struct Box {
      std::function<void()> job;
      std::atomic<bool> posted{false};
    };
    auto* boxed = new Box{std::move(job)};
    boxed->posted.store(true, std::memory_order_release);
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* box = static_cast<Box*>(data);
          (void)box->posted.load(std::memory_order_acquire);
          box->job();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<Box*>(data); });
  }

 private:
  AtspiThread() : context(g_main_context_new()) {
    std::promise<bool> started;
    auto done = started.get_future();
    worker = std::thread([this, &started] {
      id = std::this_thread::get_id();
      atspiContext.store(context);
      atspiThreadId.store(id);
      g_main_context_push_thread_default(context);
      const bool ok = atspi_init() <= 1;  // 1: already initialised, which is fine too
      if (ok) {
        atspi_set_main_context(context);
        atspi_set_timeout(static_cast<int>(std::lround(kAtspiRequestTimeout * 1000)),
                          static_cast<int>(std::lround(kAtspiRequestTimeout * 1000)));
      }
      started.set_value(ok);
      if (!ok) return;
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      g_main_loop_run(loop);
    });
    ready = done.get();
    worker.detach();
  }

  GMainContext* context;
  std::thread worker;
  std::thread::id id;
  bool ready = false;
};

// libatspi keeps a proxy for every object it has met, in the table of its application,
// until the application announces the object gone, which GTK3 never does for the transient
// cells of a tree view; and every cell the file manager makes for a reading announces its
// parent in an event, which makes two proxies more. Some forty stayed for every folder a
// file manager showed, for as long as the program ran. This drops from `app`'s table every
// proxy that nothing but the table holds: libatspi makes it again when it is next met.
// Objects of the application's own cache are held by their parents as well and stay.
// A child's end releases its parent, so the table is gone over until nothing more goes.
// Accessibility thread.
void dropUnheldProxies(AtspiApplication* app) {
  if (app == nullptr || app->hash == nullptr) return;
  for (bool dropped = true; dropped;) {
    dropped = false;
    GHashTableIter entries;
    gpointer path = nullptr;
    gpointer object = nullptr;
    g_hash_table_iter_init(&entries, app->hash);
    while (g_hash_table_iter_next(&entries, &path, &object)) {
      if (g_atomic_int_get(&G_OBJECT(object)->ref_count) == 1) {
        g_hash_table_iter_remove(&entries);  // ends the proxy, which no listener here hears
        dropped = true;
      }
    }
  }
}

// How far an application's table may grow past what it held after it was last gone over:
// going over it costs a look at each entry, so it is done once per this many new ones.
constexpr guint kUnheldProxySlack = 256;

// Drops the reference a handle held, and goes over its application's table once that has
// grown by the slack. Accessibility thread.
void release(AtspiAccessible* object) {
  AtspiApplication* app = ATSPI_OBJECT(object)->app;
  if (app != nullptr) g_object_ref(app);
  g_object_unref(object);
  if (app == nullptr) return;
  static const GQuark kept = g_quark_from_static_string("dapplin-proxies-kept");
  const auto before = static_cast<guint>(GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(app), kept)));
  if (app->hash != nullptr && g_hash_table_size(app->hash) > before + kUnheldProxySlack) {
    dropUnheldProxies(app);
    g_object_set_qdata(G_OBJECT(app), kept, GUINT_TO_POINTER(g_hash_table_size(app->hash)));
  }
  g_object_unref(app);
}

// The application proxies below libatspi's desktop. Accessibility thread.
std::vector<AtspiApplication*> knownApplications(AtspiAccessible* desktop) {
  std::vector<AtspiApplication*> apps;
  if (desktop == nullptr || desktop->children == nullptr) return apps;
  for (guint i = 0; i < desktop->children->len; ++i) {
    auto* root = static_cast<AtspiAccessible*>(g_ptr_array_index(desktop->children, i));
    if (root != nullptr && ATSPI_OBJECT(root)->app != nullptr) {
      apps.push_back(ATSPI_OBJECT(root)->app);
    }
  }
  return apps;
}

// One libatspi object, referenced until the handle dies; the reference is dropped on the
// accessibility thread, where libatspi's tables live.
class ObjectData final : public ElementHandle::Data {
 public:
  ObjectData(AtspiThread& thread, AtspiAccessible* object)
      : thread(thread),
        object(object),
        busName(ATSPI_OBJECT(object)->app ? ATSPI_OBJECT(object)->app->bus_name : ""),
        path(ATSPI_OBJECT(object)->path ? ATSPI_OBJECT(object)->path : "") {}
  ~ObjectData() override {
    AtspiAccessible* held = object;
    thread.post([held] { release(held); });
  }
  bool sameElement(const Data& other) const override {
    const auto* that = dynamic_cast<const ObjectData*>(&other);
    return that && that->busName == busName && that->path == path;
  }

  AtspiThread& thread;
  AtspiAccessible* object;
  std::string busName;
  std::string path;
};

// Takes ownership of the reference `object` carries. Accessibility thread.
std::optional<ElementHandle> wrap(AtspiThread& thread, AtspiAccessible* object) {
  if (object == nullptr) return std::nullopt;
  return ElementHandle(std::make_shared<const ObjectData>(thread, object));
}

AtspiAccessible* unwrap(const ElementHandle& element) {
  const auto* data = dynamic_cast<const ObjectData*>(element.get());
  return data ? data->object : nullptr;
}

// Drops an error; the caller reads the failure from the returned value.
bool failed(GError* error) {
  if (error == nullptr) return false;
  g_error_free(error);
  return true;
}

std::optional<std::string> ownedString(gchar* text, GError* error) {
  if (failed(error) || text == nullptr) {
    g_free(text);
    return std::nullopt;
  }
  std::string value(text);
  g_free(text);
  return value;
}

std::optional<Rect> ownedRect(AtspiRect* rect, GError* error) {
  if (failed(error) || rect == nullptr) {
    if (rect) g_free(rect);
    return std::nullopt;
  }
  Rect value{double(rect->x), double(rect->y), double(rect->width), double(rect->height)};
  g_free(rect);
  return value;
}

constexpr std::pair<AtspiStateType, AtspiState> kStates[] = {
    {ATSPI_STATE_ACTIVE, AtspiState::active},
    {ATSPI_STATE_SHOWING, AtspiState::showing},
    {ATSPI_STATE_VISIBLE, AtspiState::visible},
    {ATSPI_STATE_FOCUSED, AtspiState::focused},
    {ATSPI_STATE_SELECTED, AtspiState::selected},
    {ATSPI_STATE_CHECKED, AtspiState::checked},
    {ATSPI_STATE_DEFUNCT, AtspiState::defunct},
    {ATSPI_STATE_MANAGES_DESCENDANTS, AtspiState::managesDescendants},
    {ATSPI_STATE_EXPANDED, AtspiState::expanded},
};

class Subscription;

// Implements AtspiClient using libatspi on the shared accessibility thread.
class LibAtspiClient final : public AtspiClient {
 public:
  LibAtspiClient(AtspiThread& thread, MainQueue& mainQueue)
      : thread(thread), mainQueue(mainQueue) {}

  std::vector<ElementHandle> applications() override {
    return thread.run([&] {
      std::vector<ElementHandle> found;
      AtspiAccessible* desktop = atspi_get_desktop(0);
      if (desktop == nullptr) return found;
      GError* error = nullptr;
      const int count = atspi_accessible_get_child_count(desktop, &error);
      if (!failed(error)) {
        for (int i = 0; i < count; ++i) {
          error = nullptr;
          AtspiAccessible* child = atspi_accessible_get_child_at_index(desktop, i, &error);
          if (failed(error)) continue;
          if (auto element = wrap(thread, child)) found.push_back(std::move(*element));
        }
      }
      g_object_unref(desktop);
      return found;
    });
  }

  std::optional<std::int32_t> processId(const ElementHandle& application) override {
    return request(application, [](AtspiAccessible* object) -> std::optional<std::int32_t> {
      GError* error = nullptr;
      const guint pid = atspi_accessible_get_process_id(object, &error);
      if (failed(error) || pid == 0) return std::nullopt;
      return static_cast<std::int32_t>(pid);
    });
  }

  std::optional<int> childCount(const ElementHandle& element) override {
    return request(element, [](AtspiAccessible* object) -> std::optional<int> {
      GError* error = nullptr;
      const int count = atspi_accessible_get_child_count(object, &error);
      if (failed(error) || count < 0) return std::nullopt;
      return count;
    });
  }

  std::optional<ElementHandle> childAt(const ElementHandle& element, int index) override {
    return request(element, [&](AtspiAccessible* object) {
      GError* error = nullptr;
      AtspiAccessible* child = atspi_accessible_get_child_at_index(object, index, &error);
      return failed(error) ? std::nullopt : wrap(thread, child);
    });
  }

  std::optional<ElementHandle> parent(const ElementHandle& element) override {
    return request(element, [&](AtspiAccessible* object) {
      GError* error = nullptr;
      AtspiAccessible* parent = atspi_accessible_get_parent(object, &error);
      return failed(error) ? std::nullopt : wrap(thread, parent);
    });
  }

  std::optional<int> indexInParent(const ElementHandle& element) override {
    return request(element, [](AtspiAccessible* object) -> std::optional<int> {
      GError* error = nullptr;
      const int index = atspi_accessible_get_index_in_parent(object, &error);
      if (failed(error) || index < 0) return std::nullopt;
      return index;
    });
  }

  std::optional<std::string> role(const ElementHandle& element) override {
    return request(element, [](AtspiAccessible* object) -> std::optional<std::string> {
      GError* error = nullptr;
      const AtspiRole role = atspi_accessible_get_role(object, &error);
      if (failed(error)) return std::nullopt;
      // The untranslated name ("table cell"), not the localised one.
      return ownedString(atspi_role_get_name(role), nullptr);
    });
  }

  std::optional<std::string> name(const ElementHandle& element) override {
    return request(element, [](AtspiAccessible* object) {
      GError* error = nullptr;
      gchar* name = atspi_accessible_get_name(object, &error);
      return ownedString(name, error);
    });
  }

  std::optional<std::string> description(const ElementHandle& element) override {
    return request(element, [](AtspiAccessible* object) {
      GError* error = nullptr;
      gchar* text = atspi_accessible_get_description(object, &error);
      return ownedString(text, error);
    });
  }

  std::optional<AtspiStates> states(const ElementHandle& element) override {
    return request(element, [](AtspiAccessible* object) -> std::optional<AtspiStates> {
      AtspiStateSet* set = atspi_accessible_get_state_set(object);
      if (set == nullptr) return std::nullopt;
      AtspiStates states;
      for (const auto& [type, state] : kStates) {
        if (atspi_state_set_contains(set, type)) states.add(state);
      }
      g_object_unref(set);
      return states;
    });
  }

  std::optional<Rect> extents(const ElementHandle& element) override {
    return extentsIn(element, ATSPI_COORD_TYPE_SCREEN);
  }

  std::optional<Rect> windowExtents(const ElementHandle& element) override {
    return extentsIn(element, ATSPI_COORD_TYPE_WINDOW);
  }

  std::optional<bool> containsWindowPoint(const ElementHandle& element, Point point) override {
    return request(element, [&](AtspiAccessible* object) -> std::optional<bool> {
      AtspiComponent* component = atspi_accessible_get_component_iface(object);
      if (component == nullptr) return std::nullopt;
      GError* error = nullptr;
      const gboolean inside = atspi_component_contains(
          component, static_cast<gint>(std::floor(point.x)), static_cast<gint>(std::floor(point.y)),
          ATSPI_COORD_TYPE_WINDOW, &error);
      g_object_unref(component);
      if (failed(error)) return std::nullopt;
      return inside != FALSE;
    });
  }

  std::optional<double> currentValue(const ElementHandle& element) override {
    return request(element, [](AtspiAccessible* object) -> std::optional<double> {
      AtspiValue* value = atspi_accessible_get_value_iface(object);
      if (value == nullptr) return std::nullopt;
      GError* error = nullptr;
      const gdouble current = atspi_value_get_current_value(value, &error);
      g_object_unref(value);
      if (failed(error)) return std::nullopt;
      return current;
    });
  }

  std::optional<std::string> text(const ElementHandle& element) override {
    return request(element, [](AtspiAccessible* object) -> std::optional<std::string> {
      AtspiText* text = atspi_accessible_get_text_iface(object);
      if (text == nullptr) return std::nullopt;
      // -1 asks for the text to its end in one request.
      GError* error = nullptr;
      gchar* value = atspi_text_get_text(text, 0, -1, &error);
      g_object_unref(text);
      return ownedString(value, error);
    });
  }

  std::optional<Rect> textExtents(const ElementHandle& element) override {
    return request(element, [](AtspiAccessible* object) -> std::optional<Rect> {
      AtspiText* text = atspi_accessible_get_text_iface(object);
      if (text == nullptr) return std::nullopt;
      GError* error = nullptr;
      const int count = atspi_text_get_character_count(text, &error);
      std::optional<Rect> rect;
      if (!failed(error) && count > 0) {
        error = nullptr;
        rect = ownedRect(
            atspi_text_get_range_extents(text, 0, count, ATSPI_COORD_TYPE_SCREEN, &error), error);
      }
      g_object_unref(text);
      return rect;
    });
  }

  std::optional<std::vector<ElementHandle>> relationTargets(const ElementHandle& element,
                                                            AtspiRelationKind relation) override {
    return request(element,
                   [&](AtspiAccessible* object) -> std::optional<std::vector<ElementHandle>> {
                     GError* error = nullptr;
                     GArray* relations = atspi_accessible_get_relation_set(object, &error);
                     if (failed(error) || relations == nullptr) return std::nullopt;
                     AtspiRelationType wanted = ATSPI_RELATION_NULL;
                     switch (relation) {
                       case AtspiRelationKind::nodeChildOf:
                         wanted = ATSPI_RELATION_NODE_CHILD_OF;
                         break;
                     }
                     std::vector<ElementHandle> targets;
                     for (guint i = 0; i < relations->len; ++i) {
                       ::AtspiRelation* item = g_array_index(relations, ::AtspiRelation*, i);
                       if (atspi_relation_get_relation_type(item) == wanted) {
                         const gint count = atspi_relation_get_n_targets(item);
                         for (gint k = 0; k < count; ++k) {
                           if (auto target = wrap(thread, atspi_relation_get_target(item, k))) {
                             targets.push_back(std::move(*target));
                           }
                         }
                       }
                       g_object_unref(item);
                     }
                     g_array_free(relations, TRUE);
                     return targets;
                   });
  }

  std::optional<ElementHandle> accessibleAtPoint(const ElementHandle& element,
                                                 Point point) override {
    return atPoint(element, point, ATSPI_COORD_TYPE_SCREEN);
  }

  std::optional<ElementHandle> accessibleAtWindowPoint(const ElementHandle& element,
                                                       Point point) override {
    return atPoint(element, point, ATSPI_COORD_TYPE_WINDOW);
  }

  std::optional<int> tableRowOfChild(const ElementHandle& table, int childIndex) override {
    return tableRequest(table, [&](AtspiTable* iface) -> std::optional<int> {
      GError* error = nullptr;
      const int row = atspi_table_get_row_at_index(iface, childIndex, &error);
      if (failed(error) || row < 0) return std::nullopt;
      return row;
    });
  }

  std::optional<int> tableRowCount(const ElementHandle& table) override {
    return tableRequest(table, [](AtspiTable* iface) -> std::optional<int> {
      GError* error = nullptr;
      const int rows = atspi_table_get_n_rows(iface, &error);
      if (failed(error) || rows < 0) return std::nullopt;
      return rows;
    });
  }

  std::optional<ElementHandle> tableCellAt(const ElementHandle& table, int row,
                                           int column) override {
    return tableRequest(table, [&](AtspiTable* iface) {
      GError* error = nullptr;
      AtspiAccessible* cell = atspi_table_get_accessible_at(iface, row, column, &error);
      return failed(error) ? std::nullopt : wrap(thread, cell);
    });
  }

  std::optional<std::vector<int>> tableSelectedRows(const ElementHandle& table) override {
    return tableRequest(table, [](AtspiTable* iface) -> std::optional<std::vector<int>> {
      GError* error = nullptr;
      GArray* selected = atspi_table_get_selected_rows(iface, &error);
      if (failed(error) || selected == nullptr) return std::nullopt;
      std::vector<int> rows;
      rows.reserve(selected->len);
      for (guint i = 0; i < selected->len; ++i) rows.push_back(g_array_index(selected, gint, i));
      g_array_free(selected, TRUE);
      std::sort(rows.begin(), rows.end());
      return rows;
    });
  }

  void batch(const std::function<void()>& job) override {
    thread.run([&] {
      job();
      return 0;
    });
  }

  std::unique_ptr<AtspiSubscription> subscribe(const std::vector<std::string>& types,
                                               EventHandler handler) override;

 private:
  template <typename Job>
  auto request(const ElementHandle& element, Job job) -> decltype(job(nullptr)) {
    AtspiAccessible* object = unwrap(element);
    if (object == nullptr) return std::nullopt;
    return thread.run([&] { return job(object); });
  }

  template <typename Job>
  auto tableRequest(const ElementHandle& table, Job job) -> decltype(job(nullptr)) {
    return request(table, [&](AtspiAccessible* object) -> decltype(job(nullptr)) {
      AtspiTable* iface = atspi_accessible_get_table_iface(object);
      if (iface == nullptr) return std::nullopt;
      auto result = job(iface);
      g_object_unref(iface);
      return result;
    });
  }

  std::optional<Rect> extentsIn(const ElementHandle& element, AtspiCoordType coordinates) {
    return request(element, [&](AtspiAccessible* object) -> std::optional<Rect> {
      AtspiComponent* component = atspi_accessible_get_component_iface(object);
      if (component == nullptr) return std::nullopt;
      GError* error = nullptr;
      AtspiRect* rect = atspi_component_get_extents(component, coordinates, &error);
      g_object_unref(component);
      return ownedRect(rect, error);
    });
  }

  std::optional<ElementHandle> atPoint(const ElementHandle& element, Point point,
                                       AtspiCoordType coordinates) {
    return request(element, [&](AtspiAccessible* object) -> std::optional<ElementHandle> {
      AtspiComponent* component = atspi_accessible_get_component_iface(object);
      if (component == nullptr) return std::nullopt;
      GError* error = nullptr;
      AtspiAccessible* found = atspi_component_get_accessible_at_point(
          component, static_cast<gint>(std::floor(point.x)), static_cast<gint>(std::floor(point.y)),
          coordinates, &error);
      g_object_unref(component);
      return failed(error) ? std::nullopt : wrap(thread, found);
    });
  }

  AtspiThread& thread;
  MainQueue& mainQueue;
};

// One listener registered for several event types. The handler is reached through a shared
// flag, so an event already on its way to the main queue is dropped once the subscription
// is gone.
class Subscription final : public AtspiSubscription {
 public:
  struct Target {
    AtspiThread& thread;
    MainQueue& mainQueue;
    AtspiClient::EventHandler handler;
    Mutex lock;
    bool alive GUARDED_BY(lock) = true;  // read on the main queue
  };

  Subscription(std::shared_ptr<Target> target, AtspiEventListener* listener,
               std::vector<std::string> types)
      : target(std::move(target)), listener(listener), types(std::move(types)) {}

  ~Subscription() override {
    {
      MutexLock guard(target->lock);
      target->alive = false;
    }
    AtspiEventListener* held = listener;
    auto names = types;
    target->thread.post([held, names] {
      for (const auto& type : names) {
        atspi_event_listener_deregister(held, type.c_str(), nullptr);
      }
      g_object_unref(held);
    });
  }

  // Listeners reach their targets through this table, by number: a listener whose last
  // reference is dropped only at exit then leaves nothing behind. Never destroyed, so a
  // listener called during exit still finds it.
  struct Table {
    Mutex lock;
    std::map<std::uintptr_t, std::weak_ptr<Target>> targets GUARDED_BY(lock);
    std::uintptr_t next GUARDED_BY(lock) = 0;
  };
  static Table& table() {
    static auto* shared = new Table;
    return *shared;
  }
  static std::uintptr_t enter(const std::shared_ptr<Target>& target) {
    Table& entries = table();
    MutexLock guard(entries.lock);
    entries.targets[++entries.next] = target;
    return entries.next;
  }
  static void leave(void* data) {
    Table& entries = table();
    MutexLock guard(entries.lock);
    entries.targets.erase(reinterpret_cast<std::uintptr_t>(data));
  }

  static void deliver(::AtspiEvent* event, void* data) {
    std::shared_ptr<Target> target;
    {
      Table& entries = table();
      MutexLock guard(entries.lock);
      const auto found = entries.targets.find(reinterpret_cast<std::uintptr_t>(data));
      if (found != entries.targets.end()) target = found->second.lock();
    }
    if (!target || event == nullptr || event->source == nullptr) {
      if (event) g_boxed_free(ATSPI_TYPE_EVENT, event);
      return;
    }
    dapplin::AtspiEvent delivered;
    delivered.type = event->type ? event->type : "";
    delivered.detail1 = event->detail1;
    delivered.detail2 = event->detail2;
    if (G_VALUE_HOLDS_STRING(&event->any_data)) {
      if (const gchar* text = g_value_get_string(&event->any_data)) delivered.text = text;
    }
    AtspiAccessible* source = event->source;
    g_object_ref(source);
    delivered.source = *wrap(target->thread, source);
    AtspiApplication* app = ATSPI_OBJECT(source)->app;
    if (app && app->root) {
      g_object_ref(app->root);
      delivered.application = *wrap(target->thread, app->root);
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
    // Posted under the lock the subscription's end takes: once it has ended, nothing more
    // reaches the main queue, which need not outlive the subscription.
    MutexLock guard(target->lock);
    if (!target->alive) return;
    target->mainQueue.async([target, delivered = std::move(delivered)] {
      {
        MutexLock guard(target->lock);
        if (!target->alive) return;
      }
      target->handler(delivered);
    });
  }

 private:
  std::shared_ptr<Target> target;
  AtspiEventListener* listener;
  std::vector<std::string> types;
};

std::unique_ptr<AtspiSubscription> LibAtspiClient::subscribe(const std::vector<std::string>& types,
                                                             EventHandler handler) {
  auto target = std::shared_ptr<Subscription::Target>(
      new Subscription::Target{thread, mainQueue, std::move(handler), {}, true});
  AtspiEventListener* listener = thread.run([&]() -> AtspiEventListener* {
    const std::uintptr_t number = Subscription::enter(target);
    AtspiEventListener* made = atspi_event_listener_new(
        &Subscription::deliver, reinterpret_cast<void*>(number), &Subscription::leave);
    bool any = false;
    for (const auto& type : types) {
      GError* error = nullptr;
      if (atspi_event_listener_register(made, type.c_str(), &error) && !failed(error)) any = true;
    }
    if (!any) {
      g_object_unref(made);
      return nullptr;
    }
    return made;
  });
  if (listener == nullptr) return nullptr;
  return std::make_unique<Subscription>(std::move(target), listener, types);
}

}  // namespace

std::unique_ptr<AtspiClient> makeLibAtspiClient(MainQueue& mainQueue) {
  AtspiThread* thread = AtspiThread::shared();
  if (thread == nullptr) return nullptr;
  return std::make_unique<LibAtspiClient>(*thread, mainQueue);
}

std::size_t libatspiObjectCount() {
  AtspiThread* thread = AtspiThread::shared();
  if (thread == nullptr) return 0;
  return thread->run([] {
    std::size_t count = 0;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    for (AtspiApplication* app : knownApplications(desktop)) {
      if (app->hash != nullptr) count += g_hash_table_size(app->hash);
    }
    if (desktop != nullptr) g_object_unref(desktop);
    return count;
  });
}

}  // namespace dapplin
