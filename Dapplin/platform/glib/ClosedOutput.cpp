/*
 * Has GLib poll standard output for an error or hang-up and passes the news to the caller's
 * function.
 */
#include "Dapplin/platform/glib/ClosedOutput.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>

namespace dapplin {

void endWhenOutputCloses(std::function<void()> onClosed) {
  std::signal(SIGPIPE, SIG_IGN);
  struct stat info;
  if (::fstat(STDOUT_FILENO, &info) != 0) return;
  if (!S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode)) return;
  // The source owns this heap copy: returning G_SOURCE_REMOVE drops the source, whose destroy
  // notify then deletes it.
  auto* handler = new std::function<void()>(std::move(onClosed));
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, STDOUT_FILENO, static_cast<GIOCondition>(G_IO_ERR | G_IO_HUP),
      [](gint, GIOCondition, gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      handler, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace dapplin
