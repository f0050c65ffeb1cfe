// The WrenPost program: the shell core's start-up, then the GTK window.
#include "app/app_main.h"
#include "desktop_app.h"
#include "drawing_mode.h"
#ifdef WRENPOST_TRUST_TEST_CA
#include "test_ca.h"
#endif

int main(int argc, char** argv) {
  // Before the store's thread starts and before WebKit: it may set WebKit's variable.
  wrenpost::desktop::settle_drawing_mode();
  wrenpost::api::CoreOptions options;
#ifdef WRENPOST_TRUST_TEST_CA
  // Only the whole-program test build: the test servers' certificates come from this build's own CA.
  options.trust.extra_ca_pem = kTestCaPem;
#endif
  wrenpost::shell::app_main(argc, argv, wrenpost::desktop::run_desktop, options, wrenpost::desktop::prepare_desktop,
                            wrenpost::desktop::serve_while_opening());
}
