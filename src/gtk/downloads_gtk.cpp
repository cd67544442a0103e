#include "gtk/downloads_gtk.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/guarded.h"
#include "base/log.h"
#include "base/logged_address.h"
#include "host/download_rules.h"
#include "gtk/owners_gtk.h"

namespace mirovela {
namespace {

// Numbered choices tried before a download is given up.
constexpr int kMaxAttempts = 1000;

constexpr char kTransferKey[] = "mirovela-transfer";

// One accepted download: it is written under a temporary name of its own
// in the destination folder, and only a complete file is given its name.
struct Transfer {
  GtkWindow* window;
  std::string title;
  std::string folder;
  std::string name;  // the safe name, before any number
  std::string temporary;
  bool failed = false;
};

// The hidden files of the transfers under way. The engine removes its
// file when a transfer fails, but one lost with its network process is
// never reported at all, and one under way when the program ends is not
// either: what is left here when the view goes is removed then.
std::set<std::string>& transfersUnderWay() {
  static std::set<std::string> temporaries;
  return temporaries;
}

void removeIfThere(const std::string& path);

void removeTemporary(const std::string& temporary) {
  removeIfThere(temporary);
  removeIfThere(temporary + ".wkdownload");  // the engine's own, beside it
  transfersUnderWay().erase(temporary);
}

std::string joined(const std::string& folder, const std::string& name) {
  GCharPtr path(g_build_filename(folder.c_str(), name.c_str(), nullptr));
  return path.get();
}

// The user's download folder (XDG_DOWNLOAD_DIR), or ~/Downloads when none
// is set or it is the home folder itself, which is how the user-dirs tools
// write a folder the user turned off.
std::string downloadFolder() {
  const char* home = g_get_home_dir();
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder && g_path_is_absolute(folder)) {
    GCharPtr a(g_canonicalize_filename(folder, nullptr));
    GCharPtr b(g_canonicalize_filename(home, nullptr));
    if (std::strcmp(a.get(), b.get()) != 0) return folder;
  }
  return joined(home, "Downloads");
}

bool isAttachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition =
      headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (!disposition) return false;
  while (*disposition == ' ' || *disposition == '\t') ++disposition;
  return g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

// The engine reports a transfer that the server broke off as finished.
// A length the response announced tells: unless the body was encoded, in
// which case what was written is the decoded form, of another length.
bool isCut(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return false;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  if (announced == 0) return false;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding =
      headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
  return webkit_download_get_received_data_length(download) < announced;
}

void removeIfThere(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    logLine("cannot remove " + path + ": " + std::strerror(errno));
}

// Gives the complete temporary file the first free numbered name, without
// ever replacing a file: link() and renameat2(RENAME_NOREPLACE) fail on a
// name that is taken, and on a file system that has neither, the name is
// first taken with an empty file of this program's own. Returns the path,
// or empty when no name could be had (the temporary file is then gone).
std::string publish(const Transfer& t) {
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    const std::string path = joined(t.folder, numberedName(t.name, attempt));
    if (link(t.temporary.c_str(), path.c_str()) == 0) {
      removeIfThere(t.temporary);
      return path;
    }
    if (errno == EEXIST) continue;
    if (renameat2(AT_FDCWD, t.temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
      return path;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM) break;
    const int held = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (held < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    close(held);
    if (rename(t.temporary.c_str(), path.c_str()) == 0) return path;
    removeIfThere(path);
    break;
  }
  logLine("cannot give the download " + t.name + " a name in " + t.folder + ": " +
          std::strerror(errno));
  removeIfThere(t.temporary);
  return {};
}

// A small box that does not hold up the window, and goes when closed.
void notify(const Transfer& t, const std::string& text) {
  if (!gdk_display_get_default()) return;
  GtkWidget* box = gtk_message_dialog_new(t.window, GTK_DIALOG_DESTROY_WITH_PARENT,
                                          GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(box), "Fermer", GTK_RESPONSE_CLOSE);
  const std::string title = t.title + " — Téléchargement";
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

std::string failureText(const std::string& name) {
  return "Le téléchargement de « " + name + " » a échoué.";
}

Transfer* transferOf(WebKitDownload* download) {
  return static_cast<Transfer*>(g_object_get_data(G_OBJECT(download), kTransferKey));
}

gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
  guarded("download", [&] {
    Transfer* t = transferOf(download);
    if (!t) {
      webkit_download_cancel(download);
      return;
    }
    t->folder = downloadFolder();
    t->name = safeDownloadName(suggested ? suggested : "");
    if (g_mkdir_with_parents(t->folder.c_str(), 0700) != 0) {
      logLine("cannot make the download folder " + t->folder + ": " + std::strerror(errno));
      webkit_download_cancel(download);
      return;
    }
    // Hidden, and a name no other file has: the engine writes here, and
    // removes it when the transfer fails.
    std::string pattern = joined(t->folder, "." + t->name + ".XXXXXX.part");
    const int fd = g_mkstemp_full(pattern.data(), O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
      logLine("cannot make a file in " + t->folder + ": " + std::strerror(errno));
      webkit_download_cancel(download);
      return;
    }
    close(fd);
    t->temporary = pattern;
    transfersUnderWay().insert(t->temporary);
    GCharPtr uri(g_filename_to_uri(t->temporary.c_str(), nullptr, nullptr));
    if (!uri) {
      removeTemporary(t->temporary);
      t->temporary.clear();
      webkit_download_cancel(download);
      return;
    }
    // Only ever the empty file made above.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
  });
  return TRUE;
}

void onFailed(WebKitDownload* download, GError* error, gpointer) {
  guarded("download", [&] {
    Transfer* t = transferOf(download);
    if (!t) return;
    t->failed = true;
    const bool cancelled = error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                                                    WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    logLine("download of " + t->name + " failed: " + (error ? error->message : "no reason"));
    if (!t->temporary.empty()) removeTemporary(t->temporary);
    if (!cancelled && !t->name.empty()) notify(*t, failureText(t->name));
  });
}

void onFinished(WebKitDownload* download, gpointer) {
  guarded("download", [&] {
    Transfer* t = transferOf(download);
    if (!t || t->failed || t->temporary.empty()) return;
    if (isCut(download)) {
      logLine("download of " + t->name + " failed: the transfer broke off");
      removeTemporary(t->temporary);
      notify(*t, failureText(t->name));
      return;
    }
    const std::string path = publish(*t);
    transfersUnderWay().erase(t->temporary);
    if (path.empty()) {
      notify(*t, "Le téléchargement de « " + t->name + " » n'a pas pu être enregistré.");
      return;
    }
    logLine("download saved to " + path);
    notify(*t, "Fichier enregistré :\n" + path);
  });
}

}  // namespace

std::unique_ptr<Downloads> Downloads::attach(WebKitWebView* view, WebKitWebContext* context,
                                             PageWatch& page, Options options) {
  std::unique_ptr<Downloads> downloads(new Downloads(page, std::move(options)));
  g_signal_connect(view, "decide-policy", G_CALLBACK(&Downloads::onDecidePolicy), downloads.get());
  g_signal_connect(context, "download-started", G_CALLBACK(&Downloads::onStarted), downloads.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(&Downloads::onLoadChanged), downloads.get());
  g_signal_connect(view, "destroy", G_CALLBACK(&Downloads::onViewGone), downloads.get());
  return downloads;
}

void Downloads::refused(const std::string& what) {
  ++refusals_;
  if (refusals_ == 1) {
    logLine("refused " + what.substr(0, 200) + " (the next refusals in this document are counted)");
    refusalsLogged_ = 1;
  } else if (refusals_ % kRefusalsPerLine == 0) {
    countRefusals();
  }
}

void Downloads::countRefusals() {
  if (refusals_ > refusalsLogged_)
    logLine("refused " + std::to_string(refusals_) + " downloads in this document");
  refusalsLogged_ = refusals_;
}

void Downloads::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  guarded("downloads", [&] {
    auto* downloads = static_cast<Downloads*>(self);
    downloads->countRefusals();
    downloads->refusals_ = downloads->refusalsLogged_ = 0;
  });
}

void Downloads::onViewGone(WebKitWebView*, gpointer self) {
  guarded("downloads", [&] {
    static_cast<Downloads*>(self)->countRefusals();
    const std::set<std::string> left = transfersUnderWay();
    for (const std::string& temporary : left) removeTemporary(temporary);
  });
}

gboolean Downloads::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  gboolean handled = FALSE;
  guarded("response policy", [&] {
    auto* downloads = static_cast<Downloads*>(self);
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
    const bool download =
        !webkit_response_policy_decision_is_mime_type_supported(response) || isAttachment(answer);
    if (!download) return;
    handled = TRUE;
    const char* uri = webkit_uri_response_get_uri(answer);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      // A frame's document that would be a file: a frame of any origin
      // could save files that way, so none does.
      downloads->refused(std::string("a download in a frame: ") + loggedAddress(uri ? uri : ""));
      webkit_policy_decision_ignore(decision);
      return;
    }
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* requested = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri) downloads->topNavigations_.insert(uri);
    if (requested && (!uri || std::strcmp(uri, requested) != 0))
      downloads->topNavigations_.insert(requested);
    webkit_policy_decision_download(decision);
  });
  if (!handled) return FALSE;
  return TRUE;
}

void Downloads::onStarted(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  // Connected before anything else can run, so a refused download never
  // reaches the engine's own choice of destination.
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(onFailed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(onFinished), nullptr);
  guarded("download", [&] {
    auto* downloads = static_cast<Downloads*>(self);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string address = uri ? uri : "";
    DownloadStart start = DownloadStart::Link;
    if (auto found = downloads->topNavigations_.find(address);
        found != downloads->topNavigations_.end()) {
      downloads->topNavigations_.erase(found);
      start = DownloadStart::TopNavigation;
    }
    const bool asked = start == DownloadStart::Link && downloads->page_.takeAsked(address);
    if (!mayDownload(start, address, downloads->page_.topDocument(), downloads->options_.homeDomain,
                     downloads->page_.foreignFrameSeen(), asked)) {
      downloads->refused("a download of " + loggedAddress(address));
      webkit_download_cancel(download);
      return;
    }
    auto* t = new Transfer{downloads->options_.window, downloads->options_.title, {}, {}, {}};
    g_object_set_data_full(G_OBJECT(download), kTransferKey, t,
                           [](gpointer p) { delete static_cast<Transfer*>(p); });
  });
}

}  // namespace mirovela
