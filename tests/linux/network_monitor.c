/* A stand-in for the desktop's network monitor, as a GIO module: what it
 * reports is the word in the file that MIROVELA_TEST_CONNECTIVITY names
 * ("none", "local", "limited", "portal" or "full"), read again ten times a
 * second, so that a test steps the network as NetworkManager does: the
 * local network first, the Internet later. GIO_EXTRA_MODULES points at the
 * folder that holds it and GIO_USE_NETWORK_MONITOR=mirovela-test picks it.
 *
 *   cc -shared -fPIC -o DIR/libmirovela-test-monitor.so network_monitor.c \
 *      $(pkg-config --cflags --libs gio-2.0)
 */
#include <gio/gio.h>
#include <string.h>

typedef struct {
  GObject parent;
  /* The state last reported. poll_state compares each new reading with these two fields, and
     get_property answers from them, not from the file. */
  GNetworkConnectivity connectivity;
  gboolean available;
} TestMonitor;
typedef struct {
  GObjectClass parent_class;
} TestMonitorClass;

/* GObject property ids start at 1, so PROP_0 only takes up the 0. */
enum { PROP_0, PROP_AVAILABLE, PROP_METERED, PROP_CONNECTIVITY };

static void test_monitor_iface_init(GNetworkMonitorInterface* iface);
static void test_monitor_initable_init(GInitableIface* iface);
/* The type is dynamic because a loadable module registers it. GNetworkMonitor has GInitable as a
   prerequisite, so that interface is added first. */
G_DEFINE_DYNAMIC_TYPE_EXTENDED(TestMonitor, test_monitor, G_TYPE_OBJECT, 0,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(G_TYPE_INITABLE,
                                                             test_monitor_initable_init)
                                   G_IMPLEMENT_INTERFACE_DYNAMIC(G_TYPE_NETWORK_MONITOR,
                                                                 test_monitor_iface_init))

static GNetworkConnectivity read_state(gboolean* available) {
  const char* path = g_getenv("MIROVELA_TEST_CONNECTIVITY");
  gchar* text = NULL;
  /* An unset variable, an unreadable file, "none", "local" and an unknown word all keep this
     default: LOCAL and not available. */
  GNetworkConnectivity c = G_NETWORK_CONNECTIVITY_LOCAL;
  *available = FALSE;
  if (path && g_file_get_contents(path, &text, NULL, NULL)) {
    /* Strips in place, so that a word followed by a newline, as most editors and echo leave it,
       still matches. */
    g_strstrip(text);
    if (strcmp(text, "limited") == 0)
      c = G_NETWORK_CONNECTIVITY_LIMITED, *available = TRUE;
    else if (strcmp(text, "portal") == 0)
      c = G_NETWORK_CONNECTIVITY_PORTAL, *available = TRUE;
    else if (strcmp(text, "full") == 0)
      c = G_NETWORK_CONNECTIVITY_FULL, *available = TRUE;
  }
  /* text is still NULL when nothing was read, which g_free accepts. */
  g_free(text);
  return c;
}

static gboolean poll_state(gpointer data) {
  TestMonitor* self = data;
  gboolean available;
  GNetworkConnectivity c = read_state(&available);
  if (c != self->connectivity || available != self->available) {
    /* Both fields change before the first signal, so a handler that reads either property sees the
       new state. From "limited" to "full" the network stays available, yet all three signals go
       out. */
    self->connectivity = c;
    self->available = available;
    g_object_notify(G_OBJECT(self), "connectivity");
    g_object_notify(G_OBJECT(self), "network-available");
    g_signal_emit_by_name(self, "network-changed", available);
  }
  return G_SOURCE_CONTINUE;
}

static void test_monitor_init(TestMonitor* self) {
  /* The first reading is stored without a signal; poll_state reports only later differences. Its
     timer runs on GLib's default main context, so the state moves on only while a main loop runs
     there. */
  self->connectivity = read_state(&self->available);
  g_timeout_add(100, poll_state, self);
}

static void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  TestMonitor* self = (TestMonitor*)object;
  switch (id) {
    case PROP_AVAILABLE:
      g_value_set_boolean(value, self->available);
      break;
    case PROP_METERED:
      g_value_set_boolean(value, FALSE);
      break;
    case PROP_CONNECTIVITY:
      g_value_set_enum(value, self->connectivity);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void test_monitor_class_init(TestMonitorClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->get_property = get_property;
  g_object_class_override_property(object, PROP_AVAILABLE, "network-available");
  g_object_class_override_property(object, PROP_METERED, "network-metered");
  g_object_class_override_property(object, PROP_CONNECTIVITY, "connectivity");
}

static void test_monitor_class_finalize(TestMonitorClass* klass) { (void)klass; }

static gboolean can_reach(GNetworkMonitor* monitor, GSocketConnectable* c, GCancellable* x,
                          GError** error) {
  (void)monitor, (void)c, (void)x, (void)error;
  /* Every address counts as reachable, even while the file says "local". */
  return TRUE;
}

static void test_monitor_iface_init(GNetworkMonitorInterface* iface) {
  iface->can_reach = can_reach;
}

static gboolean initable_init(GInitable* initable, GCancellable* x, GError** error) {
  (void)initable, (void)x, (void)error;
  /* Has to succeed, because GIO passes over a monitor whose initialisation fails. */
  return TRUE;
}

static void test_monitor_initable_init(GInitableIface* iface) { iface->init = initable_init; }

G_MODULE_EXPORT void g_io_module_load(GIOModule* module) {
  /* This extra use keeps the module loaded, and with it the code that the type and its timer run. */
  g_type_module_use(G_TYPE_MODULE(module));
  /* Registration comes before the extension point, since test_monitor_get_type() has no valid type
     to give until then. */
  test_monitor_register_type(G_TYPE_MODULE(module));
  g_io_extension_point_implement(G_NETWORK_MONITOR_EXTENSION_POINT_NAME, test_monitor_get_type(),
                                 "mirovela-test", 0);
}

G_MODULE_EXPORT void g_io_module_unload(GIOModule* module) { (void)module; }
