// ringbound: the game.
#include "platform/app/runner/app.h"

int main(int argc, char** argv) {
  rb::AppHooks hooks;
  hooks.first_scene = "loading";
  return rb::run_app(argc, argv, hooks);
}
