// The WrenPost program: the shell core's start-up, then the GTK window.
#include "app/app_main.h"
#include "desktop_app.h"

int main(int argc, char** argv) { wrenpost::shell::app_main(argc, argv, wrenpost::desktop::run_desktop); }
