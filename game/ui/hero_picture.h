// The picture of a hero kind or of a hero, as the hero bar and the removal panel show it: the
// atlas sprite of a sprite renderer in the hero's template or object. The picture is also what
// tells two kinds apart in the bar (two kinds with one picture get one button).
#pragma once

#include <string>

#include "platform/core/world.h"

namespace rb {

// A kind's picture from its template: the sprite renderer on the first child of the object that
// carries the hero component. A template that has none is pictured by the atlas sprite named
// after it ("hero/" + template name), so every kind still shows, and counts, as itself.
std::string kind_picture(const Template& hero_template);
// A live hero's picture: the first sprite renderer on the object or below it, depth first.
std::string hero_picture(const GameObject& hero);

}  // namespace rb
