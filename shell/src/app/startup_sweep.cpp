#include "app/startup_sweep.h"

#include <malloc.h>

#include <memory>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "util/log.h"

namespace wrenpost::shell {

void start_startup_sweep(ShellContext& shell, std::chrono::steady_clock::duration delay) {
  auto timer = std::make_shared<asio::steady_timer>(shell.runtime().io(), delay);
  timer->async_wait([&shell, timer](const asio::error_code& waited) {
    if (waited) return;
    asio::post(shell.runtime().blocking(), [&shell] {
      if (Status swept = shell.state().core->sweep_unreferenced_files(); !swept.ok())
        log::warn("wrenpost", "не удалось удалить файлы, на которые ничто не ссылается",
                  {{"error", swept.error().display()}});
      // The walk's lists of every blob file and name are freed in the middle of the heap, where
      // the allocator keeps them: handed back, the program's memory is what it was before.
      malloc_trim(0);
    });
  });
}

}  // namespace wrenpost::shell
