// The rating button: opens the game's page in the platform's store (the iOS store on iOS, the
// Android store everywhere else). Where this build has no store address for the platform, the
// button is hidden: it would open nothing.
#pragma once

#include "platform/core/world.h"

namespace rb {

class Scr_Rate : public Component {
 public:
  Ref<GameObject> btn;  // the rating button
  static void declare(Declare<Scr_Rate>& d) { d.field("btn", &Scr_Rate::btn).method("btnRate", &Scr_Rate::btnRate); }
  void start() override;
  void btnRate();

 private:
  std::string store_url() const;
};

}  // namespace rb
